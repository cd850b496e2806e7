/*
 * Checks the small vector and matrix types that the geometry code computes with: zero defaults,
 * memory layout, arithmetic and index order. Comparisons are exact, so a change in the order of
 * floating-point operations can fail a test even when the result is mathematically equal. Matrices
 * are indexed ( column , row ) throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/Algebra.h"

using namespace Tolvane;
typedef Point< double , 3 > P3;

TEST( Algebra , DefaultsAreZero )
{
	P3 p;
	for( int i=0 ; i<3 ; i++ ) EXPECT_EQ( p[i] , 0.0 );
	Matrix< double , 9 , 9 > m;
	for( int c=0 ; c<9 ; c++ ) for( int r=0 ; r<9 ; r++ ) EXPECT_EQ( m( c , r ) , 0.0 );
}

TEST( Algebra , PackedLayouts )
{
	// Three doubles take 24 bytes, so any padding in the point type fails here. The triangles are
	// then read as six consecutive integers through a pointer to the first.
	std::vector< P3 > points( 4 );
	EXPECT_EQ( (const char *)&points[1] - (const char *)&points[0] , 24 );
	std::vector< TriangleIndex > triangles = { TriangleIndex( 1 , 2 , 3 ) , TriangleIndex( 4 , 5 , 6 ) };
	const uint32_t *flat = &triangles[0][0];
	for( uint32_t i=0 ; i<6 ; i++ ) EXPECT_EQ( flat[i] , i+1 );
}

TEST( Algebra , PointOperations )
{
	P3 a( 1 , 2 , 3 ) , b( -4 , 0.5 , 2 );
	EXPECT_EQ( a+b , P3( -3 , 2.5 , 5 ) );
	EXPECT_EQ( a-b , P3( 5 , 1.5 , 1 ) );
	EXPECT_EQ( a*2.0 , P3( 2 , 4 , 6 ) );
	EXPECT_EQ( 2.0*a , P3( 2 , 4 , 6 ) );
	EXPECT_EQ( a/2.0 , P3( 0.5 , 1 , 1.5 ) );
	EXPECT_EQ( dot( a , b ) , -4.0 + 1.0 + 6.0 );
	EXPECT_EQ( squaredNorm( a ) , 14.0 );
	EXPECT_EQ( norm( P3( 3 , 4 , 0 ) ) , 5.0 );
	EXPECT_EQ( cross( P3( 1 , 0 , 0 ) , P3( 0 , 1 , 0 ) ) , P3( 0 , 0 , 1 ) );
	EXPECT_EQ( cross( a , a ) , P3() );
	EXPECT_EQ( cross( a , b ) , P3( 2*2 - 3*0.5 , 3*-4 - 1*2 , 1*0.5 - 2*-4 ) );
}

TEST( Algebra , NormalisationIsOneDivisionThenProducts )
{
	P3 p( 1 , 1 , 1 );
	// Dividing each component by the norm could round differently from multiplying by the
	// reciprocal, and the comparison is exact. For the zero vector the reciprocal is infinite and
	// 0 times infinity is NaN, so no component is finite.
	double inv = 1.0 / std::sqrt( 3.0 );
	EXPECT_EQ( normalised( p ) , P3( inv , inv , inv ) );
	P3 z = normalised( P3() );
	for( int i=0 ; i<3 ; i++ ) EXPECT_FALSE( std::isfinite( z[i] ) );
}

TEST( Algebra , ColumnMajorConvention )
{
	Matrix< double , 3 , 3 > m;
	// Column c, row r holds 10*r + c: a non-symmetric matrix.
	for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) m( c , r ) = 10*r + c;
	EXPECT_EQ( m.coords[1] , 10.0 );   // ( 0 , 1 ): column 0 is stored first
	P3 p( 1 , 2 , 3 );
	// ( M p )_r = sum_c M( c , r ) p_c
	EXPECT_EQ( m*p , P3( 0*1 + 1*2 + 2*3 , 10*1 + 11*2 + 12*3 , 20*1 + 21*2 + 22*3 ) );
	EXPECT_EQ( outer( P3( 1 , 2 , 3 ) , P3( 4 , 5 , 6 ) )( 2 , 1 ) , 2.0*6.0 );   // a_r b_c
}

TEST( Algebra , ProductsAndRightMultiplyOrder )
{
	Matrix< double , 3 , 3 > a , b;
	// b is the identity plus a 1 at column 2, row 0, so a*b adds column 0 of a to column 2. Entry
	// ( 2 , 0 ) becomes 3+1 = 4, while b*a gives 3+9 = 12 there, which tells the two orders apart.
	for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) a( c , r ) = c + 3*r + 1 , b( c , r ) = ( c==r ) + ( c==2 && r==0 );
	Matrix< double , 3 , 3 > ab = a*b;
	for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ )
	{
		double sum = 0;
		for( int k=0 ; k<3 ; k++ ) sum += a( k , r ) * b( c , k );
		EXPECT_EQ( ab( c , r ) , sum );
	}
	Matrix< double , 3 , 3 > m = a;
	m.rightMultiply( b );
	for( int i=0 ; i<9 ; i++ ) EXPECT_EQ( m.coords[i] , ab.coords[i] );
	EXPECT_NE( ( b*a )( 2 , 0 ) , ab( 2 , 0 ) );

	Matrix< double , 3 , 3 > id;
	id.setIdentity();
	Algebra< double , Matrix< double , 3 , 3 > > &base = m;   // through the virtual table
	base.setIdentity();
	for( int i=0 ; i<9 ; i++ ) EXPECT_EQ( m.coords[i] , id.coords[i] );
	EXPECT_EQ( ( a + id - id ).coords[4] , a.coords[4] );
	EXPECT_EQ( ( a*2.0 ).coords[5] , 2*a.coords[5] );
}
