#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Tolvane
{
	/// Fixed-dimension point / vector: Dim components, zero when default-constructed.
	/// No virtual functions and nothing but the components, so std::vector< Point > is packed.
	template< typename Real , unsigned int Dim , typename InnerReal = Real >
	struct Point
	{
		Real coords[Dim];

		Point( void ) : coords{} {}
		template< typename ... Reals , typename = typename std::enable_if< sizeof ... ( Reals )==Dim && Dim!=0 >::type >
		Point( Reals ... values ) : coords{ static_cast< Real >( values ) ... } {}

		Real &operator[]( unsigned int i ) { return coords[i]; }
		const Real &operator[]( unsigned int i ) const { return coords[i]; }

		Point &operator += ( const Point &p ) { for( unsigned int i=0 ; i<Dim ; i++ ) coords[i] += p.coords[i] ; return *this; }
		Point &operator -= ( const Point &p ) { for( unsigned int i=0 ; i<Dim ; i++ ) coords[i] -= p.coords[i] ; return *this; }
		Point &operator *= ( Real s ) { for( unsigned int i=0 ; i<Dim ; i++ ) coords[i] *= s ; return *this; }
		Point &operator /= ( Real s ) { for( unsigned int i=0 ; i<Dim ; i++ ) coords[i] /= s ; return *this; }

		Point operator + ( const Point &p ) const { Point q = *this ; return q += p; }
		Point operator - ( const Point &p ) const { Point q = *this ; return q -= p; }
		Point operator - ( void ) const { Point q ; for( unsigned int i=0 ; i<Dim ; i++ ) q.coords[i] = -coords[i] ; return q; }
		Point operator * ( Real s ) const { Point q = *this ; return q *= s; }
		Point operator / ( Real s ) const { Point q = *this ; return q /= s; }
		friend Point operator * ( Real s , const Point &p ) { return p*s; }

		bool operator == ( const Point &p ) const { for( unsigned int i=0 ; i<Dim ; i++ ) if( coords[i]!=p.coords[i] ) return false ; return true; }
		bool operator != ( const Point &p ) const { return !( *this==p ); }
	};

	/// p0 q0 + p1 q1 + ..., summed in index order starting from 0.
	template< typename Real , unsigned int Dim , typename InnerReal >
	inline InnerReal dot( const Point< Real , Dim , InnerReal > &p , const Point< Real , Dim , InnerReal > &q )
	{
		InnerReal d = 0;
		for( unsigned int i=0 ; i<Dim ; i++ ) d += p[i] * q[i];
		return d;
	}

	template< typename Real , unsigned int Dim , typename InnerReal >
	inline InnerReal squaredNorm( const Point< Real , Dim , InnerReal > &p ) { return dot( p , p ); }

	template< typename Real , unsigned int Dim , typename InnerReal >
	inline InnerReal norm( const Point< Real , Dim , InnerReal > &p ) { return std::sqrt( squaredNorm( p ) ); }

	/// p * ( 1 / |p| ): one division, then the multiplications. A zero vector gives non-finite components.
	template< typename Real , unsigned int Dim , typename InnerReal >
	inline Point< Real , Dim , InnerReal > normalised( const Point< Real , Dim , InnerReal > &p ) { return p * ( static_cast< Real >( 1 ) / norm( p ) ); }

	/// The usual cross product a x b.
	template< typename Real , typename InnerReal >
	inline Point< Real , 3 , InnerReal > cross( const Point< Real , 3 , InnerReal > &a , const Point< Real , 3 , InnerReal > &b )
	{
		return Point< Real , 3 , InnerReal >( a[1]*b[2] - a[2]*b[1] , a[2]*b[0] - a[0]*b[2] , a[0]*b[1] - a[1]*b[0] );
	}

	/// Empty tag bases: they carry no data and no virtual functions. The vector-space operators
	/// of the derived type are its own inline members and the free functions beside it.
	template< typename Real , typename Element > struct VectorSpace {};
	template< typename Real , typename Element > struct InnerProductSpace : public VectorSpace< Real , Element > {};

	/// Declares the two virtual operations every matrix provides.
	template< typename Real , typename Element >
	struct Algebra : public VectorSpace< Real , Element >
	{
		virtual ~Algebra( void ) = default;
		/// Sets the matrix to the identity.
		virtual void setIdentity( void ) = 0;
		/// Replaces M by M * other.
		virtual void rightMultiply( const Element &other ) = 0;
	};

	/// Dense Cols x Rows matrix, column-major: entry ( c , r ) is column c, row r, stored at c*Rows + r.
	/// Products follow the column-vector convention ( M p )_r = sum_c M( c , r ) p_c.
	/// Element access and products are non-virtual inline arithmetic; the virtual table serves only
	/// setIdentity and rightMultiply.
	template< typename Real , unsigned int Cols , unsigned int Rows >
	struct Matrix : public Algebra< Real , Matrix< Real , Cols , Rows > > , public InnerProductSpace< Real , Matrix< Real , Cols , Rows > >
	{
		Real coords[Cols*Rows];

		Matrix( void ) : coords{} {}
		Matrix( const Matrix &m ) = default;
		Matrix &operator = ( const Matrix &m ) = default;

		Real &operator()( unsigned int c , unsigned int r ) { return coords[c*Rows+r]; }
		const Real &operator()( unsigned int c , unsigned int r ) const { return coords[c*Rows+r]; }

		void setIdentity( void ) override
		{
			static_assert( Cols==Rows , "identity of a non-square matrix" );
			for( unsigned int i=0 ; i<Cols*Rows ; i++ ) coords[i] = 0;
			for( unsigned int i=0 ; i<Cols ; i++ ) coords[i*Rows+i] = 1;
		}
		void rightMultiply( const Matrix< Real , Cols , Rows > &other ) override
		{
			static_assert( Cols==Rows , "rightMultiply of a non-square matrix" );
			*this = (*this) * other;
		}

		static Matrix Identity( void ) { Matrix m ; m.setIdentity() ; return m; }

		Matrix &operator += ( const Matrix &m ) { for( unsigned int i=0 ; i<Cols*Rows ; i++ ) coords[i] += m.coords[i] ; return *this; }
		Matrix &operator -= ( const Matrix &m ) { for( unsigned int i=0 ; i<Cols*Rows ; i++ ) coords[i] -= m.coords[i] ; return *this; }
		Matrix &operator *= ( Real s ) { for( unsigned int i=0 ; i<Cols*Rows ; i++ ) coords[i] *= s ; return *this; }
		Matrix operator + ( const Matrix &m ) const { Matrix n = *this ; return n += m; }
		Matrix operator - ( const Matrix &m ) const { Matrix n = *this ; return n -= m; }
		Matrix operator * ( Real s ) const { Matrix n = *this ; return n *= s; }
		friend Matrix operator * ( Real s , const Matrix &m ) { return m*s; }

		/// ( M N )( c , r ) = sum_k M( k , r ) N( c , k )
		template< unsigned int OCols >
		Matrix< Real , OCols , Rows > operator * ( const Matrix< Real , OCols , Cols > &n ) const
		{
			Matrix< Real , OCols , Rows > p;
			for( unsigned int c=0 ; c<OCols ; c++ ) for( unsigned int r=0 ; r<Rows ; r++ )
			{
				Real sum = 0;
				for( unsigned int k=0 ; k<Cols ; k++ ) sum += (*this)( k , r ) * n( c , k );
				p( c , r ) = sum;
			}
			return p;
		}

		/// ( M p )_r = sum_c M( c , r ) p_c
		template< typename InnerReal >
		Point< Real , Rows , InnerReal > operator * ( const Point< Real , Cols , InnerReal > &p ) const
		{
			Point< Real , Rows , InnerReal > q;
			for( unsigned int r=0 ; r<Rows ; r++ )
			{
				Real sum = 0;
				for( unsigned int c=0 ; c<Cols ; c++ ) sum += (*this)( c , r ) * p[c];
				q[r] = sum;
			}
			return q;
		}

		Matrix< Real , Rows , Cols > transpose( void ) const
		{
			Matrix< Real , Rows , Cols > t;
			for( unsigned int c=0 ; c<Cols ; c++ ) for( unsigned int r=0 ; r<Rows ; r++ ) t( r , c ) = (*this)( c , r );
			return t;
		}
	};

	/// The 3 x 3 matrix a b^T: entry ( c , r ) = a_r b_c.
	template< typename Real , typename InnerReal >
	inline Matrix< Real , 3 , 3 > outer( const Point< Real , 3 , InnerReal > &a , const Point< Real , 3 , InnerReal > &b )
	{
		Matrix< Real , 3 , 3 > m;
		for( unsigned int c=0 ; c<3 ; c++ ) for( unsigned int r=0 ; r<3 ; r++ ) m( c , r ) = a[r] * b[c];
		return m;
	}

	/// One triangle: three vertex indices whose order fixes the orientation (normal ( p1 - p0 ) x ( p2 - p0 )).
#pragma pack( push , 1 )
	struct TriangleIndex
	{
		uint32_t idx[3];

		TriangleIndex( void ) : idx{ 0 , 0 , 0 } {}
		TriangleIndex( uint32_t i0 , uint32_t i1 , uint32_t i2 ) : idx{ i0 , i1 , i2 } {}
		uint32_t &operator[]( unsigned int k ) { return idx[k]; }
		const uint32_t &operator[]( unsigned int k ) const { return idx[k]; }
	};
#pragma pack( pop )
	static_assert( sizeof( TriangleIndex )==12 , "TriangleIndex must be three packed 32-bit indices" );
	static_assert( sizeof( Point< double , 3 > )==24 , "Point< double , 3 > must be three packed doubles" );
}
