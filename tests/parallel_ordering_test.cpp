#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "tests/mesh_fixtures.h"
#include "util/ThreadPool.h"
#include "vectorfield/MetisCalls.h"
#include "vectorfield/ParallelOrdering.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SparseCholesky.h"

using namespace Tolvane;
using namespace TestSupport;

namespace
{
	/// The graph FitVF orders: every hundredth vertex constrained, the rest joined when they share a triangle.
	FreeVertexGraph MeshGraph( const MeshData &mesh )
	{
		std::vector< char > constrained( mesh.size() , 0 );
		for( size_t i=0 ; i<mesh.size() ; i+=100 ) constrained[i] = 1;
		return BuildFreeVertexGraph( mesh.triangles , NumberFreeVertices( constrained ) );
	}

	bool IsPermutation( const std::vector< int > &p , size_t n )
	{
		if( p.size()!=n ) return false;
		std::vector< char > seen( n , 0 );
		for( int i : p ) if( i<0 || static_cast< size_t >( i )>=n || seen[i]++ ) return false;
		return true;
	}

	/// Orders with the given thread count of the calling thread.
	std::vector< int > Order( const FreeVertexGraph &graph , const ParallelOrderingOptions &options , unsigned int threads )
	{
		const unsigned int saved = ThreadPool::NumThreads;
		ThreadPool::NumThreads = threads;
		std::vector< int > order = ParallelNestedDissection( graph.start , graph.neighbours , options );
		ThreadPool::NumThreads = saved;
		return order;
	}

	/// Small parts, so a graph of a few thousand nodes takes the parallel path with 16 parts.
	ParallelOrderingOptions SmallParts( void )
	{
		ParallelOrderingOptions options;
		options.partNodes = 100;
		options.maxLevels = 4;
		return options;
	}

	struct Fill { double nonZeros , flops; };
	Fill Analyse( const FreeVertexGraph &graph , const std::vector< int > &order )
	{
		SparseCholesky cholesky;
		EXPECT_TRUE( cholesky.analyzePattern( LowerPattern( graph ) , &order ) ) << cholesky.message();
		return Fill{ cholesky.factorNonZeros() , cholesky.factorFlops() };
	}
}

// METIS calls on lanes, many at once, each give what the process's METIS gives alone; the host's rand() sequence
// goes on as if they had not run.
TEST( MetisLane , ConcurrentCallsGiveTheLoneResultAndLeaveTheHostsRandAlone )
{
	const FreeVertexGraph graphs[] = { MeshGraph( Icosphere( 4 ) ) , MeshGraph( FlatGrid( 60 , 1. , 0.3 ) ) };
	std::vector< int > alone[2];
	for( int g=0 ; g<2 ; g++ ) alone[g] = NestedDissection( graphs[g].start , graphs[g].neighbours );

	auto laneOrder = []( const FreeVertexGraph &graph )
	{
		const size_t n = graph.start.size()-1;
		std::vector< idx_t > xadj( graph.start.begin() , graph.start.end() ) , adjncy( graph.neighbours.begin() , graph.neighbours.end() ) , perm( n ) , inverse( n );
		idx_t nodes = static_cast< idx_t >( n ) , options[ METIS_NOPTIONS ];
		METIS_SetDefaultOptions( options );
		options[ METIS_OPTION_NUMBERING ] = 0;
		MetisLane lane;
		EXPECT_EQ( lane.nodeND( &nodes , xadj.data() , adjncy.data() , nullptr , options , perm.data() , inverse.data() ) , METIS_OK );
		EXPECT_EQ( lane.isCopy() , MetisCopy::Built() ) << MetisLane::Route();
		return std::vector< int >( perm.begin() , perm.end() );
	};

	srand( 12345 );
	std::vector< int > expected( 20 ) , drawn;
	for( int &x : expected ) x = rand();
	srand( 12345 );
	for( int i=0 ; i<10 ; i++ ) drawn.push_back( rand() );

	const unsigned int threads = 12;
	std::vector< std::vector< int > > results( threads );
	std::vector< std::thread > workers;
	for( unsigned int t=0 ; t<threads ; t++ ) workers.emplace_back( [&,t]( void ){ for( int run=0 ; run<2 ; run++ ) results[t] = laneOrder( graphs[t%2] ); } );
	for( std::thread &worker : workers ) worker.join();
	for( unsigned int t=0 ; t<threads ; t++ ) EXPECT_EQ( results[t] , alone[t%2] ) << "thread " << t;

	for( int i=0 ; i<10 ; i++ ) drawn.push_back( rand() );
	// The process's METIS (a build without the copy) reseeds the host's rand(), so only the copy keeps it.
	if( MetisCopy::Built() ){ EXPECT_EQ( drawn , expected ); }
}

namespace
{
	/// Mappings of files whose name holds `part` in this process.
	size_t MappedFiles( const std::string &part )
	{
		std::ifstream maps( "/proc/self/maps" );
		size_t count = 0;
		for( std::string line ; std::getline( maps , line ) ; ) if( line.find( part )!=std::string::npos ) count++;
		return count;
	}

	std::string ProcessMetis( void )
	{
		Dl_info info;
		return dladdr( reinterpret_cast< void * >( &METIS_NodeND ) , &info ) && info.dli_fname ? info.dli_fname : "";
	}

	struct TemporaryFolder
	{
		std::string path;
		TemporaryFolder( void ){ char name[] = "/tmp/tanfield-metis-XXXXXX" ; path = mkdtemp( name ); }
		~TemporaryFolder( void ){ std::system( ( "rm -rf '" + path + "'" ).c_str() ); }
		void write( const std::string &name , const std::string &text ) const { std::ofstream( path + "/" + name ) << text; }
	};
}

// Files are compared by device and inode, so another path to the same library is the same library.
TEST( MetisCopy , SameFileByDeviceAndInode )
{
	const TemporaryFolder folder;
	folder.write( "a" , "same bytes" );
	folder.write( "b" , "same bytes" );
	ASSERT_EQ( symlink( ( folder.path + "/a" ).c_str() , ( folder.path + "/symlink" ).c_str() ) , 0 );
	ASSERT_EQ( link( ( folder.path + "/a" ).c_str() , ( folder.path + "/hardlink" ).c_str() ) , 0 );
	struct Case { std::string first , second ; bool same; };
	const std::string a = folder.path + "/a";
	const Case cases[] =
	{
		{ a , a , true } ,
		{ a , folder.path + "/symlink" , true } ,
		{ a , folder.path + "/hardlink" , true } ,
		{ a , folder.path + "/../" + folder.path.substr( 5 ) + "/a" , true } ,
		{ a , folder.path + "/b" , false } ,	// equal bytes, another file
		{ a , folder.path + "/missing" , false } ,
		{ folder.path + "/missing" , folder.path + "/missing" , false } ,
		{ a , "" , false } ,
	};
	for( const Case &c : cases ) EXPECT_EQ( SameFile( c.first , c.second ) , c.same ) << c.first << " against " << c.second;
}

// A copy whose libmetis is not the file named is refused with the reason, and unloaded again: no second C library
// or libmetis stays mapped. A copy reached through another path to the process's libmetis is taken.
TEST( MetisCopy , RefusedCopyIsUnloadedAndAnotherPathToTheSameLibraryIsTaken )
{
	const std::string processMetis = ProcessMetis();
	ASSERT_FALSE( processMetis.empty() );
	(void)MetisLane::CopyInUse();	// the process's copy, if any, is loaded before the counts
	const TemporaryFolder folder;
	folder.write( "other" , "not a library" );
	struct Case { std::string library , refusal; };
	const Case cases[] =
	{
		{ folder.path + "/other" , "is not the process's (" + folder.path + "/other)" } ,
		{ folder.path + "/missing" , "is not the process's (" + folder.path + "/missing)" } ,
		{ "" , "a static METIS" } ,
	};
	for( const Case &c : cases )
	{
		const size_t libraries = MappedFiles( "libc.so" ) , metis = MappedFiles( "libmetis" );
		{
			const MetisCopy copy( c.library );
			EXPECT_FALSE( copy.usable() ) << c.library;
			EXPECT_NE( copy.refusal().find( MetisCopy::Built() ? c.refusal : "this build has no private copy" ) , std::string::npos ) << copy.refusal();
			EXPECT_EQ( MappedFiles( "libc.so" ) , libraries ) << c.library << ": a refused copy's C library stays mapped";
			EXPECT_EQ( MappedFiles( "libmetis" ) , metis ) << c.library << ": a refused copy's libmetis stays mapped";
		}
	}

	ASSERT_EQ( symlink( processMetis.c_str() , ( folder.path + "/libmetis-alias.so" ).c_str() ) , 0 );
	const MetisCopy aliased( folder.path + "/libmetis-alias.so" );
	EXPECT_EQ( aliased.usable() , MetisCopy::Built() ) << aliased.refusal();
	EXPECT_EQ( MetisLane::CopyInUse() , MetisCopy::Built() ) << MetisLane::Route();
	const std::string route = MetisLane::Route();
	EXPECT_EQ( route.rfind( MetisCopy::Built() ? "concurrent, on the library's private copy of METIS (" : "one at a time, on the process's METIS: " , 0 ) , 0u ) << route;
}

TEST( ParallelOrdering , SeparatorLevelsFollowTheGraphSize )
{
	ParallelOrderingOptions options;
	options.partNodes = 1000;
	options.maxLevels = 3;
	const std::pair< size_t , unsigned int > cases[] = { { 0 , 0 } , { 1999 , 0 } , { 2000 , 1 } , { 3999 , 1 } , { 4000 , 2 } , { 8000 , 3 } , { 1000000 , 3 } };
	for( const auto &c : cases ) EXPECT_EQ( options.separatorLevels( c.first ) , c.second ) << c.first << " nodes";
}

// The parts are ordered concurrently, but the permutation depends on the graph alone.
TEST( ParallelOrdering , SamePermutationForAnyThreadCountAndRun )
{
	const FreeVertexGraph graph = MeshGraph( Icosphere( 4 ) );
	const size_t n = graph.start.size()-1;
	const ParallelOrderingOptions options = SmallParts();
	ASSERT_EQ( options.separatorLevels( n ) , 4u );
	const std::vector< int > reference = Order( graph , options , 1 );
	ASSERT_TRUE( IsPermutation( reference , n ) );
	EXPECT_NE( reference , NestedDissection( graph.start , graph.neighbours ) ) << "the parallel path was not taken";
	for( unsigned int threads : { 1u , 2u , 8u , std::max( 1u , ThreadPool::HardwareThreads() ) } ) for( int run=0 ; run<3 ; run++ )
		EXPECT_EQ( Order( graph , options , threads ) , reference ) << threads << " threads, run " << run;
}

// The fallback (every METIS call on the process's METIS, one at a time; a build or process without the private
// copy) gives the copy's permutation for any thread count, on the parallel path and on the single call.
TEST( ParallelOrdering , FallbackGivesTheSamePermutation )
{
	struct Case { const char *name ; FreeVertexGraph graph ; ParallelOrderingOptions options; };
	ParallelOrderingOptions whole;
	const Case cases[] =
	{
		{ "icosphere 4, 16 parts" , MeshGraph( Icosphere( 4 ) ) , SmallParts() } ,
		{ "jittered grid, 16 parts" , MeshGraph( FlatGrid( 60 , 1. , 0.3 ) ) , SmallParts() } ,
		{ "icosphere 4, one call" , MeshGraph( Icosphere( 4 ) ) , whole } ,
	};
	for( const Case &c : cases )
	{
		const std::vector< int > reference = Order( c.graph , c.options , 4 );
		ParallelOrderingOptions fallback = c.options;
		fallback.privateCopy = false;
		for( unsigned int threads : { 1u , 3u , 8u } ) EXPECT_EQ( Order( c.graph , fallback , threads ) , reference ) << c.name << ", " << threads << " threads";
	}
}

// Two orderings on two threads at once (two solves of a library user) do not disturb each other.
TEST( ParallelOrdering , ConcurrentOrderingsGiveTheSequentialResults )
{
	const FreeVertexGraph a = MeshGraph( Icosphere( 4 ) ) , b = MeshGraph( FlatGrid( 60 , 1. , 0.3 ) );
	const ParallelOrderingOptions options = SmallParts();
	const std::vector< int > aAlone = Order( a , options , 4 ) , bAlone = Order( b , options , 4 );
	const std::vector< int > aWhole = NestedDissection( a.start , a.neighbours ) , bWhole = NestedDissection( b.start , b.neighbours );
	for( int run=0 ; run<3 ; run++ )
	{
		std::vector< int > aTogether , bTogether , aWholeTogether , bWholeTogether;
		std::thread first( [&]( void ){ aTogether = Order( a , options , 4 ) ; aWholeTogether = NestedDissection( a.start , a.neighbours ); } );
		std::thread second( [&]( void ){ bWholeTogether = NestedDissection( b.start , b.neighbours ) ; bTogether = Order( b , options , 4 ); } );
		first.join() , second.join();
		EXPECT_EQ( aTogether , aAlone ) << "run " << run;
		EXPECT_EQ( bTogether , bAlone ) << "run " << run;
		EXPECT_EQ( aWholeTogether , aWhole ) << "run " << run;
		EXPECT_EQ( bWholeTogether , bWhole ) << "run " << run;
	}
}

// Below twice the part size the ordering is the single METIS_NodeND call.
TEST( ParallelOrdering , SmallGraphIsOrderedByOneNodeNDCall )
{
	const FreeVertexGraph graph = MeshGraph( Icosphere( 4 ) );
	EXPECT_EQ( ParallelNestedDissection( graph.start , graph.neighbours ) , NestedDissection( graph.start , graph.neighbours ) );
}

TEST( ParallelOrdering , GraphsWithoutEdgesOrIntoComponentsArePermuted )
{
	// No nodes; nodes without edges; two grids side by side with no edge between them.
	EXPECT_TRUE( ParallelNestedDissection( std::vector< int64_t >() , std::vector< int >() , SmallParts() ).empty() );
	EXPECT_TRUE( ParallelNestedDissection( std::vector< int64_t >{ 0 } , std::vector< int >() , SmallParts() ).empty() );
	const std::vector< int > lone = ParallelNestedDissection( std::vector< int64_t >( 1001 , 0 ) , std::vector< int >() , SmallParts() );
	EXPECT_TRUE( IsPermutation( lone , 1000 ) );

	const FreeVertexGraph grid = MeshGraph( FlatGrid( 30 ) );
	const int64_t n = static_cast< int64_t >( grid.start.size() ) - 1 , entries = grid.start.back();
	std::vector< int64_t > start( grid.start );
	std::vector< int > adjacency( grid.neighbours );
	for( int64_t i=1 ; i<=n ; i++ ) start.push_back( entries + grid.start[i] );
	for( int j : grid.neighbours ) adjacency.push_back( j + static_cast< int >( n ) );
	for( unsigned int threads : { 1u , 8u } ) EXPECT_TRUE( IsPermutation( Order( FreeVertexGraph{ start , adjacency , {} } , SmallParts() , threads ) , 2*n ) );
}

// The factor's fill (nnz(L) and flops of the symbolic analysis, for both unknowns of each vertex) against METIS_NodeND on
// the whole graph: within 1% with the tool's defaults on mesh graphs large enough for separator levels, within the
// bound given where small parts (many levels on a small graph) cost fill. On both kinds of lanes (same permutation).
TEST( ParallelOrdering , FillWithinOnePercentOfNodeND )
{
	ParallelOrderingOptions defaults , manyParts = SmallParts();
	manyParts.partNodes = 1000;
	struct Case { const char *name ; MeshData mesh ; ParallelOrderingOptions options ; unsigned int levels ; double bound; };
	const Case cases[] =
	{
		{ "icosphere 7, defaults" , Icosphere( 7 ) , defaults , 2 , 0.01 } ,
		{ "jittered grid, defaults" , FlatGrid( 410 , 1. , 0.3 ) , defaults , 2 , 0.01 } ,
		{ "curved patch, defaults" , CurvedPatch( 300 ) , defaults , 1 , 0.01 } ,
		{ "icosphere 6, 16 parts" , Icosphere( 6 ) , manyParts , 4 , 0.03 } ,
	};
	for( const Case &c : cases )
	{
		const FreeVertexGraph graph = MeshGraph( c.mesh );
		const size_t n = graph.start.size()-1;
		ASSERT_EQ( c.options.separatorLevels( n ) , c.levels ) << c.name;
		const Fill whole = Analyse( graph , NestedDissection( graph.start , graph.neighbours ) );
		const std::vector< int > order = Order( graph , c.options , 4 );
		ASSERT_TRUE( IsPermutation( order , n ) ) << c.name;
		const Fill parallel = Analyse( graph , order );
		EXPECT_LE( parallel.nonZeros , ( 1+c.bound ) * whole.nonZeros ) << c.name << ": " << parallel.nonZeros << " against " << whole.nonZeros;
		EXPECT_LE( parallel.flops , ( 1+c.bound ) * whole.flops ) << c.name << ": " << parallel.flops << " against " << whole.flops;
	}
}

namespace
{
	int TerminateSignals = 0;
	void CountTerminate( int ){ TerminateSignals++; }
}

// METIS installs its own SIGABRT and SIGTERM handlers during each call; overlapping calls must leave the host's in place.
TEST( ParallelOrdering , SignalHandlersAreThoseOfTheHostAfterwards )
{
	struct sigaction mine = {} , before = {} , after = {};
	mine.sa_handler = CountTerminate;
	sigemptyset( &mine.sa_mask );
	ASSERT_EQ( sigaction( SIGTERM , &mine , &before ) , 0 );
	const FreeVertexGraph graph = MeshGraph( Icosphere( 4 ) );
	for( int run=0 ; run<5 ; run++ ) Order( graph , SmallParts() , 8 );
	ASSERT_EQ( sigaction( SIGTERM , &before , &after ) , 0 );
	EXPECT_EQ( after.sa_handler , &CountTerminate );
	struct sigaction abortAction = {};
	sigaction( SIGABRT , nullptr , &abortAction );
	EXPECT_EQ( abortAction.sa_handler , SIG_DFL );
}

