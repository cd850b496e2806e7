// Orderings of the tool's free-vertex graph: METIS_NodeND on the whole graph (NestedDissection) against the
// parallel nested dissection (ParallelNestedDissection), with the fill CHOLMOD's analysis reports for each.
//
//   tanfield_ordering_bench [--threads 1,15] [--repeat 3] [--part-nodes N] [--max-levels L] [--tries T]
//                           [--tried-levels L] [--serial]
//                           MESH.ply CONSTRAINTS.txt [MESH.ply CONSTRAINTS.txt ...]
//
// The graph is the one FitVF orders: the vertices not named in the constraint file, joined when a triangle
// holds both. Times are medians of --repeat runs (ordering alone). nnz(L) and flops come from
// SparseCholesky::analyzePattern on the block pattern with the ordering given. --serial keeps the METIS calls
// one at a time, as the library does when the executable does not give each thread its own rand() state;
// tanfield_ordering_bench_fallback is the same program without the per-thread rand(), so it takes that path
// whatever the options.
// The permutation of every parallel run is compared with the first one (thread counts and repeats).
// Prints one markdown row per mesh.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/ReadMesh.h"
#include "util/Constraints.h"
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
	std::vector< std::string > files;
	for( int i=1 ; i<argc ; i++ )
	{
		if( !std::strcmp( argv[i] , "--threads" ) && i+1<argc ) threads = ParseList( argv[++i] );
		else if( !std::strcmp( argv[i] , "--repeat" ) && i+1<argc ) repeat = std::max( 1 , std::atoi( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--part-nodes" ) && i+1<argc ) options.partNodes = std::stoul( argv[++i] );
		else if( !std::strcmp( argv[i] , "--max-levels" ) && i+1<argc ) options.maxLevels = static_cast< unsigned int >( std::stoul( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--tries" ) && i+1<argc ) options.separatorTries = std::atoi( argv[++i] );
		else if( !std::strcmp( argv[i] , "--tried-levels" ) && i+1<argc ) options.triedLevels = static_cast< unsigned int >( std::stoul( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--serial" ) ) options.allowOverlap = false;
		else files.push_back( argv[i] );
	}
	if( files.empty() || files.size()%2 )
	{
		std::cerr << "usage: " << argv[0] << " [--threads 1,15] [--repeat 3] [--part-nodes N] [--max-levels L] [--tries T] [--tried-levels L] [--serial] MESH.ply CONSTRAINTS.txt ..." << std::endl;
		return 1;
	}

	std::cout << "METIS calls overlap: " << ( options.allowOverlap && MetisCallsMayOverlap() ? "yes" : "no" ) << std::endl << std::endl;
	std::cout << "| mesh | free vertices | levels | METIS_NodeND (s) | nnz(L) | GFlop |";
	for( unsigned int t : threads ) std::cout << " parallel, " << t << " thread" << ( t==1 ? "" : "s" ) << " (s) |";
	std::cout << " nnz(L) | GFlop | nnz(L) change | flops change | same permutation | permutation hash |" << std::endl;
	std::cout << "|---|---:|---:|---:|---:|---:|";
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

		std::vector< double > serialTimes;
		std::vector< int > serialOrder;
		for( unsigned int r=0 ; r<repeat ; r++ )
		{
			Timer timer;
			serialOrder = NestedDissection( graph.start , graph.neighbours );
			serialTimes.push_back( timer.elapsed() );
		}
		const Fill serialFill = Analyse( pattern , serialOrder );

		std::vector< double > parallelTimes;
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
				std::vector< int > order = ParallelNestedDissection( graph.start , graph.neighbours , options );
				times.push_back( timer.elapsed() );
				if( first.empty() ) first = std::move( order );
				else if( order!=first ) same = false;
			}
			parallelTimes.push_back( Median( times ) );
		}
		ThreadPool::NumThreads = saved;
		const Fill parallelFill = Analyse( pattern , first );

		std::string name = files[f];
		if( name.find_last_of( '/' )!=std::string::npos ) name = name.substr( name.find_last_of( '/' )+1 );
		std::cout << "| " << name << " | " << free.size() << " | " << options.separatorLevels( free.size() ) << " | " << Seconds( Median( serialTimes ) ) << " | " << Millions( serialFill.nonZeros ) << " | " << Giga( serialFill.flops ) << " |";
		for( double t : parallelTimes ) std::cout << " " << Seconds( t ) << " |";
		std::cout << " " << Millions( parallelFill.nonZeros ) << " | " << Giga( parallelFill.flops ) << " | " << Percent( parallelFill.nonZeros/serialFill.nonZeros - 1. ) << " | " << Percent( parallelFill.flops/serialFill.flops - 1. ) << " | " << ( same ? "yes" : "NO" ) << " | " << Hash( first ) << " |" << std::endl;
	}
	return 0;
}
