#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <malloc.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/DenseKernels.h"
#include "vectorfield/SparseCholesky.h"
#include "vectorfield/SupernodalFactor.h"
#include "vectorfield/SymbolicAnalysis.h"

using namespace Tolvane;

namespace
{
	typedef Eigen::SparseMatrix< double > SparseMatrix;
	typedef Eigen::Triplet< double , int > Triplet;

	/// Random symmetric positive definite matrix of n x n blocks of size 2 x 2: each block pair ( f , g ) is
	/// coupled with probability `density` by a random 2 x 2 block; the diagonal blocks make the matrix strictly
	/// diagonally dominant. Full (both triangles) storage.
	SparseMatrix RandomBlockSPD( int blocks , double density , unsigned int seed )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > value( -1. , 1. ) , coin( 0. , 1. );
		std::vector< Triplet > triplets;
		std::vector< double > rowSum( 2*blocks , 0. );
		for( int g=0 ; g<blocks ; g++ ) for( int f=g+1 ; f<blocks ; f++ ) if( coin( generator )<density )
			for( int r=0 ; r<2 ; r++ ) for( int c=0 ; c<2 ; c++ )
			{
				double v = value( generator );
				triplets.emplace_back( 2*f+r , 2*g+c , v ) , triplets.emplace_back( 2*g+c , 2*f+r , v );
				rowSum[2*f+r] += std::fabs( v ) , rowSum[2*g+c] += std::fabs( v );
			}
		for( int g=0 ; g<blocks ; g++ )
		{
			double offDiagonal = value( generator ) * 0.5;
			triplets.emplace_back( 2*g+1 , 2*g , offDiagonal ) , triplets.emplace_back( 2*g , 2*g+1 , offDiagonal );
			for( int r=0 ; r<2 ; r++ ) triplets.emplace_back( 2*g+r , 2*g+r , rowSum[2*g+r] + 0.5 + 1. + coin( generator ) );
		}
		SparseMatrix A( 2*blocks , 2*blocks );
		A.setFromTriplets( triplets.begin() , triplets.end() );
		return A;
	}

	/// Mesh-like system: an n x n grid (vertex ( i , j ), triangles split along one diagonal), connection
	/// Laplacian with a random rotation per edge, plus the identity. 2 n^2 unknowns, full storage.
	SparseMatrix GridConnectionLaplacian( int n , unsigned int seed )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > angle( 0. , 6.283185307179586 );
		std::vector< Triplet > triplets;
		auto vertex = [n]( int i , int j ){ return j*n + i; };
		std::vector< double > degree( n*n , 0. );
		auto edge = [&]( int a , int b )
		{
			double t = angle( generator ) , c = std::cos( t ) , s = std::sin( t );
			const double R[2][2] = { { c , -s } , { s , c } };
			for( int r=0 ; r<2 ; r++ ) for( int k=0 ; k<2 ; k++ ) triplets.emplace_back( 2*a+r , 2*b+k , -R[r][k] ) , triplets.emplace_back( 2*b+k , 2*a+r , -R[r][k] );
			degree[a] += 1 , degree[b] += 1;
		};
		for( int j=0 ; j<n ; j++ ) for( int i=0 ; i<n ; i++ )
		{
			if( i+1<n ) edge( vertex( i , j ) , vertex( i+1 , j ) );
			if( j+1<n ) edge( vertex( i , j ) , vertex( i , j+1 ) );
			if( i+1<n && j+1<n ) edge( vertex( i , j ) , vertex( i+1 , j+1 ) );
		}
		for( int v=0 ; v<n*n ; v++ ) for( int r=0 ; r<2 ; r++ ) triplets.emplace_back( 2*v+r , 2*v+r , degree[v] + 1. );
		SparseMatrix A( 2*n*n , 2*n*n );
		A.setFromTriplets( triplets.begin() , triplets.end() );
		return A;
	}

	/// The same on an n x n x n grid (edges along the axes and one diagonal of each cube): 2 n^3 unknowns.
	SparseMatrix GridConnectionLaplacian3D( int n , unsigned int seed )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > angle( 0. , 6.283185307179586 );
		std::vector< Triplet > triplets;
		auto vertex = [n]( int i , int j , int k ){ return ( k*n + j )*n + i; };
		std::vector< double > degree( n*n*n , 0. );
		auto edge = [&]( int a , int b )
		{
			double t = angle( generator ) , c = std::cos( t ) , s = std::sin( t );
			const double R[2][2] = { { c , -s } , { s , c } };
			for( int r=0 ; r<2 ; r++ ) for( int q=0 ; q<2 ; q++ ) triplets.emplace_back( 2*a+r , 2*b+q , -R[r][q] ) , triplets.emplace_back( 2*b+q , 2*a+r , -R[r][q] );
			degree[a] += 1 , degree[b] += 1;
		};
		for( int k=0 ; k<n ; k++ ) for( int j=0 ; j<n ; j++ ) for( int i=0 ; i<n ; i++ )
		{
			if( i+1<n ) edge( vertex( i , j , k ) , vertex( i+1 , j , k ) );
			if( j+1<n ) edge( vertex( i , j , k ) , vertex( i , j+1 , k ) );
			if( k+1<n ) edge( vertex( i , j , k ) , vertex( i , j , k+1 ) );
			if( i+1<n && j+1<n && k+1<n ) edge( vertex( i , j , k ) , vertex( i+1 , j+1 , k+1 ) );
		}
		for( int v=0 ; v<n*n*n ; v++ ) for( int r=0 ; r<2 ; r++ ) triplets.emplace_back( 2*v+r , 2*v+r , degree[v] + 1. );
		SparseMatrix A( 2*n*n*n , 2*n*n*n );
		A.setFromTriplets( triplets.begin() , triplets.end() );
		return A;
	}

	Eigen::VectorXd RandomVector( Eigen::Index n , unsigned int seed )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > value( -1. , 1. );
		Eigen::VectorXd b( n );
		for( Eigen::Index i=0 ; i<n ; i++ ) b[i] = value( generator );
		return b;
	}

	/// Relative distance of the sparse solution from the dense Cholesky solution.
	double DistanceFromDense( const SparseMatrix &A , const Eigen::VectorXd &b , const Eigen::VectorXd &x )
	{
		Eigen::VectorXd reference = Eigen::MatrixXd( A ).llt().solve( b );
		return ( x - reference ).norm() / reference.norm();
	}

	bool IsPermutation( const std::vector< int > &p , size_t n )
	{
		std::vector< int > sorted( p );
		std::sort( sorted.begin() , sorted.end() );
		if( sorted.size()!=n ) return false;
		for( size_t i=0 ; i<n ; i++ ) if( sorted[i]!=static_cast< int >( i ) ) return false;
		return true;
	}

	struct ThreadPoolCount
	{
		unsigned int saved = ThreadPool::NumThreads;
		ThreadPoolCount( unsigned int t ) { ThreadPool::NumThreads = t; }
		~ThreadPoolCount( void ) { ThreadPool::NumThreads = saved; }
	};

	/// Bytes the heap has handed out (glibc's count, mmap'ed blocks included).
	double HeapInUse( void ){ const struct mallinfo2 info = mallinfo2() ; return double( info.uordblks ) + double( info.hblkhd ); }

	const CholeskyOrdering AllOrderings[] = { CholeskyOrdering::BlockNestedDissection , CholeskyOrdering::Metis , CholeskyOrdering::Amd , CholeskyOrdering::Natural };
}

TEST( SparseCholesky , MatchesDenseCholeskyOnRandomBlockMatricesForEveryOrdering )
{
	struct Case { int blocks ; double density ; };
	// From a single block to systems large enough for METIS to cut (several hundred blocks).
	const Case cases[] = { { 1 , 0. } , { 3 , 1. } , { 20 , 0.2 } , { 150 , 0.03 } , { 600 , 0.01 } };
	for( const Case &c : cases ) for( CholeskyOrdering ordering : AllOrderings )
	{
		SparseMatrix A = RandomBlockSPD( c.blocks , c.density , 7 );
		Eigen::VectorXd b = RandomVector( A.rows() , 1 );
		SparseCholesky cholesky;
		cholesky.setOrdering( ordering );
		ASSERT_TRUE( cholesky.compute( A ) ) << cholesky.message();
		EXPECT_EQ( cholesky.info() , Eigen::Success );
		EXPECT_TRUE( cholesky.message().empty() );
		EXPECT_LT( DistanceFromDense( A , b , cholesky.solve( b ) ) , 1e-12 ) << "blocks " << c.blocks << " ordering " << static_cast< int >( ordering );
	}
}

TEST( SparseCholesky , MatchesDenseCholeskyOnMeshLikeConnectionLaplacian )
{
	SparseMatrix A = GridConnectionLaplacian( 24 , 3 );	// 1152 unknowns
	Eigen::VectorXd b = RandomVector( A.rows() , 2 );
	std::vector< int > blocks = BlockNestedDissection( A );
	const std::vector< int > *permutations[] = { nullptr , &blocks };
	for( const std::vector< int > *permutation : permutations )
	{
		SparseCholesky cholesky;
		ASSERT_TRUE( cholesky.compute( A , permutation ) ) << cholesky.message();
		EXPECT_LT( DistanceFromDense( A , b , cholesky.solve( b ) ) , 1e-12 );
		EXPECT_LT( ( A*cholesky.solve( b ) - b ).norm() , 1e-12 * b.norm() );
	}
}

TEST( SparseCholesky , ReadsOnlyTheLowerTriangle )
{
	SparseMatrix A = RandomBlockSPD( 80 , 0.05 , 11 );
	Eigen::VectorXd b = RandomVector( A.rows() , 4 );
	SparseMatrix lower = A.triangularView< Eigen::Lower >();
	// The upper triangle overwritten with values that would make the matrix indefinite if they were read.
	SparseMatrix garbage = lower;
	SparseMatrix upper = SparseMatrix( A.triangularView< Eigen::StrictlyUpper >() ) * -50.;
	garbage += upper;

	SparseCholesky full , lowerOnly , withGarbage;
	ASSERT_TRUE( full.compute( A ) );
	ASSERT_TRUE( lowerOnly.compute( lower ) );
	ASSERT_TRUE( withGarbage.compute( garbage ) );
	Eigen::VectorXd x = full.solve( b );
	EXPECT_LT( DistanceFromDense( A , b , x ) , 1e-12 );
	// Same lower triangle, same ordering: the same factor bit for bit.
	EXPECT_TRUE( lowerOnly.solve( b )==x );
	EXPECT_TRUE( withGarbage.solve( b )==x );
}

TEST( SparseCholesky , RefactorisesNewValuesOnTheAnalysedPattern )
{
	SparseMatrix A = GridConnectionLaplacian( 10 , 5 );
	Eigen::VectorXd b = RandomVector( A.rows() , 6 );
	SparseCholesky cholesky;
	ASSERT_TRUE( cholesky.analyzePattern( A ) );
	ASSERT_TRUE( cholesky.factorize( A ) );
	SparseMatrix B = A * 3.;
	for( int k=0 ; k<B.rows() ; k++ ) B.coeffRef( k , k ) += 1.;
	ASSERT_TRUE( cholesky.factorize( B ) );
	EXPECT_LT( DistanceFromDense( B , b , cholesky.solve( b ) ) , 1e-12 );
}

// The caller may release A from the callback: the factor is then built from its own copy alone, the same bits.
TEST( SparseCholesky , FactorisesFromItsCopyWhenTheMatrixIsReleased )
{
	const SparseMatrix A = GridConnectionLaplacian( 12 , 4 );
	const Eigen::VectorXd b = RandomVector( A.rows() , 8 );
	SparseCholesky kept , released;
	ASSERT_TRUE( kept.compute( A ) );
	SparseMatrix M = A;
	ASSERT_TRUE( released.analyzePattern( M ) );
	int calls = 0;
	ASSERT_TRUE( released.factorize( M , [&]( void ){ calls++ ; SparseMatrix().swap( M ); } ) );
	EXPECT_EQ( calls , 1 );
	EXPECT_EQ( M.nonZeros() , 0 );
	EXPECT_TRUE( released.solve( b )==kept.solve( b ) );
}

TEST( SparseCholesky , ReportsMatricesThatAreNotPositiveDefinite )
{
	struct Case { std::string name ; SparseMatrix A ; };
	std::vector< Case > cases;
	{
		// Indefinite: one negative diagonal entry in the middle of a well-conditioned matrix.
		SparseMatrix A = GridConnectionLaplacian( 8 , 1 );
		A.coeffRef( 37 , 37 ) = -1.;
		cases.push_back( { "negative pivot" , A } );
	}
	{
		// A vertex in no triangle: its two rows and columns are empty.
		SparseMatrix A = GridConnectionLaplacian( 6 , 2 );
		for( int k=0 ; k<A.outerSize() ; k++ ) for( SparseMatrix::InnerIterator it( A , k ) ; it ; ++it ) if( it.row()/2==5 || it.col()/2==5 ) it.valueRef() = 0.;
		A.prune( 0. );
		cases.push_back( { "empty rows" , A } );
	}
	{
		// Symmetric positive semi-definite only: a rank-one 2 x 2 block.
		SparseMatrix A( 2 , 2 );
		A.insert( 0 , 0 ) = 1. , A.insert( 1 , 0 ) = 1. , A.insert( 0 , 1 ) = 1. , A.insert( 1 , 1 ) = 1.;
		cases.push_back( { "singular block" , A } );
	}
	for( const Case &c : cases ) for( CholeskyOrdering ordering : AllOrderings )
	{
		SparseCholesky cholesky;
		cholesky.setOrdering( ordering );
		EXPECT_FALSE( cholesky.compute( c.A ) ) << c.name;
		EXPECT_EQ( cholesky.info() , Eigen::NumericalIssue ) << c.name;
		EXPECT_NE( cholesky.message().find( "not positive definite" ) , std::string::npos ) << cholesky.message();
		EXPECT_THROW( cholesky.solve( Eigen::VectorXd::Zero( c.A.rows() ) ) , Exception );
	}
}

// A NaN or infinite entry passes the positivity test of a pivot; it must still fail the factorisation.
TEST( SparseCholesky , NonFiniteEntriesFailTheFactorisation )
{
	const double nan = std::numeric_limits< double >::quiet_NaN() , inf = std::numeric_limits< double >::infinity();
	const struct { const char *name ; int row , col ; double value; } cases[] =
	{
		{ "NaN pivot" , 37 , 37 , nan } , { "NaN below the diagonal" , 38 , 36 , nan } , { "infinite pivot" , 10 , 10 , inf } , { "infinite entry" , 11 , 2 , inf } ,
	};
	for( const auto &c : cases ) for( CholeskyOrdering ordering : AllOrderings )
	{
		SCOPED_TRACE( c.name );
		SparseMatrix A = GridConnectionLaplacian( 8 , 1 );
		A.coeffRef( c.row , c.col ) = c.value;
		if( c.row!=c.col ) A.coeffRef( c.col , c.row ) = c.value;
		SparseCholesky cholesky;
		cholesky.setOrdering( ordering );
		EXPECT_FALSE( cholesky.compute( A ) );
		EXPECT_EQ( cholesky.info() , Eigen::NumericalIssue ) << cholesky.message();
		EXPECT_THROW( cholesky.solve( Eigen::VectorXd::Zero( A.rows() ) ) , Exception );
	}
}

TEST( SparseCholesky , RejectsInvalidInput )
{
	SparseMatrix A = RandomBlockSPD( 10 , 0.3 , 2 );
	{
		SparseCholesky cholesky;
		EXPECT_FALSE( cholesky.compute( SparseMatrix( 4 , 6 ) ) );
		EXPECT_EQ( cholesky.info() , Eigen::InvalidInput );
	}
	const std::vector< std::vector< int > > badPermutations = { { 0 , 1 , 2 } , { 0 , 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 8 } , { 0 , 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 10 } , { -1 , 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 } };
	for( const std::vector< int > &p : badPermutations )
	{
		SparseCholesky cholesky;
		EXPECT_FALSE( cholesky.compute( A , &p ) );
		EXPECT_EQ( cholesky.info() , Eigen::InvalidInput );
		EXPECT_THROW( cholesky.solve( Eigen::VectorXd::Zero( A.rows() ) ) , Exception );
	}
	{
		SparseCholesky cholesky;
		EXPECT_FALSE( cholesky.factorize( A ) );	// no analysis yet
		ASSERT_TRUE( cholesky.compute( A ) );
		EXPECT_THROW( cholesky.solve( Eigen::VectorXd::Zero( A.rows()+1 ) ) , Exception );
		EXPECT_FALSE( cholesky.factorize( RandomBlockSPD( 11 , 0.3 , 2 ) ) );	// other size than analysed
		EXPECT_EQ( cholesky.info() , Eigen::InvalidInput );
	}
	EXPECT_THROW( BlockNestedDissection( SparseMatrix( 5 , 5 ) ) , Exception );
	EXPECT_THROW( BlockNestedDissection( SparseMatrix( 4 , 6 ) ) , Exception );
}

TEST( SparseCholesky , OddSizeWithoutBlocksStillFactorises )
{
	SparseMatrix A = RandomBlockSPD( 30 , 0.2 , 9 ).topLeftCorner( 59 , 59 );
	Eigen::VectorXd b = RandomVector( 59 , 3 );
	SparseCholesky cholesky;	// default block ordering: falls back to the unknowns themselves
	ASSERT_TRUE( cholesky.compute( A ) ) << cholesky.message();
	EXPECT_LT( DistanceFromDense( A , b , cholesky.solve( b ) ) , 1e-12 );
	std::vector< int > blocks( 29 );
	for( int i=0 ; i<29 ; i++ ) blocks[i] = i;
	EXPECT_FALSE( cholesky.compute( A , &blocks ) );
	EXPECT_EQ( cholesky.info() , Eigen::InvalidInput );
}

TEST( SparseCholesky , EmptySystemIsSolved )
{
	SparseMatrix A( 0 , 0 );
	SparseCholesky cholesky;
	EXPECT_TRUE( cholesky.compute( A ) );
	EXPECT_EQ( cholesky.info() , Eigen::Success );
	EXPECT_EQ( cholesky.solve( Eigen::VectorXd() ).size() , 0 );
	std::vector< int > none;
	EXPECT_TRUE( cholesky.compute( A , &none ) );
	EXPECT_TRUE( BlockNestedDissection( A ).empty() );
	EXPECT_TRUE( ExpandBlockPermutation( none ).empty() );
}

TEST( BlockOrdering , IsAPermutationKeepingEachVertexsUnknownsAdjacent )
{
	for( const SparseMatrix &A : { GridConnectionLaplacian( 30 , 1 ) , RandomBlockSPD( 400 , 0.01 , 3 ) , SparseMatrix( RandomBlockSPD( 200 , 0.02 , 4 ).triangularView< Eigen::Lower >() ) } )
	{
		std::vector< int > blocks = BlockNestedDissection( A );
		ASSERT_TRUE( IsPermutation( blocks , A.rows()/2 ) );
		std::vector< int64_t > unknowns = ExpandBlockPermutation( blocks );
		ASSERT_EQ( unknowns.size() , static_cast< size_t >( A.rows() ) );
		for( size_t k=0 ; k<blocks.size() ; k++ )
		{
			EXPECT_EQ( unknowns[2*k] , 2*int64_t( blocks[k] ) );
			EXPECT_EQ( unknowns[2*k+1] , 2*int64_t( blocks[k] ) + 1 );
		}
		// The final ordering (after postordering the elimination tree) is still a permutation of the unknowns.
		SparseCholesky cholesky;
		ASSERT_TRUE( cholesky.compute( A , &blocks ) );
		std::vector< int64_t > final = cholesky.permutation();
		std::vector< int > asInt( final.begin() , final.end() );
		EXPECT_TRUE( IsPermutation( asInt , A.rows() ) );
	}
}

TEST( BlockOrdering , GraphHasOneNodePerBlockAndSymmetricEdges )
{
	// Blocks 0-1 and 1-2 coupled through single entries in the lower triangle only, block 3 isolated.
	SparseMatrix A( 8 , 8 );
	for( int k=0 ; k<8 ; k++ ) A.insert( k , k ) = 1.;
	A.insert( 3 , 0 ) = 0.5;	// block ( 1 , 0 )
	A.insert( 5 , 3 ) = 0.5;	// block ( 2 , 1 )
	A.insert( 1 , 6 ) = 0.5;	// upper triangle: not read
	std::vector< int64_t > start;
	std::vector< int > adjacency;
	BlockGraph( A , start , adjacency );
	ASSERT_EQ( start , ( std::vector< int64_t >{ 0 , 1 , 3 , 4 , 4 } ) );
	std::vector< int > node1( adjacency.begin()+1 , adjacency.begin()+3 );
	std::sort( node1.begin() , node1.end() );
	EXPECT_EQ( adjacency[0] , 1 );
	EXPECT_EQ( node1 , ( std::vector< int >{ 0 , 2 } ) );
	EXPECT_EQ( adjacency[3] , 1 );
}

TEST( BlockOrdering , UnknownGraphJoinsTheLowerEntriesBothWays )
{
	// 0-2 and 2-3 in the lower triangle, 1 isolated, an upper entry ( 1 , 3 ) not read; the diagonal adds no loop.
	SparseMatrix A( 4 , 4 );
	for( int k=0 ; k<4 ; k++ ) A.insert( k , k ) = 1.;
	A.insert( 2 , 0 ) = 0.5;
	A.insert( 3 , 2 ) = 0.5;
	A.insert( 1 , 3 ) = 0.5;
	std::vector< int64_t > start;
	std::vector< int > adjacency;
	UnknownGraph( A , start , adjacency );
	ASSERT_EQ( start , ( std::vector< int64_t >{ 0 , 1 , 1 , 3 , 4 } ) );
	std::vector< int > node2( adjacency.begin()+1 , adjacency.begin()+3 );
	std::sort( node2.begin() , node2.end() );
	EXPECT_EQ( adjacency[0] , 2 );
	EXPECT_EQ( node2 , ( std::vector< int >{ 0 , 3 } ) );
	EXPECT_EQ( adjacency[3] , 2 );
	EXPECT_THROW( UnknownGraph( SparseMatrix( 3 , 4 ) , start , adjacency ) , Exception );
}

// Each ordering of the unknowns on a mesh-like system: nested dissection and minimum degree both well below the
// natural order's fill.
TEST( BlockOrdering , OrderingsOfTheUnknownsCutTheFill )
{
	const SparseMatrix A = GridConnectionLaplacian( 40 , 2 );
	SparseCholesky natural;
	natural.setOrdering( CholeskyOrdering::Natural );
	ASSERT_TRUE( natural.analyzePattern( A ) );
	for( CholeskyOrdering ordering : { CholeskyOrdering::Metis , CholeskyOrdering::Amd } )
	{
		SparseCholesky cholesky;
		cholesky.setOrdering( ordering );
		ASSERT_TRUE( cholesky.analyzePattern( A ) );
		EXPECT_LT( cholesky.factorNonZeros() , 0.7 * natural.factorNonZeros() ) << static_cast< int >( ordering );
		EXPECT_LT( cholesky.factorFlops() , 0.5 * natural.factorFlops() ) << static_cast< int >( ordering );
	}
}

TEST( BlockOrdering , NestedDissectionCutsFillLikeMetisOnTheUnknowns )
{
	// On a mesh-like graph nested dissection needs far less fill than the natural (banded) order; the block
	// ordering must be in the same range as METIS on the full matrix (a reversed permutation would not be).
	SparseMatrix A = GridConnectionLaplacian( 60 , 1 );
	std::vector< int > blocks = BlockNestedDissection( A );
	SparseCholesky block , metis , natural;
	metis.setOrdering( CholeskyOrdering::Metis );
	natural.setOrdering( CholeskyOrdering::Natural );
	ASSERT_TRUE( block.analyzePattern( A , &blocks ) );
	ASSERT_TRUE( metis.analyzePattern( A ) );
	ASSERT_TRUE( natural.analyzePattern( A ) );
	EXPECT_LT( block.factorNonZeros() , 1.2 * metis.factorNonZeros() );
	EXPECT_LT( block.factorNonZeros() , 0.7 * natural.factorNonZeros() );

	std::vector< int > reversed( blocks.rbegin() , blocks.rend() );
	SparseCholesky wrong;
	ASSERT_TRUE( wrong.analyzePattern( A , &reversed ) );
	EXPECT_GT( wrong.factorNonZeros() , 1.5 * block.factorNonZeros() );
}

namespace
{
	/// Test systems of differing supernode shapes, each with the tile edges to try (the default, and one that
	/// cuts most supernodes into several tiles).
	struct Shape { std::string name ; SparseMatrix A ; };
	std::vector< Shape > SupernodeShapes( void )
	{
		return
		{
			{ "2D grid: many small supernodes" , GridConnectionLaplacian( 60 , 1 ) } ,
			// Separators of several hundred columns: supernodes wider than the default tile edge.
			{ "3D grid: large separators" , GridConnectionLaplacian3D( 20 , 8 ) } ,
			// Nearly dense: a few supernodes of hundreds of columns.
			{ "nearly dense: a few large supernodes" , RandomBlockSPD( 400 , 0.6 , 5 ) } ,
		};
	}
}

TEST( SparseCholesky , SameBitsForEveryThreadCountAndTileEdge )
{
	const unsigned int all = std::max( 1u , ThreadPool::HardwareThreads() );
	for( const Shape &shape : SupernodeShapes() ) for( int64_t tile : { int64_t( 0 ) , int64_t( 24 ) } )
	{
		SCOPED_TRACE( shape.name + ", tile edge " + std::to_string( tile ) );
		const Eigen::VectorXd b = RandomVector( shape.A.rows() , 8 );
		Eigen::VectorXd first;
		for( unsigned int threads : { 1u , 2u , 4u , all } )
		{
			ThreadPoolCount count( threads );
			SparseCholesky cholesky;
			cholesky.setTileSize( tile );
			ASSERT_TRUE( cholesky.compute( shape.A ) ) << cholesky.message();
			const Eigen::VectorXd x = cholesky.solve( b );
			if( threads==1 ){ first = x ; continue; }
			EXPECT_EQ( std::memcmp( x.data() , first.data() , sizeof( double )*x.size() ) , 0 ) << threads << " threads";
		}
	}
}

// The residual of the solve is at rounding level, whichever way the supernodes are cut.
TEST( SparseCholesky , SolvesToRoundingOnEverySupernodeShape )
{
	for( const Shape &shape : SupernodeShapes() ) for( int64_t tile : { int64_t( 0 ) , int64_t( 7 ) , int64_t( 64 ) } )
	{
		SCOPED_TRACE( shape.name + ", tile edge " + std::to_string( tile ) );
		const Eigen::VectorXd b = RandomVector( shape.A.rows() , 3 );
		ThreadPoolCount count( 4 );
		SparseCholesky cholesky;
		cholesky.setTileSize( tile );
		ASSERT_TRUE( cholesky.compute( shape.A ) ) << cholesky.message();
		const Eigen::VectorXd x = cholesky.solve( b );
		// Backward error: || A x - b || against || A || || x || (Frobenius norm as the scale of A).
		const double scale = shape.A.norm() * x.norm();
		EXPECT_LT( ( shape.A*x - b ).norm() , 1e-14 * scale );
		if( shape.A.rows()<=1000 ){ EXPECT_LT( DistanceFromDense( shape.A , b , x ) , 1e-11 ); }
	}
}

// A failure is reported for the lowest failing column among supernodes whose descendants succeeded: the same
// message for any thread count.
TEST( SparseCholesky , FailureMessageDoesNotDependOnTheThreadCount )
{
	SparseMatrix A = GridConnectionLaplacian3D( 12 , 2 );
	for( int k : { 100 , 1700 , 3000 } ) A.coeffRef( k , k ) = -5.;
	std::string first;
	for( unsigned int threads : { 1u , 3u , 8u } )
	{
		ThreadPoolCount count( threads );
		SparseCholesky cholesky;
		cholesky.setTileSize( 16 );
		EXPECT_FALSE( cholesky.compute( A ) );
		EXPECT_EQ( cholesky.info() , Eigen::NumericalIssue );
		if( threads==1 ) first = cholesky.message();
		else EXPECT_EQ( cholesky.message() , first ) << threads << " threads";
	}
	EXPECT_NE( first.find( "not positive definite (pivot " ) , std::string::npos ) << first;
}

// The memory the numeric factorisation will add is known from the analysis: the factor's values, the permuted copy
// of A's lower triangle and the threads' workspaces, against the heap's growth measured while it runs.
TEST( SparseCholesky , FactorMemoryNeedComesFromTheAnalysis )
{
	SparseMatrix A = GridConnectionLaplacian( 60 , 1 );	// 7200 unknowns
	std::vector< int > blocks = BlockNestedDissection( A );
	ThreadPoolCount count( 2 );
	SparseCholesky cholesky;
	EXPECT_EQ( cholesky.factorMemoryNeed() , 0. );
	ASSERT_TRUE( cholesky.analyzePattern( A , &blocks ) );
	const double need = cholesky.factorMemoryNeed();
	EXPECT_GE( need , sizeof( double ) * cholesky.factorNonZeros() );
#if defined( __SANITIZE_ADDRESS__ ) || defined( __SANITIZE_THREAD__ )
	GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap figures to measure the growth with";
#endif
	const double before = HeapInUse();
	ASSERT_TRUE( cholesky.factorize( A ) );
	// What stays is the factor's values; the copy of A and the workspaces come on top while it runs.
	const double kept = HeapInUse() - before;
	EXPECT_GT( kept , sizeof( double ) * cholesky.factorNonZeros() );
	EXPECT_GE( need , kept );
	EXPECT_LE( need , 3.0 * kept ) << "need " << need << " kept " << kept;
}

// The pivots are the squared diagonal of L in the original numbering: each is the dense factor's of the permuted
// matrix at its unknown, so their product is det A, each lies in ( 0 , A_ii ], and the last eliminated one is
// 1 / ( A^{-1} )_ii.
TEST( SparseCholesky , PivotsAreTheFactorsSquaredDiagonalInTheOriginalNumbering )
{
	for( const SparseMatrix &A : { RandomBlockSPD( 3 , 1. , 7 ) , RandomBlockSPD( 60 , 0.1 , 5 ) , GridConnectionLaplacian( 12 , 2 ) } )
	{
		SCOPED_TRACE( A.rows() );
		SparseCholesky cholesky;
		ASSERT_TRUE( cholesky.compute( A ) ) << cholesky.message();
		const std::vector< double > pivots = cholesky.pivots();
		ASSERT_EQ( static_cast< Eigen::Index >( pivots.size() ) , A.rows() );
		const std::vector< int64_t > order = cholesky.permutation();
		Eigen::MatrixXd dense = Eigen::MatrixXd( A ).selfadjointView< Eigen::Lower >();
		Eigen::MatrixXd permuted( A.rows() , A.cols() );
		for( Eigen::Index i=0 ; i<A.rows() ; i++ ) for( Eigen::Index j=0 ; j<A.cols() ; j++ ) permuted( i , j ) = dense( order[i] , order[j] );
		const Eigen::MatrixXd L = permuted.llt().matrixL();
		for( Eigen::Index k=0 ; k<A.rows() ; k++ )
		{
			const double expected = L( k , k ) * L( k , k );
			EXPECT_NEAR( pivots[ order[k] ] , expected , 1e-12 * expected ) << k;
			EXPECT_GT( pivots[ order[k] ] , 0. );
			EXPECT_LE( pivots[ order[k] ] , dense( order[k] , order[k] ) * ( 1 + 1e-12 ) );
		}
		const Eigen::Index last = order.back();
		EXPECT_NEAR( pivots[ last ] , 1. / dense.inverse()( last , last ) , 1e-10 * pivots[ last ] );
	}
	SparseCholesky unfactored;
	EXPECT_THROW( unfactored.pivots() , Exception );
}

namespace
{
	/// The solve as one sweep over the supernodes, each subtracting its products from the rows below it as soon as
	/// it is solved, then back up: the order of operations the solve keeps, whatever its threads.
	Eigen::VectorXd SweepSolve( const SupernodalStructure &S , const double *values , const Eigen::VectorXd &b )
	{
		const DenseKernels &kernels = Kernels();
		const int64_t nsuper = static_cast< int64_t >( S.super.size() ) - 1;
		Eigen::VectorXd y( S.n ) , x( S.n );
		for( int64_t k=0 ; k<S.n ; k++ ) y[k] = b[ S.permutation[k] ];
		std::vector< double > below( static_cast< size_t >( S.n ) );
		for( int64_t s=0 ; s<nsuper ; s++ )
		{
			const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s];
			kernels.forward( columns , rows-columns , values + S.px[s] , rows , y.data() + S.super[s] , below.data() );
			for( int64_t q=columns ; q<rows ; q++ ) y[ S.rows[ S.pi[s]+q ] ] -= below[ q-columns ];
		}
		for( int64_t s=nsuper-1 ; s>=0 ; s-- )
		{
			const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s];
			for( int64_t q=columns ; q<rows ; q++ ) below[ q-columns ] = y[ S.rows[ S.pi[s]+q ] ];
			kernels.backward( columns , rows-columns , values + S.px[s] , rows , y.data() + S.super[s] , below.data() );
		}
		for( int64_t k=0 ; k<S.n ; k++ ) x[ S.permutation[k] ] = y[k];
		return x;
	}
}

// One factor solved on any number of threads gives the sweep's bits; and the dense solution to rounding.
TEST( SparseCholesky , ParallelSolveGivesTheSweepsBitsOnEveryThreadCount )
{
	const unsigned int all = std::max( 1u , ThreadPool::HardwareThreads() );
	for( const Shape &shape : SupernodeShapes() )
	{
		SCOPED_TRACE( shape.name );
		const SymbolicFactor symbolic = AnalyseSymbolic( shape.A , ExpandBlockPermutation( BlockNestedDissection( shape.A ) ) );
		SupernodalFactor factor( symbolic.structure );
		ASSERT_TRUE( factor.factorize( shape.A , 4 ) ) << factor.message();
		for( unsigned int seed : { 1u , 2u } )
		{
			const Eigen::VectorXd b = RandomVector( shape.A.rows() , seed );
			const Eigen::VectorXd reference = SweepSolve( symbolic.structure , factor.values() , b );
			for( unsigned int threads : { 1u , 2u , 3u , 8u , all } )
			{
				const Eigen::VectorXd x = factor.solve( b , threads );
				ASSERT_EQ( x.size() , b.size() );
				EXPECT_EQ( std::memcmp( x.data() , reference.data() , sizeof( double )*x.size() ) , 0 ) << threads << " threads";
			}
			if( shape.A.rows()<=1000 ){ EXPECT_LT( DistanceFromDense( shape.A , b , reference ) , 1e-11 ); }
			else{ EXPECT_LT( ( shape.A*reference - b ).norm() , 1e-14 * shape.A.norm() * reference.norm() ); }
		}
	}
}
