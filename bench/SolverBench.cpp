// Timing harness for the sparse Cholesky factorisation on a stand-in for the tool's system: two unknowns
// per free vertex, one 2 x 2 block per mesh edge (a weighted random rotation, as in a connection
// Laplacian) plus a small multiple of the identity, 1% of the vertices removed as constrained.
//
//   tanfield_solver_bench [--mesh icosphere|torus|noisy] [--levels FIRST LAST]
//                         [--orderings block,metis,amd] [--threads 1,4,15] [--lower] [--eigen]
//
// For each level and ordering: ordering time, analyse time (ordering included), nnz(L), factor flops,
// then per thread count: factor time and rate, solve time, the relative residual, and a hash of the solution's
// bytes (equal hashes across thread counts show bitwise reproducible results).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#ifdef TANFIELD_BENCH_CHOLMOD
#include <Eigen/CholmodSupport>
#endif
#include <Eigen/Sparse>

#include "bench/Meshes.h"
#include "util/Timer.h"
#include "util/ThreadPool.h"
#include "vectorfield/SparseCholesky.h"

using namespace Tolvane;

namespace
{
	// One generated system A x = b. vertices and edges count the whole mesh graph, constrained
	// vertices included, so A has fewer than 2 * vertices rows.
	struct StandIn
	{
		// Both triangles, or the lower one alone when built with lowerOnly. Neither form changes
		// b.
		Eigen::SparseMatrix< double > A;
		Eigen::VectorXd b;
		size_t vertices = 0 , edges = 0;
	};

	// Sorted neighbour lists of the mesh's vertex graph with the id of each (undirected) edge.
	void VertexGraph( const Bench::Mesh &mesh , std::vector< int64_t > &start , std::vector< unsigned int > &neighbours , std::vector< size_t > &edgeIds , size_t &edgeCount )
	{
		// A side shared by two triangles is pushed twice; sorting and unique leave one key per
		// undirected edge, and the key's position in the sorted list is the edge's id.
		std::vector< uint64_t > keys;
		keys.reserve( mesh.triangles.size()*3 );
		for( const TriangleIndex &t : mesh.triangles ) for( int k=0 ; k<3 ; k++ ) keys.push_back( Bench::EdgeKey( t[k] , t[(k+1)%3] ) );
		std::sort( keys.begin() , keys.end() );
		keys.erase( std::unique( keys.begin() , keys.end() ) , keys.end() );
		edgeCount = keys.size();
		size_t V = mesh.positions.size();
		start.assign( V+1 , 0 );
		// Degrees are counted one slot to the right, so the running sum below turns them into
		// offsets. Edges ( 0 , 1 ) and ( 0 , 2 ) on three vertices give 0 2 1 1, then 0 2 3 4.
		for( uint64_t k : keys ) start[ ( k>>32 )+1 ]++ , start[ ( k&0xffffffffu )+1 ]++;
		for( size_t i=0 ; i<V ; i++ ) start[i+1] += start[i];
		neighbours.resize( start[V] ) , edgeIds.resize( start[V] );
		// One write cursor per vertex, kept apart from start, which must still hold the offsets
		// when the lists are full.
		std::vector< int64_t > next( start.begin() , start.end()-1 );
		// Keys are sorted by ( smaller , larger ): each list receives its smaller neighbours first, in order, then the larger ones.
		for( size_t e=0 ; e<keys.size() ; e++ )
		{
			unsigned int a = static_cast< unsigned int >( keys[e]>>32 ) , b = static_cast< unsigned int >( keys[e]&0xffffffffu );
			neighbours[ next[b] ] = a , edgeIds[ next[b]++ ] = e;
		}
		for( size_t e=0 ; e<keys.size() ; e++ )
		{
			unsigned int a = static_cast< unsigned int >( keys[e]>>32 ) , b = static_cast< unsigned int >( keys[e]&0xffffffffu );
			neighbours[ next[a] ] = b , edgeIds[ next[a]++ ] = e;
		}
	}

	// Assembles the matrix column by column straight into compressed storage. This works because
	// the neighbour lists ascend and freeIndex grows with the vertex number, so rows within a
	// column arrive in increasing order, as insertBack requires.
	StandIn BuildStandIn( const Bench::Mesh &mesh , bool lowerOnly )
	{
		StandIn s;
		std::vector< int64_t > start;
		std::vector< unsigned int > neighbours;
		std::vector< size_t > edgeIds;
		VertexGraph( mesh , start , neighbours , edgeIds , s.edges );
		size_t V = s.vertices = mesh.positions.size();

		// The fixed seed and the order of draws (all edges, then b) make lowerOnly and the full
		// form describe the same system.
		std::mt19937 rng( 0 );
		std::uniform_real_distribution< double > unit( 0. , 1. );
		std::vector< double > weight( s.edges ) , angle( s.edges );
		for( size_t e=0 ; e<s.edges ; e++ ) weight[e] = 1. + 0.5*unit( rng ) , angle[e] = 2.*3.14159265358979323846*unit( rng );

		std::vector< char > constrained( V , 0 );
		// At least one vertex is asked for: V = 50 gives 50/100 = 0, raised to 1.
		for( unsigned int i : Bench::SampleVertices( V , std::max< size_t >( 1 , V/100 ) ) ) constrained[i] = 1;
		std::vector< int > freeIndex( V , -1 );
		int F = 0;
		// Free vertices are numbered without gaps in vertex order; constrained ones keep -1, which
		// must never reach a row or column index.
		for( size_t i=0 ; i<V ; i++ ) if( !constrained[i] ) freeIndex[i] = F++;

		// The edge terms alone form a sum of squares w |x_a - R x_b|^2, which is not negative; the
		// shift lifts every eigenvalue to at least 0.01, so a Cholesky factorisation exists.
		const double shift = 1e-2;
		s.A.resize( 2*F , 2*F );
		size_t estimate = 0;
		// An upper bound: four entries for the diagonal block and for each neighbour's block, as
		// if no neighbour were constrained or left out by lowerOnly. A vertex of degree 6 reserves
		// 4 * 7 = 28.
		for( size_t i=0 ; i<V ; i++ ) if( !constrained[i] ) estimate += 4*( start[i+1]-start[i]+1 );
		s.A.reserve( static_cast< Eigen::Index >( estimate ) );
		for( size_t i=0 ; i<V ; i++ ) if( !constrained[i] ) for( int sCol=0 ; sCol<2 ; sCol++ )
		{
			int column = 2*freeIndex[i] + sCol;
			s.A.startVec( column );
			double diagonal = shift;
			// Edges to constrained neighbours count here too, though their off-diagonal blocks are
			// dropped below: eliminating a fixed vertex removes its column but leaves its weight
			// on the diagonal.
			for( int64_t k=start[i] ; k<start[i+1] ; k++ ) diagonal += weight[ edgeIds[k] ];
			bool diagonalDone = false;
			auto putDiagonal = [&]( void )
			{
				// The diagonal block's off-diagonal zeros are stored explicitly, so the pattern
				// consists of full 2 x 2 blocks. In the second column the zero lies above the
				// diagonal: it must come before the diagonal entry, and lowerOnly omits it.
				if( !lowerOnly && sCol==1 ) s.A.insertBack( 2*freeIndex[i] , column ) = 0.;
				s.A.insertBack( column , column ) = diagonal;
				if( sCol==0 ) s.A.insertBack( 2*freeIndex[i]+1 , column ) = 0.;
				diagonalDone = true;
			};
			for( int64_t k=start[i] ; k<start[i+1] ; k++ )
			{
				unsigned int j = neighbours[k];
				// The diagonal block belongs between the smaller and the larger neighbours, so it
				// goes in just before the first j > i.
				if( j>i && !diagonalDone ) putDiagonal();
				if( constrained[j] || ( lowerOnly && j<i ) ) continue;
				// Edge ( a , b ), a < b: block ( a , b ) is -w R( theta ), block ( b , a ) its transpose.
				double w = weight[ edgeIds[k] ] , c = std::cos( angle[ edgeIds[k] ] ) , sn = std::sin( angle[ edgeIds[k] ] );
				// M starts as R( theta ), right for j < i, where the row vertex is the smaller
				// end; for j > i the swap transposes it. With theta = 90 degrees, R is { 0 , -1 ;
				// 1 , 0 }, and entry ( 2j+1 , 2i ) for j > i becomes -w * -1 = w, equal to its
				// mirror ( 2i , 2j+1 ).
				double M[2][2] = { { c , -sn } , { sn , c } };
				if( j>i ) std::swap( M[0][1] , M[1][0] );
				for( int r=0 ; r<2 ; r++ ) s.A.insertBack( 2*freeIndex[j]+r , column ) = -w*M[r][sCol];
			}
			// Reached without a diagonal when the vertex has no larger neighbour, as the last
			// vertex of the mesh does.
			if( !diagonalDone ) putDiagonal();
		}
		s.A.finalize();

		s.b.resize( 2*F );
		for( int k=0 ; k<2*F ; k++ ) s.b[k] = unit( rng ) - 0.5;
		return s;
	}

	// Folds the bytes in order into 64 bits, by xor and a multiplication that wraps. It compares
	// bits, not values: 0.0 and -0.0 in one entry give different hashes.
	uint64_t Hash( const Eigen::VectorXd &x )
	{
		uint64_t h = 1469598103934665603ull;
		const unsigned char *bytes = reinterpret_cast< const unsigned char * >( x.data() );
		for( size_t i=0 ; i<sizeof( double )*x.size() ; i++ ) h = ( h ^ bytes[i] ) * 1099511628211ull;
		return h;
	}

	// Empty text gives no parts, and a trailing comma adds none; "a,,b" gives an empty part in the
	// middle.
	std::vector< std::string > Split( const std::string &s )
	{
		std::vector< std::string > parts;
		std::stringstream stream( s );
		for( std::string part ; std::getline( stream , part , ',' ) ; ) parts.push_back( part );
		return parts;
	}

	// User plus system time summed over all threads of the process, so a difference of two calls
	// can exceed the wall time: 4 busy threads for 2 s give about 8.
	double CpuSeconds( void ){ rusage usage ; getrusage( RUSAGE_SELF , &usage ) ; return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6*( usage.ru_utime.tv_usec + usage.ru_stime.tv_usec ); }

	// Linux reports ru_maxrss in KiB, hence two divisions to reach GiB. It is a high-water mark
	// that never falls, so it describes the whole run and not one level.
	double PeakRssGiB( void ){ rusage usage ; getrusage( RUSAGE_SELF , &usage ) ; return usage.ru_maxrss / ( 1024. * 1024. ); }
}

// Builds one system per level, analyses it once per ordering, then factorises and solves it once
// per thread count. Tables go to stdout, progress and errors to stderr.
int main( int argc , char *argv[] )
{
	std::string meshName = "icosphere";
	unsigned int first = 7 , last = 8;
	std::vector< std::string > orderings = { "block" , "metis" , "amd" };
	std::vector< int > threads = { 1 , 4 , 15 };
	bool lowerOnly = false , eigen = false;
	// An option that lacks its values fails its a+1 or a+2 test and ends in the unknown-argument
	// branch.
	for( int a=1 ; a<argc ; a++ )
	{
		std::string arg = argv[a];
		if( arg=="--mesh" && a+1<argc ) meshName = argv[++a];
		else if( arg=="--levels" && a+2<argc ){ first = std::stoul( argv[a+1] ) ; last = std::stoul( argv[a+2] ) ; a += 2; }
		else if( arg=="--orderings" && a+1<argc ) orderings = Split( argv[++a] );
		else if( arg=="--threads" && a+1<argc ){ threads.clear() ; for( auto &t : Split( argv[++a] ) ) threads.push_back( std::stoi( t ) ); }
		else if( arg=="--lower" ) lowerOnly = true;
		else if( arg=="--eigen" ) eigen = true;
		else{ std::cerr << "Unknown argument: " << arg << std::endl ; return 1; }
	}

	std::printf( "| mesh | V | 2F | nnz(A) | ordering | order (s) | analyse (s) | nnz(L) | GFlop | threads | factor (s) | GFlop/s | factor CPU (s) | solve (s) | residual | solution hash | analysis peak (GiB) |\n" );
	std::printf( "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n" );
	std::fflush( stdout );
	for( unsigned int level=first ; level<=last ; level++ )
	{
		Bench::Mesh mesh;
		// The torus takes a size in place of a level: 10 * 4^level + 2, the vertex count of an
		// icosahedron subdivided level times, 163842 for level 7.
		if( meshName=="icosphere" ) mesh = Bench::Icosphere( level );
		else if( meshName=="torus" ) mesh = Bench::Torus( 10*( size_t( 1 )<<( 2*level ) ) + 2 );
		else if( meshName=="noisy" ) mesh = Bench::NoisySphere( level );
		else{ std::cerr << "Unknown mesh: " << meshName << std::endl ; return 1; }
		Timer timer;
		StandIn s = BuildStandIn( mesh , lowerOnly );
		std::fprintf( stderr , "%s %u: V=%zu, 2F=%ld, nnz(A)=%ld, built in %.2f s\n" , meshName.c_str() , level , s.vertices , ( long )s.A.rows() , ( long )s.A.nonZeros() , timer.elapsed() );
		// The system keeps no reference to the mesh, so its arrays can go before the
		// factorisations need memory.
		mesh = Bench::Mesh();

		for( const std::string &name : orderings )
		{
			SparseCholesky cholesky;
			std::vector< int > blockPermutation;
			double orderTime = 0 , analyseTime;
			timer.reset();
			bool ok;
			if( name=="block" )
			{
				// The timer runs on through the analysis, so analyseTime contains this step. METIS
				// and AMD order inside analyzePattern, and their order column stays 0.00.
				blockPermutation = BlockNestedDissection( s.A );
				orderTime = timer.elapsed();
				ok = cholesky.analyzePattern( s.A , &blockPermutation );
			}
			else
			{
				if( name=="metis" ) cholesky.setOrdering( CholeskyOrdering::Metis );
				else if( name=="amd" ) cholesky.setOrdering( CholeskyOrdering::Amd );
				else{ std::cerr << "Unknown ordering: " << name << std::endl ; return 1; }
				ok = cholesky.analyzePattern( s.A );
			}
			analyseTime = timer.elapsed();
			if( !ok ){ std::cerr << "analyse failed: " << cholesky.message() << std::endl ; return 1; }
			// The analysis is reused for each thread count; the rows of one ordering repeat its
			// order and analyse times and differ in the factor and solve columns.
			for( int t : threads )
			{
				ThreadPool::NumThreads = static_cast< unsigned int >( t );
				timer.reset();
				double cpu = CpuSeconds();
				if( !cholesky.factorize( s.A ) ){ std::cerr << "factorize failed: " << cholesky.message() << std::endl ; return 1; }
				double factorTime = timer.elapsed();
				cpu = CpuSeconds() - cpu;
				timer.reset();
				Eigen::VectorXd x = cholesky.solve( s.b );
				double solveTime = timer.elapsed();
				// With the lower triangle alone, A*x would miss the upper half and give a
				// meaningless residual, so NaN is printed.
				double residual = lowerOnly ? std::nan( "" ) : ( s.A*x - s.b ).norm() / s.b.norm();
				std::printf( "| %s %u | %zu | %ld | %ld | %s | %.2f | %.2f | %.3g | %.1f | %d | %.2f | %.1f | %.2f | %.2f | %.1e | %016llx | %.2f |\n" ,
					meshName.c_str() , level , s.vertices , ( long )s.A.rows() , ( long )s.A.nonZeros() , name.c_str() , orderTime , analyseTime ,
					cholesky.factorNonZeros() , cholesky.factorFlops()*1e-9 , t , factorTime , cholesky.factorFlops()*1e-9/factorTime , cpu , solveTime , residual , ( unsigned long long )Hash( x ) ,
					cholesky.peakMemory() / ( 1024.*1024.*1024. ) );
				std::fflush( stdout );
			}
		}

#ifdef TANFIELD_BENCH_CHOLMOD
		if( eigen )
		{
			// Eigen's wrapper (32-bit CHOLMOD interface, CHOLMOD's METIS ordering), for comparison only.
			for( int t : threads )
			{
				Eigen::CholmodSupernodalLLT< Eigen::SparseMatrix< double > , Eigen::Lower > llt;
				// One method, fixed to METIS, keeps CHOLMOD from trying several orderings and
				// choosing among them. It must be set before analyzePattern, which reads it.
				llt.cholmod().nmethods = 1;
				llt.cholmod().method[0].ordering = CHOLMOD_METIS;
				llt.cholmod().print = 0;
				timer.reset();
				llt.analyzePattern( s.A );
				double analyseTime = timer.elapsed();
				timer.reset();
				llt.factorize( s.A );
				double factorTime = timer.elapsed();
				if( llt.info()!=Eigen::Success ){ std::cerr << "Eigen CHOLMOD wrapper failed" << std::endl ; return 1; }
				timer.reset();
				Eigen::VectorXd x = llt.solve( s.b );
				double solveTime = timer.elapsed();
				double residual = lowerOnly ? std::nan( "" ) : ( s.A*x - s.b ).norm() / s.b.norm();
				std::printf( "| %s %u | %zu | %ld | %ld | eigen-metis | - | %.2f | %.3g | %.1f | %d | %.2f | - | - | %.2f | %.1e | %016llx | %.2f |\n" ,
					meshName.c_str() , level , s.vertices , ( long )s.A.rows() , ( long )s.A.nonZeros() , analyseTime ,
					llt.cholmod().lnz , llt.cholmod().fl*1e-9 , t , factorTime , solveTime , residual , ( unsigned long long )Hash( x ) ,
					llt.cholmod().memory_usage / ( 1024.*1024.*1024. ) );
				std::fflush( stdout );
			}
		}
#else
		if( eigen ){ std::cerr << "--eigen needs the benchmarks built with CHOLMOD installed" << std::endl ; return 1; }
#endif
	}
	std::fprintf( stderr , "peak resident memory: %.2f GiB\n" , PeakRssGiB() );
	return 0;
}
