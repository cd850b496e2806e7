/*
 * Checks the directly assembled reduced linear system for the free vertices against an independent
 * reference and against itself. Small meshes with seeded fixed vectors go through the free
 * numbering, the neighbour graph, the tangent frames and the assembly; a second path multiplies
 * sparse matrices, and the two results are compared within rounding. Further tests demand
 * identical bytes across thread counts and from the replayed right-hand side. The graph and the
 * sparsity pattern are also compared with sets and lists built by hand. The numbering must come
 * first, since the graph, frames and assembly all take it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "vectorfield/ReducedSystem.h"
#include "mesh_fixtures.h"

using namespace Tolvane;
using namespace TestSupport;

namespace
{
	typedef Eigen::SparseMatrix< double > SparseMatrix;
	// Indexed by the energy number, so only 0 to 2 may be looked up here.
	const char *EnergyName[] = { "Connection" , "Hodge" , "Killing" };
	const unsigned int Rules[] = { 1 , 3 , 6 , 12 , 24 , 32 };

	struct Case
	{
		std::string name;
		MeshData mesh;
		std::vector< uint64_t > constrained;	// may repeat; x is a seeded vector per entry, the last one wins
	};

	/// Small meshes: an open patch with a fully constrained triangle and a boundary vertex, a closed sphere, and the fan.
	std::vector< Case > Cases( void )
	{
		std::vector< Case > cases;
		// Vertex 12 appears twice, so six entries fix five vertices and the second draw for 12
		// must win.
		cases.push_back( { "patch" , CurvedPatch( 4 ) , { 0 , 1 , 6 , 12 , 24 , 12 } } );
		cases.push_back( { "sphere" , Icosphere( 2 ) , { 3 , 40 , 41 , 100 , 161 } } );
		cases.push_back( { "fan" , PoleFan( 90 ) , { 5 , 50 } } );
		return cases;
	}

	/// V vectors: a seeded tangent vector at each constrained vertex (the last draw for a repeated one), zero elsewhere.
	std::vector< Vec3 > FixedValues( const MeshData &mesh , const std::vector< uint64_t > &constrained )
	{
		// The fixed seed makes separate calls with the same list return the same vectors. Direct
		// and Products each call this on their own and rely on it.
		std::mt19937 generator{ 0 };
		std::uniform_real_distribution< double > uniform( -1. , 1. );
		std::vector< Vec3 > x( mesh.size() , Vec3( 0. , 0. , 0. ) );
		for( uint64_t a : constrained )
		{
			const Vec3 w( uniform( generator ) , uniform( generator ) , uniform( generator ) ) , &n = mesh.normals[a];
			// Removing the normal component leaves a tangent vector only if n has unit length.
			// With n = (0,0,1) and w = (0.5,-0.2,0.7) the result is (0.5,-0.2,0). Assigning rather
			// than adding is what lets a later duplicate replace an earlier one.
			x[a] = w - n * dot( n , w );
		}
		return x;
	}

	// One flag per vertex, nonzero where it is constrained. A repeated index sets the same flag
	// again, so duplicates do not change the number of free vertices.
	std::vector< char > Flags( size_t V , const std::vector< uint64_t > &constrained )
	{
		std::vector< char > flags( V , 0 );
		for( uint64_t a : constrained ) flags[a] = 1;
		return flags;
	}

	// A reduced system with two unknowns per free vertex. Direct fills only the lower triangle of
	// A while Products fills all of it, so the two matrices can't be compared entry by entry over
	// their full range.
	struct System
	{
		SparseMatrix A;
		Eigen::VectorXd b;
	};

	// Runs the assembly under test in its required order: flags to numbering, numbering to graph,
	// then frames and fixed values into the assembler.
	template< unsigned int N >
	System Direct( const MeshData &mesh , const std::vector< uint64_t > &constrained , unsigned int energy )
	{
		const FreeVertices free = NumberFreeVertices( Flags( mesh.size() , constrained ) );
		const FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , free );
		System system;
		AssembleReducedSystem< N >( mesh.view() , energy , free , graph , FreeTangentFrames( mesh.view() , free ) , FixedValues( mesh , constrained ) , system.A , system.b );
		return system;
	}

	/// The system as the written products: A = St Pt D P S and b = -St Pt D x, from the 81-triplet D and P.
	template< unsigned int N >
	System Products( const MeshData &mesh , const std::vector< uint64_t > &constrained , unsigned int energy )
	{
		const size_t V = mesh.size();
		const std::vector< char > fixed = Flags( V , constrained );
		std::vector< Eigen::Triplet< double , int > > triplets;
		int F = 0;
		// S picks out the free unknowns: free vertex i, the F-th one met, puts ones at (2i,2F) and
		// (2i+1,2F+1). If vertex 0 is fixed and 1 is free, the first entries are (2,0) and (3,1).
		// Counting F in vertex order matches NumberFreeVertices; another order would permute the
		// reference against the direct system.
		for( size_t i=0 ; i<V ; i++ ) if( !fixed[i] ) triplets.emplace_back( int( 2*i ) , 2*F , 1. ) , triplets.emplace_back( int( 2*i+1 ) , 2*F+1 , 1. ) , F++;
		SparseMatrix S( int( 2*V ) , 2*F );
		S.setFromTriplets( triplets.begin() , triplets.end() );
		const SparseMatrix P = mesh.view().tangentProlongation() , D = EnergyMatrix< N >( mesh.view() , energy );
		const SparseMatrix St = S.transpose() , Pt = P.transpose();
		const SparseMatrix StPtD = SparseMatrix( St * Pt ) * D;
		System system;
		system.A = SparseMatrix( StPtD * P ) * S;
		// The minus sign comes from moving the known part across: St Pt D ( P S y + x ) = 0 gives
		// A y = -St Pt D x. The fixed values are already 3D vectors, so P is not applied to them.
		system.b = -( StPtD * Flatten( FixedValues( mesh , constrained ) ) );
		return system;
	}

	template< unsigned int N >
	void ExpectAgreement( const Case &c , unsigned int energy )
	{
		SCOPED_TRACE( c.name + " " + EnergyName[energy] + " N=" + std::to_string( N ) );
		const System direct = Direct< N >( c.mesh , c.constrained , energy ) , reference = Products< N >( c.mesh , c.constrained , energy );
		// Sizes are asserted first because the loops below index both systems with the bounds of
		// the direct one.
		ASSERT_EQ( direct.A.rows() , reference.A.rows() );
		ASSERT_EQ( direct.A.cols() , reference.A.cols() );
		ASSERT_EQ( direct.b.size() , reference.b.size() );

		// Only the lower triangle is stored.
		for( int j=0 ; j<direct.A.outerSize() ; j++ ) for( SparseMatrix::InnerIterator it( direct.A , j ) ; it ; ++it ) ASSERT_GE( it.row() , it.col() );

		const Eigen::MatrixXd a( direct.A ) , r( reference.A );
		// Errors are measured against the largest entry, not entry by entry, because an entry that
		// nearly cancels has a large relative error from rounding alone. The positive scales also
		// show that the comparison isn't between two zero systems.
		const double scaleA = r.cwiseAbs().maxCoeff() , scaleB = reference.b.cwiseAbs().maxCoeff();
		ASSERT_GT( scaleA , 0 );
		ASSERT_GT( scaleB , 0 );
		double errorA = 0 , errorB = 0;
		// Rows start at the diagonal, since the upper triangle of a is zero while r holds the
		// symmetric values there.
		for( int j=0 ; j<a.cols() ; j++ ) for( int i=j ; i<a.rows() ; i++ ) errorA = std::max( errorA , std::fabs( a( i , j ) - r( i , j ) ) );
		for( int i=0 ; i<direct.b.size() ; i++ ) errorB = std::max( errorB , std::fabs( direct.b[i] - reference.b[i] ) );
		EXPECT_LE( errorA , 1e-12 * scaleA );
		EXPECT_LE( errorB , 1e-12 * scaleB );
	}

	template< unsigned int N >
	void ExpectAgreementForEveryEnergy( const std::vector< Case > &cases )
	{
		for( const Case &c : cases ) for( unsigned int energy : { 0u , 1u , 2u } ) ExpectAgreement< N >( c , energy );
	}

	// Compares structure and values by their bytes, so even 0. and -0. count as different. The
	// sizes are checked first to keep each memcmp within both buffers. The index and value arrays
	// are read as nonZeros() contiguous entries, which requires compressed matrices.
	bool SameBytes( const System &s , const System &t )
	{
		const SparseMatrix &A = s.A , &B = t.A;
		if( A.rows()!=B.rows() || A.cols()!=B.cols() || A.nonZeros()!=B.nonZeros() || s.b.size()!=t.b.size() ) return false;
		return std::memcmp( A.outerIndexPtr() , B.outerIndexPtr() , sizeof( int ) * ( A.outerSize()+1 ) )==0
			&& std::memcmp( A.innerIndexPtr() , B.innerIndexPtr() , sizeof( int ) * A.nonZeros() )==0
			&& std::memcmp( A.valuePtr() , B.valuePtr() , sizeof( double ) * A.nonZeros() )==0
			&& std::memcmp( s.b.data() , t.b.data() , sizeof( double ) * s.b.size() )==0;
	}
}

// The direct assembly is the written product chain, reorganised: the same system to rounding.
TEST( ReducedSystem , EqualsTheProductChainForEveryEnergyAndRule )
{
	const std::vector< Case > cases = Cases();
	ExpectAgreementForEveryEnergy<  1 >( cases );
	ExpectAgreementForEveryEnergy<  3 >( cases );
	ExpectAgreementForEveryEnergy<  6 >( cases );
	ExpectAgreementForEveryEnergy< 12 >( cases );
	ExpectAgreementForEveryEnergy< 24 >( cases );
	ExpectAgreementForEveryEnergy< 32 >( cases );
}

// Each entry receives its terms in the same order whatever the number of threads, the serial group included.
TEST( ReducedSystem , ByteIdenticalForAnyThreadCount )
{
	const MeshData sphere = Icosphere( 4 ) , fan = PoleFan( 300 );
	const std::vector< uint64_t > sphereConstraints = { 0 , 500 , 501 , 1200 , 2561 } , fanConstraints = { 7 , 150 };
	// The thread count is shared by the whole program, so it is put back after the loops for later
	// tests.
	const unsigned int saved = ThreadPool::NumThreads;
	for( unsigned int energy : { 0u , 1u , 2u } ) for( const auto &c : { std::make_pair( &sphere , &sphereConstraints ) , std::make_pair( &fan , &fanConstraints ) } )
	{
		ThreadPool::NumThreads = 1;
		const System one = Direct< 3 >( *c.first , *c.second , energy );
		for( unsigned int threads : { 2u , 8u } )
		{
			ThreadPool::NumThreads = threads;
			const System many = Direct< 3 >( *c.first , *c.second , energy );
			EXPECT_TRUE( SameBytes( one , many ) ) << EnergyName[energy] << " V=" << c.first->size() << " threads=" << threads;
		}
	}
	ThreadPool::NumThreads = saved;
}

// Free numbers follow vertex order; the graph joins exactly the free vertices that share a triangle.
TEST( FreeVertexGraph , JoinsExactlyTheFreeVerticesSharingATriangle )
{
	MeshData mesh = CurvedPatch( 5 );
	mesh.triangles.push_back( TriangleIndex( 3 , 3 , 20 ) );	// a repeated corner joins 3 and 20 once, never 3 to itself
	mesh.vertices.push_back( Vec3( 5. , 5. , 5. ) );			// a free vertex in no triangle
	mesh.normals.push_back( Vec3( 0. , 0. , 1. ) );
	const std::vector< uint64_t > constrained = { 0 , 7 , 8 , 13 , 35 };
	const std::vector< char > flags = Flags( mesh.size() , constrained );
	const FreeVertices free = NumberFreeVertices( flags );

	// Subtracting the list length works only because this constraint list has no duplicates.
	ASSERT_EQ( free.size() , mesh.size() - constrained.size() );
	for( size_t i=0 , f=0 ; i<mesh.size() ; i++ )
	{
		if( flags[i] ){ EXPECT_EQ( free.index[i] , -1 ) ; continue; }
		ASSERT_EQ( free.index[i] , int( f ) );
		EXPECT_EQ( free.vertex[f] , i );
		f++;
	}

	// Brute-force reference: both (f,g) and (g,f) are inserted for each pair of free corners, and
	// the set merges pairs met in several triangles.
	std::set< std::pair< int , int > > expected;
	for( const TriangleIndex &t : mesh.triangles ) for( int k=0 ; k<3 ; k++ ) for( int m=0 ; m<3 ; m++ )
	{
		const int f = free.index[ t[k] ] , g = free.index[ t[m] ];
		if( f>=0 && g>=0 && f!=g ) expected.insert( { f , g } );
	}

	const FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , free );
	ASSERT_EQ( graph.start.size() , free.size()+1 );
	ASSERT_EQ( graph.lowerStart.size() , free.size() );
	ASSERT_EQ( graph.start.back() , int64_t( graph.neighbours.size() ) );
	std::set< std::pair< int , int > > found;
	for( size_t f=0 ; f<free.size() ; f++ )
	{
		for( int64_t k=graph.start[f] ; k<graph.start[f+1] ; k++ )
		{
			// Strict increase also rules out duplicate neighbours, which the set of found pairs
			// would silently merge.
			if( k>graph.start[f] ){ EXPECT_LT( graph.neighbours[k-1] , graph.neighbours[k] ) << "list of " << f << " not strictly increasing"; }
			found.insert( { int( f ) , graph.neighbours[k] } );
		}
		// lowerStart splits each list at f.
		ASSERT_GE( graph.lowerStart[f] , graph.start[f] );
		ASSERT_LE( graph.lowerStart[f] , graph.start[f+1] );
		// For f = 4 with neighbours 1, 3, 6, 9, lowerStart must point at the 6; with no greater
		// neighbour it equals the end of the list.
		for( int64_t k=graph.start[f] ; k<graph.start[f+1] ; k++ ) EXPECT_EQ( k>=graph.lowerStart[f] , graph.neighbours[k]>int( f ) );
	}
	EXPECT_EQ( found , expected );
	// The vertex appended last has no triangle, yet it keeps a number and an empty list.
	const int isolated = free.index[ mesh.size()-1 ];
	EXPECT_EQ( graph.start[isolated+1] - graph.start[isolated] , 0 );
}

// Block column g: its diagonal block's lower half, then full 2 x 2 blocks of its greater neighbours, rows increasing.
TEST( FreeVertexGraph , LowerPatternHoldsTheLowerHalfOfEveryBlock )
{
	MeshData mesh = Icosphere( 1 );
	mesh.vertices.push_back( Vec3( 3. , 0. , 0. ) );
	mesh.normals.push_back( Vec3( 1. , 0. , 0. ) );
	const FreeVertices free = NumberFreeVertices( Flags( mesh.size() , { 2 , 30 , 31 } ) );
	const FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , free );
	const SparseMatrix A = LowerPattern( graph );
	ASSERT_EQ( A.rows() , int( 2*free.size() ) );
	ASSERT_EQ( A.cols() , int( 2*free.size() ) );
	ASSERT_TRUE( A.isCompressed() );

	for( int g=0 ; g<int( free.size() ) ; g++ )
	{
		// Column 2g+1 starts at its own diagonal, one row later than column 2g. For g = 1 with the
		// single greater neighbour 4, the even column holds rows 2, 3, 8, 9 and the odd one 3, 8,
		// 9.
		std::vector< int > even = { 2*g , 2*g+1 } , odd = { 2*g+1 };
		for( int64_t k=graph.lowerStart[g] ; k<graph.start[g+1] ; k++ )
			for( std::vector< int > *rows : { &even , &odd } ) rows->push_back( 2*graph.neighbours[k] ) , rows->push_back( 2*graph.neighbours[k]+1 );
		for( int c : { 2*g , 2*g+1 } )
		{
			std::vector< int > rows;
			// The iterator visits stored entries even when they are zero, so the pattern can be
			// read before any values are added.
			for( SparseMatrix::InnerIterator it( A , c ) ; it ; ++it ){ rows.push_back( int( it.row() ) ) ; EXPECT_EQ( it.value() , 0. ); }
			EXPECT_EQ( rows , c%2 ? odd : even ) << "column " << c;
		}
	}
}

// With all vertices constrained there are no unknowns, and the assembly must return 0 x 0 and
// length 0 instead of failing.
TEST( ReducedSystem , NoFreeVertexGivesAnEmptySystem )
{
	const MeshData mesh = Icosphere( 0 );
	std::vector< uint64_t > all;
	for( size_t a=0 ; a<mesh.size() ; a++ ) all.push_back( a );
	const System system = Direct< 3 >( mesh , all , 1 );
	EXPECT_EQ( system.A.rows() , 0 );
	EXPECT_EQ( system.A.cols() , 0 );
	EXPECT_EQ( system.b.size() , 0 );
}

// Energies 0 to 2 are valid, so 3 is the first number that must be refused.
TEST( ReducedSystem , UnknownEnergyThrows )
{
	const MeshData mesh = Icosphere( 0 );
	EXPECT_THROW( Direct< 3 >( mesh , { 0 } , 3 ) , Exception );
}

// The kept coupling gives the assembled b bit for bit, also for the serial group of a high-valence fan and for
// triangles with two constrained corners; and it is linear in the fixed values.
TEST( ReducedCoupling , ReplaysTheAssembledRightHandSideBitForBit )
{
	const MeshData sphere = Icosphere( 3 ) , fan = PoleFan( 300 );
	const std::vector< uint64_t > sphereConstraints = { 0 , 1 , 2 , 12 , 13 , 300 , 301 , 300 } , fanConstraints = { 0 , 7 , 8 , 150 };
	for( unsigned int energy : { 0u , 1u , 2u } ) for( const auto &c : { std::make_pair( &sphere , &sphereConstraints ) , std::make_pair( &fan , &fanConstraints ) } )
	{
		SCOPED_TRACE( std::string( EnergyName[energy] ) + " V=" + std::to_string( c.first->size() ) );
		const MeshData &mesh = *c.first;
		const FreeVertices free = NumberFreeVertices( Flags( mesh.size() , *c.second ) );
		const FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , free );
		const std::vector< Vec3 > x = FixedValues( mesh , *c.second );
		System system;
		ReducedCoupling coupling;
		AssembleReducedSystem< 3 >( mesh.view() , energy , free , graph , FreeTangentFrames( mesh.view() , free ) , x , system.A , system.b , &coupling );
		// An empty coupling would make the replay below meaningless, so this stops the test early.
		ASSERT_FALSE( coupling.terms.empty() );

		Eigen::VectorXd b = Eigen::VectorXd::Zero( system.b.size() );
		coupling.apply( x , b );
		EXPECT_EQ( std::memcmp( b.data() , system.b.data() , sizeof( double ) * b.size() ) , 0 );

		// Twice the fixed values give twice b (a power of two scales exactly).
		std::vector< Vec3 > twice = x;
		// Doubling changes only exponents, so products and partial sums double without new
		// rounding; a factor such as 3 would not allow the exact comparison.
		for( Vec3 &v : twice ) v *= 2.;
		Eigen::VectorXd b2 = Eigen::VectorXd::Zero( system.b.size() );
		coupling.apply( twice , b2 );
		EXPECT_TRUE( b2==2.*b );
	}
}
