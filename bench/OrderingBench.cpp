// Orderings of the tool's free-vertex graph, one row per route and mesh, with the fill the symbolic analysis reports:
//   METIS_NodeND     NestedDissection on the whole graph (METIS, serial)
//   Scotch           ScotchNestedDissection on the whole graph (serial)
//   parallel/METIS   ParallelNestedDissection (the tool's ordering: METIS calls on MetisLanes)
//   parallel/Scotch  the same with the parts ordered by Scotch concurrently (METIS separators)
//   parallel/serial  ParallelNestedDissection with every METIS call on the process's METIS, one at a time (the
//                    path of builds and processes without the private copy)
//
//   tanfield_ordering_bench [--threads 1,15] [--repeat 3] [--part-nodes N] [--max-levels L] [--tries T]
//                           [--tried-levels L] [--routes METIS_NodeND,parallel/METIS,...]
//                           MESH.ply CONSTRAINTS.txt [MESH.ply CONSTRAINTS.txt ...]
// METIS_NodeND always runs (the changes are against it); --routes picks the others (default: all).
//
// The graph is the one FitVF orders: the vertices not named in the constraint file, joined when a triangle
// holds both. Times are medians of --repeat runs (ordering alone), for each thread count of the calling
// thread. nnz(L) and flops come from SparseCholesky::analyzePattern on the block pattern with the ordering
// given; the changes are against METIS_NodeND. The permutation of every run of a route is compared with its
// first one (thread counts and repeats).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/ReadMesh.h"
#include "bench/ScotchOrdering.h"
#include "io/Constraints.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/MetisCalls.h"
#include "vectorfield/ParallelOrdering.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SparseCholesky.h"

using namespace Tolvane;

namespace
{
	struct Fill { double nonZeros = 0 , flops = 0; };

	Fill Analyse( const Eigen::SparseMatrix< double > &pattern , const std::vector< int > &order )
	{
		SparseCholesky cholesky;
		if( !cholesky.analyzePattern( pattern , &order ) ){ std::cerr << "analysis failed: " << cholesky.message() << std::endl ; std::exit( 1 ); }
		return Fill{ cholesky.factorNonZeros() , cholesky.factorFlops() };
	}

	double Median( std::vector< double > v )
	{
		std::sort( v.begin() , v.end() );
		return v.empty() ? 0. : v[ v.size()/2 ];
	}

	std::string Seconds( double s ){ char text[32] ; std::snprintf( text , sizeof( text ) , "%.2f" , s ) ; return text; }
	std::string Millions( double x ){ char text[32] ; std::snprintf( text , sizeof( text ) , "%.2fM" , x*1e-6 ) ; return text; }
	std::string Giga( double x ){ char text[32] ; std::snprintf( text , sizeof( text ) , "%.1f" , x*1e-9 ) ; return text; }
	/// FNV-1a of the permutation's bytes, to compare permutations across runs and programs.
	std::string Hash( const std::vector< int > &p )
	{
		uint64_t h = 1469598103934665603ULL;
		const unsigned char *bytes = reinterpret_cast< const unsigned char * >( p.data() );
		for( size_t i=0 ; i<p.size()*sizeof( int ) ; i++ ) h = ( h ^ bytes[i] ) * 1099511628211ULL;
		char text[32];
		std::snprintf( text , sizeof( text ) , "%016llx" , static_cast< unsigned long long >( h ) );
		return text;
	}

	std::string Percent( double x ){ char text[32] ; std::snprintf( text , sizeof( text ) , "%+.2f%%" , 100.*x ) ; return text; }

	std::vector< unsigned int > ParseList( const char *text )
	{
		std::vector< unsigned int > values;
		std::stringstream stream( text );
		std::string item;
		while( std::getline( stream , item , ',' ) ) values.push_back( static_cast< unsigned int >( std::stoul( item ) ) );
		return values;
	}
}

int main( int argc , char *argv[] )
{
	std::vector< unsigned int > threads = { 1 , ThreadPool::HardwareThreads() };
	unsigned int repeat = 3;
	ParallelOrderingOptions options;
	std::vector< std::string > files , chosen;
	for( int i=1 ; i<argc ; i++ )
	{
		if( !std::strcmp( argv[i] , "--threads" ) && i+1<argc ) threads = ParseList( argv[++i] );
		else if( !std::strcmp( argv[i] , "--repeat" ) && i+1<argc ) repeat = std::max( 1 , std::atoi( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--part-nodes" ) && i+1<argc ) options.partNodes = std::stoul( argv[++i] );
		else if( !std::strcmp( argv[i] , "--max-levels" ) && i+1<argc ) options.maxLevels = static_cast< unsigned int >( std::stoul( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--tries" ) && i+1<argc ) options.separatorTries = std::atoi( argv[++i] );
		else if( !std::strcmp( argv[i] , "--tried-levels" ) && i+1<argc ) options.triedLevels = static_cast< unsigned int >( std::stoul( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--routes" ) && i+1<argc )
		{
			std::stringstream stream( argv[++i] );
			for( std::string item ; std::getline( stream , item , ',' ) ; ) chosen.push_back( item );
		}
		else files.push_back( argv[i] );
	}
	if( files.empty() || files.size()%2 )
	{
		std::cerr << "usage: " << argv[0] << " [--threads 1,15] [--repeat 3] [--part-nodes N] [--max-levels L] [--tries T] [--tried-levels L] [--routes A,B] MESH.ply CONSTRAINTS.txt ..." << std::endl;
		return 1;
	}

	std::cout << "| mesh | free vertices | levels | route |";
	for( unsigned int t : threads ) std::cout << " " << t << " thread" << ( t==1 ? "" : "s" ) << " (s) |";
	std::cout << " nnz(L) | GFlop | nnz(L) change | flops change | same permutation | permutation hash |" << std::endl;
	std::cout << "|---|---:|---:|---|";
	for( size_t t=0 ; t<threads.size() ; t++ ) std::cout << "---:|";
	std::cout << "---:|---:|---:|---:|---|---|" << std::endl;

	for( size_t f=0 ; f<files.size() ; f+=2 )
	{
		std::vector< Point< double , 3 > > positions , normals;
		std::vector< TriangleIndex > triangles;
		int fileType;
		tanfield::detail::ReadPlyMesh( files[f] , positions , normals , triangles , fileType );
		std::vector< char > constrained( positions.size() , 0 );
		for( const Constraint &c : ReadConstraints( files[f+1] ) ) if( c.first<constrained.size() ) constrained[ c.first ] = 1;
		const FreeVertices free = NumberFreeVertices( constrained );
		const FreeVertexGraph graph = BuildFreeVertexGraph( triangles , free );
		const Eigen::SparseMatrix< double > pattern = LowerPattern( graph );
		std::string name = files[f];
		if( name.find_last_of( '/' )!=std::string::npos ) name = name.substr( name.find_last_of( '/' )+1 );

		ParallelOrderingOptions scotchParts = options;
		scotchParts.partOrderer = ScotchOrder;
		ParallelOrderingOptions serial = options;
		serial.privateCopy = false;
		const std::pair< const char * , std::function< std::vector< int >( void ) > > routes[] =
		{
			{ "METIS_NodeND" , [&]( void ){ return NestedDissection( graph.start , graph.neighbours ); } } ,
			{ "Scotch" , [&]( void ){ return ScotchNestedDissection( graph.start , graph.neighbours ); } } ,
			{ "parallel/METIS" , [&]( void ){ return ParallelNestedDissection( graph.start , graph.neighbours , options ); } } ,
			{ "parallel/Scotch" , [&]( void ){ return ParallelNestedDissection( graph.start , graph.neighbours , scotchParts ); } } ,
			{ "parallel/serial" , [&]( void ){ return ParallelNestedDissection( graph.start , graph.neighbours , serial ); } } ,
		};
		Fill reference;
		for( const auto &route : routes )
		{
			if( route.first!=routes[0].first && !chosen.empty() && std::find( chosen.begin() , chosen.end() , route.first )==chosen.end() ) continue;
			std::vector< double > medians;
			std::vector< int > first;
			bool same = true;
			const unsigned int saved = ThreadPool::NumThreads;
			for( unsigned int t : threads )
			{
				ThreadPool::NumThreads = t;
				std::vector< double > times;
				for( unsigned int r=0 ; r<repeat ; r++ )
				{
					Timer timer;
					std::vector< int > order = route.second();
					times.push_back( timer.elapsed() );
					if( first.empty() ) first = std::move( order );
					else if( order!=first ) same = false;
				}
				medians.push_back( Median( times ) );
			}
			ThreadPool::NumThreads = saved;
			const Fill fill = Analyse( pattern , first );
			if( route.first==routes[0].first ) reference = fill;
			std::cout << "| " << name << " | " << free.size() << " | " << options.separatorLevels( free.size() ) << " | " << route.first << " |";
			for( double t : medians ) std::cout << " " << Seconds( t ) << " |";
			std::cout << " " << Millions( fill.nonZeros ) << " | " << Giga( fill.flops ) << " | " << Percent( fill.nonZeros/reference.nonZeros - 1. ) << " | " << Percent( fill.flops/reference.flops - 1. ) << " | " << ( same ? "yes" : "NO" ) << " | " << Hash( first ) << " |" << std::endl;
		}
	}
	std::cout << std::endl << "METIS calls (MetisLane): " << MetisLane::Route() << std::endl;
	return 0;
}
