#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "geometry/Algebra.h"

namespace Tolvane
{
	/// A read-only view of n rows of three values: either row-major storage (row i at values s i, s i + 1, s i + 2 for
	/// a row stride s, 3 when the rows are packed, as the library's public arrays and numpy hold them) or a vector of rows. It never copies or owns the storage, which
	/// must outlive it. Rows come by value, built from the three values, so no storage is read as another type.
	template< typename Value , typename Row >
	class RowView
	{
	public:
		RowView( void ) = default;
		/// Over count rows at values, stride values apart.
		RowView( const Value *values , size_t count , size_t stride=3 ) : _values( values ) , _count( count ) , _stride( stride ) {}
		/// Over a vector of rows (kept by the caller: a temporary would be gone before the view is read).
		RowView( const std::vector< Row > &rows ) : _rows( rows.data() ) , _count( rows.size() ) {}
		RowView( std::vector< Row > && ) = delete;

		Row operator[]( size_t i ) const
		{
			if( _rows ) return _rows[i];
			const Value *v = _values + _stride*i;
			return Row( v[0] , v[1] , v[2] );
		}
		size_t size( void ) const { return _count; }
		bool empty( void ) const { return _count==0; }
		/// Where the rows are read from: the caller's storage, never a copy.
		const void *storage( void ) const { return _rows ? static_cast< const void * >( _rows ) : static_cast< const void * >( _values ); }

		/// Rows in order, by value, for range loops.
		class const_iterator
		{
		public:
			typedef std::forward_iterator_tag iterator_category;
			typedef Row value_type;
			typedef std::ptrdiff_t difference_type;
			typedef const Row *pointer;
			typedef Row reference;

			const_iterator( const RowView *view , size_t i ) : _view( view ) , _i( i ) {}
			Row operator * ( void ) const { return ( *_view )[ _i ]; }
			const_iterator &operator ++ ( void ){ _i++ ; return *this; }
			const_iterator operator ++ ( int ){ const_iterator it = *this ; _i++ ; return it; }
			bool operator == ( const const_iterator &it ) const { return _i==it._i; }
			bool operator != ( const const_iterator &it ) const { return _i!=it._i; }
		private:
			const RowView *_view;
			size_t _i;
		};
		const_iterator begin( void ) const { return const_iterator( this , 0 ); }
		const_iterator end( void ) const { return const_iterator( this , _count ); }

	protected:
		const Value *_values = nullptr;
		const Row *_rows = nullptr;
		size_t _count = 0 , _stride = 3;
	};

	/// V positions, normals or vectors.
	typedef RowView< double , Point< double , 3 > > PointRows;
	/// T triangles.
	typedef RowView< uint32_t , TriangleIndex > TriangleRows;

	/// The rows of a row-major array of three columns that holds its values (an Eigen matrix, map or reference with
	/// data(), rows() and outerStride()); the array must outlive the view.
	template< typename Array >
	PointRows PointRowsOf( const Array &rows )
	{
		static_assert( Array::IsRowMajor , "rows of three values, one after another" );
		return PointRows( rows.data() , static_cast< size_t >( rows.rows() ) , static_cast< size_t >( rows.outerStride() ) );
	}

	template< typename Array >
	TriangleRows TriangleRowsOf( const Array &rows )
	{
		static_assert( Array::IsRowMajor , "rows of three values, one after another" );
		return TriangleRows( rows.data() , static_cast< size_t >( rows.rows() ) , static_cast< size_t >( rows.outerStride() ) );
	}
}
