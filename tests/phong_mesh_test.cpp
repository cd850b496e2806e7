#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <Eigen/SparseCore>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "util/ThreadPool.h"

using namespace Tolvane;
using SimplicialMesh::EmbeddedPhongMesh;
typedef Point< double , 3 > P3;

namespace
{
	struct ThreadCount
	{
		unsigned int saved = ThreadPool::NumThreads;
		ThreadCount( unsigned int t ) { ThreadPool::NumThreads = t; }
		~ThreadCount( void ) { ThreadPool::NumThreads = saved; }
	};

	double MaxAbs( const P3 &p ){ return std::max( std::fabs( p[0] ) , std::max( std::fabs( p[1] ) , std::fabs( p[2] ) ) ); }
	bool Finite( const P3 &p ){ return std::isfinite( p[0] ) && std::isfinite( p[1] ) && std::isfinite( p[2] ); }

	/// Arrays for a view with no triangles: what tangentProlongation needs.
	struct NormalsOnly
	{
		std::vector< P3 > vertices , normals;
		std::vector< TriangleIndex > triangles;
		explicit NormalsOnly( const std::vector< P3 > &n ) : vertices( n.size() ) , normals( n ) {}
		EmbeddedPhongMesh< 2 > mesh( void ) const { return EmbeddedPhongMesh< 2 >( vertices , triangles , normals ); }
	};

	/// Random unit normals, the six axis directions, and some of non-unit length.
	std::vector< P3 > MixedNormals( size_t count )
	{
		std::mt19937 gen{ 0 };
		std::normal_distribution< double > g( 0 , 1 );
		std::vector< P3 > n = { P3( 0 , 0 , 1 ) , P3( 0 , 0 , -1 ) , P3( 1 , 0 , 0 ) , P3( -1 , 0 , 0 ) , P3( 0 , 1 , 0 ) , P3( 0 , -1 , 0 ) , P3( 3 , 4 , 0 ) , P3( 1e-8 , 0 , 1e-8 ) , P3( 0 , 2e8 , -1e8 ) };
		while( n.size()<count )
		{
			double x = g( gen ) , y = g( gen ) , z = g( gen );
			n.push_back( normalised( P3( x , y , z ) ) );
		}
		return n;
	}

	void CheckFrame( const P3 &normal , const std::array< P3 , 2 > &b , size_t a )
	{
		P3 n = normalised( normal );
		EXPECT_NEAR( norm( b[0] ) , 1. , 1e-15 ) << a;
		EXPECT_NEAR( norm( b[1] ) , 1. , 1e-15 ) << a;
		EXPECT_LE( std::fabs( dot( b[0] , b[1] ) ) , 1e-15 ) << a;
		// One projection step: the rounding left along n grows as the draw nears n, so b1 is orthogonal
		// to n only to ~1e-16 / | v - n ( n.v ) |; b2 = n x b1 is orthogonal to rounding.
		EXPECT_LE( std::fabs( dot( b[0] , n ) ) , 1e-13 ) << a;
		EXPECT_LE( std::fabs( dot( b[1] , n ) ) , 1e-15 ) << a;
		// ( b1 , b2 , n ) right-handed
		EXPECT_NEAR( dot( cross( b[0] , b[1] ) , n ) , 1. , 1e-15 ) << a;
	}

	bool Identical( const Eigen::SparseMatrix< double > &A , const Eigen::SparseMatrix< double > &B )
	{
		if( A.rows()!=B.rows() || A.cols()!=B.cols() || A.nonZeros()!=B.nonZeros() ) return false;
		return !std::memcmp( A.outerIndexPtr() , B.outerIndexPtr() , sizeof( int )*( A.cols()+1 ) )
			&& !std::memcmp( A.innerIndexPtr() , B.innerIndexPtr() , sizeof( int )*A.nonZeros() )
			&& !std::memcmp( A.valuePtr() , B.valuePtr() , sizeof( double )*A.nonZeros() );
	}
}

TEST( PhongMesh , UnitRightTriangleHasIdentityMetric )
{
	std::vector< P3 > vertices = { P3( 0 , 0 , 0 ) , P3( 1 , 0 , 0 ) , P3( 0 , 1 , 0 ) } , normals( 3 , P3( 0 , 0 , 1 ) );
	std::vector< TriangleIndex > triangles = { TriangleIndex( 0 , 1 , 2 ) };
	EmbeddedPhongMesh< 2 > mesh( vertices , triangles , normals );
	Matrix< double , 2 , 2 > g = mesh.metric( 0 );
	EXPECT_EQ( g( 0 , 0 ) , 1. );
	EXPECT_EQ( g( 1 , 0 ) , 0. );
	EXPECT_EQ( g( 0 , 1 ) , 0. );
	EXPECT_EQ( g( 1 , 1 ) , 1. );
	EXPECT_EQ( mesh.areaElement( 0 ) , 1. );
	EXPECT_EQ( mesh.faceNormal( 0 ) , P3( 0 , 0 , 1 ) );
	// the view refers to the arrays, it does not copy them
	EXPECT_EQ( mesh.vertices.storage() , vertices.data() );
	EXPECT_EQ( mesh.normals.storage() , normals.data() );
	EXPECT_EQ( mesh.triangles.storage() , triangles.data() );
}

// e1 = ( 3 , 0 , 0 ), e2 = ( 1 , 2 , 0 ): g = [ 9 3 ; 3 5 ], det 36, face normal ( 0 , 0 , 6 ),
// at a tiny and a huge scale, with corners stored out of order so the corner order is exercised.
TEST( PhongMesh , MetricAreaAndFaceNormalFollowTheCornerOrderAtAnyScale )
{
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales )
	{
		P3 p0 = P3( 0.5 , -2 , 7 ) * scale;
		std::vector< P3 > vertices = { p0 + P3( 1 , 2 , 0 )*scale , P3( 9 , 9 , 9 ) , p0 , p0 + P3( 3 , 0 , 0 )*scale };
		std::vector< P3 > normals( 4 , P3( 0 , 0 , 1 ) );
		std::vector< TriangleIndex > triangles = { TriangleIndex( 2 , 3 , 0 ) , TriangleIndex( 2 , 0 , 3 ) };
		EmbeddedPhongMesh< 2 > mesh( vertices , triangles , normals );
		const double s2 = scale*scale , tol = 1e-14;
		Matrix< double , 2 , 2 > g = mesh.metric( 0 );
		EXPECT_NEAR( g( 0 , 0 ) , 9*s2 , tol*s2 ) << scale;
		EXPECT_NEAR( g( 1 , 0 ) , 3*s2 , tol*s2 ) << scale;
		EXPECT_NEAR( g( 0 , 1 ) , 3*s2 , tol*s2 ) << scale;
		EXPECT_NEAR( g( 1 , 1 ) , 5*s2 , tol*s2 ) << scale;
		EXPECT_NEAR( mesh.areaElement( 0 ) , 6*s2 , tol*s2 ) << scale;
		EXPECT_LE( MaxAbs( mesh.faceNormal( 0 ) - P3( 0 , 0 , 6*s2 ) ) , tol*s2 ) << scale;
		// the reversed triangle swaps the edges and flips the normal
		EXPECT_NEAR( mesh.metric( 1 )( 0 , 0 ) , 5*s2 , tol*s2 ) << scale;
		EXPECT_LE( MaxAbs( mesh.faceNormal( 1 ) - P3( 0 , 0 , -6*s2 ) ) , tol*s2 ) << scale;
		EXPECT_NEAR( mesh.areaElement( 1 ) , 6*s2 , tol*s2 ) << scale;
	}
}

TEST( PhongMesh , CornerAccessorsAndPhongNormal )
{
	std::vector< P3 > vertices = { P3( 0 , 1 , 0 ) , P3( 5 , 5 , 5 ) , P3( 0 , 0 , 0 ) , P3( 1 , 0 , 0 ) };
	std::vector< P3 > normals = { normalised( P3( 0 , 0.3 , 1 ) ) , P3( 1 , 0 , 0 ) , normalised( P3( -0.2 , -0.1 , 1 ) ) , normalised( P3( 0.4 , 0 , 1 ) ) };
	std::vector< TriangleIndex > triangles = { TriangleIndex( 2 , 3 , 0 ) };
	EmbeddedPhongMesh< 2 > mesh( vertices , triangles , normals );

	std::array< P3 , 3 > p = mesh.cornerPositions( 0 ) , n = mesh.cornerNormals( 0 );
	const int corner[] = { 2 , 3 , 0 };
	for( int k=0 ; k<3 ; k++ )
	{
		EXPECT_EQ( p[k] , vertices[ corner[k] ] ) << k;
		EXPECT_EQ( n[k] , normals[ corner[k] ] ) << k;
	}

	// At the corners: the corner's normal.
	const double cornerST[3][2] = { { 0 , 0 } , { 1 , 0 } , { 0 , 1 } };
	for( int k=0 ; k<3 ; k++ ) EXPECT_LE( MaxAbs( mesh.phongNormal( 0 , cornerST[k][0] , cornerST[k][1] ) - n[k] ) , 4.5e-16 ) << k;

	// Inside: unit and along the blend.
	const double s = 0.2 , t = 0.5;
	P3 blend = ( 1-s-t )*n[0] + s*n[1] + t*n[2] , pn = mesh.phongNormal( 0 , s , t );
	EXPECT_NEAR( norm( pn ) , 1. , 1e-15 );
	EXPECT_LE( MaxAbs( cross( pn , blend ) ) , 1e-15 );
	EXPECT_GT( dot( pn , blend ) , 0. );

	// Along an edge only the edge's two normals matter: replacing the third corner's normal leaves it
	// unchanged bit for bit, replacing one of the edge's own changes it.
	struct Edge { int offCorner , onCorner ; double s[2] , t[2]; };   // ( s , t ) = s[0] + u s[1] , t[0] + u t[1]
	const Edge edges[] = { { 2 , 0 , { 0 , 1 } , { 0 , 0 } } , { 1 , 2 , { 0 , 0 } , { 0 , 1 } } , { 0 , 1 , { 0 , 1 } , { 1 , -1 } } };
	for( const Edge &e : edges )
	{
		std::vector< P3 > offChanged = normals , onChanged = normals;
		offChanged[ corner[ e.offCorner ] ] = P3( 0 , 1 , 0 );
		onChanged[ corner[ e.onCorner ] ] = P3( 0 , 1 , 0 );
		EmbeddedPhongMesh< 2 > off( vertices , triangles , offChanged ) , on( vertices , triangles , onChanged );
		for( double u : { 0.1 , 0.5 , 0.9 } )
		{
			double es = e.s[0] + u*e.s[1] , et = e.t[0] + u*e.t[1];
			EXPECT_EQ( mesh.phongNormal( 0 , es , et ) , off.phongNormal( 0 , es , et ) ) << "edge without corner " << e.offCorner << " u=" << u;
			EXPECT_NE( mesh.phongNormal( 0 , es , et ) , on.phongNormal( 0 , es , et ) ) << "edge without corner " << e.offCorner << " u=" << u;
		}
	}
}

TEST( PhongMesh , TangentProlongationHasOrthonormalTangentColumns )
{
	NormalsOnly arrays( MixedNormals( 600 ) );
	EmbeddedPhongMesh< 2 > mesh = arrays.mesh();
	const int V = static_cast< int >( arrays.normals.size() );
	Eigen::SparseMatrix< double > P = mesh.tangentProlongation();
	ASSERT_EQ( P.rows() , 3*V );
	ASSERT_EQ( P.cols() , 2*V );
	ASSERT_EQ( P.nonZeros() , 6*V );

	for( int a=0 ; a<V ; a++ )
	{
		std::array< P3 , 2 > b = mesh.tangentFrame( a );
		CheckFrame( arrays.normals[a] , b , a );
		// column 2a + j holds b_j of vertex a in rows 3a .. 3a+2, and nothing else
		for( int j=0 ; j<2 ; j++ )
		{
			int rows = 0;
			for( Eigen::SparseMatrix< double >::InnerIterator it( P , 2*a+j ) ; it ; ++it , rows++ )
			{
				ASSERT_EQ( it.row() , 3*a+rows ) << a;
				EXPECT_EQ( it.value() , b[j][rows] ) << a;
			}
			EXPECT_EQ( rows , 3 ) << a;
		}
	}

	Eigen::SparseMatrix< double > PtP = Eigen::SparseMatrix< double >( P.transpose() ) * P;
	double deviation = 0;
	for( int k=0 ; k<PtP.outerSize() ; k++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( PtP , k ) ; it ; ++it )
		deviation = std::max( deviation , std::fabs( it.value() - ( it.row()==it.col() ? 1. : 0. ) ) );
	EXPECT_LE( deviation , 1e-15 );
	for( int k=0 ; k<2*V ; k++ ) EXPECT_NEAR( PtP.coeff( k , k ) , 1. , 1e-15 ) << k;
}

TEST( PhongMesh , TangentProlongationIsIdenticalForEveryThreadCount )
{
	NormalsOnly arrays( MixedNormals( 20000 ) );
	EmbeddedPhongMesh< 2 > mesh = arrays.mesh();
	Eigen::SparseMatrix< double > serial;
	{
		ThreadCount count( 1 );
		serial = mesh.tangentProlongation();
	}
	for( unsigned int threads : { 2u , 7u , 16u } )
	{
		ThreadCount count( threads );
		EXPECT_TRUE( Identical( serial , mesh.tangentProlongation() ) ) << threads << " threads";
	}
}

// The frame is a function of the vertex index and its normal only: not of the other vertices,
// nor of earlier calls.
TEST( PhongMesh , TangentFrameDependsOnlyOnTheVertexAndItsNormal )
{
	std::vector< P3 > normals = MixedNormals( 3000 );
	NormalsOnly large( normals );
	NormalsOnly small( std::vector< P3 >( normals.begin() , normals.begin()+20 ) );
	for( size_t a=0 ; a<20 ; a++ )
	{
		std::array< P3 , 2 > f = small.mesh().tangentFrame( a ) , g = large.mesh().tangentFrame( a ) , h = small.mesh().tangentFrame( a );
		EXPECT_EQ( f[0] , g[0] ) << a;
		EXPECT_EQ( f[1] , g[1] ) << a;
		EXPECT_EQ( f[0] , h[0] ) << a;
	}
}

// Seeding by vertex index must still give well spread directions: with one common normal the b1 of
// different vertices cover the tangent circle evenly. Uniform directions in the ball project to uniform
// angles; directions from the cube without rejection would crowd the diagonals by ~40% in these bins.
TEST( PhongMesh , TangentFramesOfEqualNormalsAreSpreadEvenlyOverTheCircle )
{
	const size_t V = 16000;
	NormalsOnly arrays( std::vector< P3 >( V , P3( 0 , 0 , 1 ) ) );
	EmbeddedPhongMesh< 2 > mesh = arrays.mesh();
	const int Bins = 16;
	int histogram[Bins] = {};
	std::set< double > distinct;
	P3 mean;
	for( size_t a=0 ; a<V ; a++ )
	{
		P3 b1 = mesh.tangentFrame( a )[0];
		mean += b1 / static_cast< double >( V );
		distinct.insert( b1[0] );
		double angle = std::atan2( b1[1] , b1[0] ) + M_PI;
		histogram[ std::min( Bins-1 , static_cast< int >( angle / ( 2*M_PI ) * Bins ) ) ]++;
	}
	EXPECT_LE( norm( mean ) , 0.03 );
	EXPECT_GE( distinct.size() , V-10 );
	for( int i=0 ; i<Bins ; i++ )
	{
		EXPECT_GT( histogram[i] , 0.9 * V / Bins ) << "bin " << i;
		EXPECT_LT( histogram[i] , 1.1 * V / Bins ) << "bin " << i;
	}
}

// The normals are normalised again, so their length does not matter.
TEST( PhongMesh , TangentFrameIgnoresTheLengthOfTheNormal )
{
	std::vector< P3 > normals = MixedNormals( 200 );
	for( double scale : { 1e-8 , 1e8 } )
	{
		std::vector< P3 > scaled = normals;
		for( P3 &n : scaled ) n *= scale;
		NormalsOnly unit( normals ) , other( scaled );
		for( size_t a=0 ; a<normals.size() ; a++ )
		{
			std::array< P3 , 2 > f = unit.mesh().tangentFrame( a ) , g = other.mesh().tangentFrame( a );
			CheckFrame( scaled[a] , g , a );
			EXPECT_LE( MaxAbs( f[0] - g[0] ) , 1e-13 ) << a;
			EXPECT_LE( MaxAbs( f[1] - g[1] ) , 1e-13 ) << a;
		}
	}
}

// If the first random direction is (nearly) parallel to the normal, it must be drawn again rather than
// normalising the rounding residue. The first direction of vertex a is recovered from the frames of two
// axis normals, then used as that vertex's normal.
TEST( PhongMesh , TangentFrameRedrawsADirectionAlongTheNormal )
{
	for( size_t a : { size_t( 0 ) , size_t( 1 ) , size_t( 77 ) } )
	{
		std::vector< P3 > zNormals( a+1 , P3( 0 , 0 , 1 ) ) , xNormals( a+1 , P3( 1 , 0 , 0 ) );
		NormalsOnly z( zNormals ) , x( xNormals );
		P3 bz = z.mesh().tangentFrame( a )[0] , bx = x.mesh().tangentFrame( a )[0];   // ( vx , vy , 0 ) and ( 0 , vy , vz ), normalised
		P3 v = normalised( P3( bz[0] / bz[1] , 1 , bx[2] / bx[1] ) );
		ASSERT_LE( std::fabs( std::fabs( dot( v , bz ) ) - std::sqrt( 1 - v[2]*v[2] ) ) , 1e-12 ) << "recovered direction is inconsistent";

		std::vector< P3 > normals( a+1 , P3( 0 , 0 , 1 ) );
		normals[a] = v;
		NormalsOnly parallel( normals );
		std::array< P3 , 2 > b = parallel.mesh().tangentFrame( a );
		ASSERT_TRUE( Finite( b[0] ) && Finite( b[1] ) ) << a;
		CheckFrame( v , b , a );
	}
}

TEST( PhongMesh , ZeroNormalGivesANonFiniteFrameWithoutFailing )
{
	NormalsOnly arrays( { P3( 0 , 1 , 0 ) , P3( 0 , 0 , 0 ) , P3( 0 , 0 , 1 ) } );
	Eigen::SparseMatrix< double > P = arrays.mesh().tangentProlongation();
	ASSERT_EQ( P.nonZeros() , 18 );
	for( int col=0 ; col<6 ; col++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( P , col ) ; it ; ++it )
		EXPECT_EQ( std::isfinite( it.value() ) , col/2!=1 ) << "column " << col;
}
