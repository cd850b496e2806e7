#include "ArrayInput.h"

#include <cmath>
#include <limits>
#include <memory>

namespace py = pybind11;

namespace tanfield_python
{
	namespace
	{
		/// numpy.asarray: lists, tuples, buffers and arrays alike; numpy's own errors (ragged lists, strings that
		/// are no numbers) propagate as they are.
		py::array AsArray( py::handle object ){ return py::module_::import( "numpy" ).attr( "asarray" )( object ); }

		std::string ShapeText( const py::array &array )
		{
			std::string text = "(";
			for( py::ssize_t d=0 ; d<array.ndim() ; d++ )
			{
				if( d ) text += ", ";
				text += std::to_string( array.shape( d ) );
			}
			return text + ( array.ndim()==1 ? ",)" : ")" );
		}

		std::string DtypeText( const py::array &array ){ return py::str( array.dtype() ).cast< std::string >(); }

		/// The shape (N, 3) or an empty 1-D sequence; otherwise a ValueError naming the shape.
		Eigen::Index RowsOfTriples( const py::array &array , const char *name , const char *columns )
		{
			if( array.ndim()==1 && array.shape( 0 )==0 ) return 0;
			if( array.ndim()!=2 || array.shape( 1 )!=3 ) throw py::value_error( std::string( name ) + " must be an array of shape (" + columns + ", 3); got shape " + ShapeText( array ) );
			return static_cast< Eigen::Index >( array.shape( 0 ) );
		}

		/// Integer arrays only: a float array of indices is almost always a mistake (a mesh's columns mixed up).
		void RequireIntegers( const py::array &array , const char *name )
		{
			const char kind = array.dtype().kind();
			if( array.size()>0 && kind!='i' && kind!='u' ) throw py::type_error( std::string( name ) + " must hold integers; got " + DtypeText( array ) );
		}

		/// Calls f( position , value ) for every entry in C order, values read as int64 (signed input) or uint64.
		template< typename F >
		void ForEachIndex( const py::array &array , F f )
		{
			if( array.size()==0 ) return;
			if( array.dtype().kind()=='i' )
			{
				const py::array_t< std::int64_t , py::array::c_style | py::array::forcecast > values( array );
				const std::int64_t *data = values.data();
				for( py::ssize_t i=0 ; i<values.size() ; i++ ) f( i , data[i] < 0 , data[i] < 0 ? 0 : static_cast< std::uint64_t >( data[i] ) , data[i] );
			}
			else
			{
				const py::array_t< std::uint64_t , py::array::c_style | py::array::forcecast > values( array );
				const std::uint64_t *data = values.data();
				for( py::ssize_t i=0 ; i<values.size() ; i++ ) f( i , false , data[i] , std::int64_t( 0 ) );
			}
		}
	}

	VectorRows ToVectorRows( py::handle object , const char *name )
	{
		const py::array array = AsArray( object );
		const char kind = array.dtype().kind();
		if( array.size()>0 && kind!='f' && kind!='i' && kind!='u' ) throw py::type_error( std::string( name ) + " must hold real numbers; got " + DtypeText( array ) );
		const Eigen::Index n = RowsOfTriples( array , name , "N" );

		// forcecast copies only when the dtype or the order differ: a C-ordered float64 array is used in place.
		if( !n ) return VectorRows( VectorRows::Array( std::vector< py::ssize_t >{ 0 , 3 } ) , 0 );
		return VectorRows( VectorRows::Array( array ) , n );
	}

	tanfield::TriangleArray ToTriangles( py::handle object , std::size_t vertexCount )
	{
		const py::array array = AsArray( object );
		RequireIntegers( array , "triangles" );
		const Eigen::Index n = RowsOfTriples( array , "triangles" , "T" );
		tanfield::TriangleArray triangles( n , 3 );
		std::uint32_t *out = triangles.data();
		ForEachIndex( array , [&]( py::ssize_t i , bool negative , std::uint64_t value , std::int64_t signedValue )
		{
			const std::string face = "Face " + std::to_string( i/3 );
			if( negative ) throw py::index_error( face + " has a negative vertex index: " + std::to_string( signedValue ) );
			// The library's text (tanfield::Mesh's check), which the command line prints for a PLY file too.
			if( value>=vertexCount ) throw py::index_error( face + " has vertex index " + std::to_string( value ) + ", not below the vertex count " + std::to_string( vertexCount ) );
			out[i] = static_cast< std::uint32_t >( value );
		} );
		return triangles;
	}

	std::vector< std::uint64_t > ToConstrained( py::handle object )
	{
		const py::array array = AsArray( object );
		RequireIntegers( array , "constrained" );
		if( array.ndim()!=1 ) throw py::value_error( "constrained must be a 1-D array of vertex indices; got shape " + ShapeText( array ) );
		std::vector< std::uint64_t > indices( static_cast< std::size_t >( array.size() ) );
		ForEachIndex( array , [&]( py::ssize_t i , bool negative , std::uint64_t value , std::int64_t signedValue )
		{
			if( negative ) throw py::index_error( "Constraint " + std::to_string( i ) + " has a negative vertex index: " + std::to_string( signedValue ) );
			indices[i] = value;
		} );
		return indices;
	}

	py::array_t< double > ToNumpy( tanfield::VectorArray &&rows )
	{
		auto *owned = new tanfield::VectorArray( std::move( rows ) );
		py::capsule owner( owned , []( void *p ){ delete static_cast< tanfield::VectorArray * >( p ); } );
		return py::array_t< double >( { static_cast< py::ssize_t >( owned->rows() ) , py::ssize_t( 3 ) } , owned->data() , owner );
	}

	py::array_t< std::uint32_t > ToNumpy( tanfield::TriangleArray &&rows )
	{
		auto *owned = new tanfield::TriangleArray( std::move( rows ) );
		py::capsule owner( owned , []( void *p ){ delete static_cast< tanfield::TriangleArray * >( p ); } );
		return py::array_t< std::uint32_t >( { static_cast< py::ssize_t >( owned->rows() ) , py::ssize_t( 3 ) } , owned->data() , owner );
	}
}
