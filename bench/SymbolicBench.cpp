// The supernodal symbolic analysis (AnalyseSymbolic) on the tool's system pattern and ordering, one markdown row
// per mesh: its time, supernodes, nnz(L) of the pattern, the stored entries and flops of its supernodes, and, when
// the benchmarks were built with CHOLMOD (TANFIELD_BENCH_CHOLMOD), the same of cholmod_l_analyze_p on the same
// permutation and the changes against it.
//
//   tanfield_symbolic_bench [--repeat 3] [--stages 1,4,15] MESH.ply CONSTRAINTS.txt [MESH.ply CONSTRAINTS.txt ...]
//
// The pattern is the 2 x 2 block pattern of the free vertices (ReducedSystem's LowerPattern), ordered by
// ParallelNestedDissection as the tool orders it. Times are medians of --repeat runs on the calling thread.
// With --stages, a second table for each thread count: the ordering, the analysis, the numeric factorisation
// and the solve (on one thread, as the solve ran before it had threads, and on all the threads given) of a
// stand-in matrix with the pattern (random off-diagonal entries, a dominant diagonal), with whether both solves
// gave the same bits.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/ReadMesh.h"
#include "io/Constraints.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/ParallelOrdering.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SparseCholesky.h"
#include "vectorfield/SupernodalFactor.h"
#include "vectorfield/SymbolicAnalysis.h"

#ifdef TANFIELD_BENCH_CHOLMOD
#include <suitesparse/cholmod.h>
#endif

using namespace Tolvane;

namespace
{
	// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1 2 3
	// 4 gives 3. An empty list gives 0.
	double Median( std::vector< double > v ){ std::sort( v.begin() , v.end() ) ; return v.empty() ? 0. : v[ v.size()/2 ]; }
	// The format must hold exactly one conversion for a double; text beyond 63 characters is cut.
	std::string Format( const char *format , double x ){ char text[64] ; std::snprintf( text , sizeof( text ) , format , x ) ; return text; }

	// Symmetric positive definite, with the pattern's lower triangle: |entries| < 1 off the diagonal, each
	// diagonal entry one more than its row's sum of them.
	Eigen::SparseMatrix< double > StandIn( const Eigen::SparseMatrix< double > &pattern )
	{
		// The copy keeps the sparsity, so an analysis of the pattern also fits this matrix; only
		// values change below.
		Eigen::SparseMatrix< double > A = pattern;
		// A fixed seed gives the same matrix for the same pattern, so thread counts are compared
		// on equal numbers.
		std::mt19937 generator{ 5 };
		std::uniform_real_distribution< double > value( -1. , 1. );
		// Starts at 1, the margin by which each diagonal entry exceeds its row's sum.
		Eigen::VectorXd rowSum = Eigen::VectorXd::Ones( A.rows() );
		for( int c=0 ; c<A.outerSize() ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()>c )
		{
			it.valueRef() = value( generator );
			// A stored entry stands for itself and its mirror above the diagonal, so its magnitude
			// counts in both rows. For two unknowns with an entry of 0.5, both diagonals become
			// 1.5 and the eigenvalues are 1 and 2.
			rowSum[ it.row() ] += std::abs( it.value() ) , rowSum[c] += std::abs( it.value() );
		}
		// A second pass, because a column's diagonal comes before the entries below it that its
		// sum needs. Only stored diagonal entries are written, so the pattern must contain them
		// all.
		for( int c=0 ; c<A.outerSize() ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()==c ) it.valueRef() = rowSum[c];
		return A;
	}

	// Empty text gives an empty list, which main treats as no stage table. An item that does not
	// start with a number makes std::stoul throw.
	std::vector< unsigned int > ParseList( const char *text )
	{
		std::vector< unsigned int > values;
		std::stringstream stream( text );
		std::string item;
		while( std::getline( stream , item , ',' ) ) values.push_back( static_cast< unsigned int >( std::stoul( item ) ) );
		return values;
	}

	// Results of one analysis. nonZeros and patternFlops describe the exact pattern of L; stored
	// and flops are computed from the supernodes, including the zeros that merging columns adds.
	// Counts are doubles so that Format can print them.
	struct Row { double seconds = 0 , supernodes = 0 , nonZeros = 0 , stored = 0 , flops = 0 , patternFlops = 0; SupernodalStructure structure; };

#ifdef TANFIELD_BENCH_CHOLMOD
	// CHOLMOD's analysis as the tool called it before it had its own: supernodal, given ordering, postordered.
	Row Cholmod( const Eigen::SparseMatrix< double > &lower , std::vector< int64_t > perm )
	{
		cholmod_common c;
		cholmod_l_start( &c );
		c.print = 0 , c.supernodal = CHOLMOD_SUPERNODAL , c.final_asis = 1 , c.nmethods = 1 , c.postorder = 1;
		c.method[0].ordering = CHOLMOD_GIVEN;
		const int64_t n = lower.rows();
		// Sorted, packed, and with stype -1: only the lower triangle is given and the matrix is
		// taken as symmetric.
		cholmod_sparse *M = cholmod_l_allocate_sparse( n , n , lower.nonZeros() , 1 , 1 , -1 , CHOLMOD_REAL , &c );
		SuiteSparse_long *p = static_cast< SuiteSparse_long * >( M->p ) , *i = static_cast< SuiteSparse_long * >( M->i );
		double *x = static_cast< double * >( M->x );
		int64_t k = 0;
		for( int64_t col=0 ; col<n ; col++ )
		{
			p[col] = k;
			// The analysis depends on the pattern alone, so each value is 1. Column starts are
			// taken from the running count k, and p[n] closes the last column.
			for( Eigen::SparseMatrix< double >::InnerIterator it( lower , col ) ; it ; ++it ) if( it.row()>=col ) i[k] = it.row() , x[k] = 1. , k++;
		}
		p[n] = k;
		// Started after the conversion to CHOLMOD's format, so only the analysis is timed.
		Timer timer;
		cholmod_factor *L = cholmod_l_analyze_p( M , reinterpret_cast< SuiteSparse_long * >( perm.data() ) , nullptr , 0 , &c );
		Row row;
		row.seconds = timer.elapsed();
		SupernodalStructure S;
		const int64_t nsuper = static_cast< int64_t >( L->nsuper );
		const int64_t *super = static_cast< const int64_t * >( L->super ) , *pi = static_cast< const int64_t * >( L->pi );
		// Supernode s covers columns super[s] to super[s+1]-1, and its rows start at pi[s]; both
		// arrays have nsuper+1 entries, and pi[nsuper] is the length of the row list. The vectors
		// copy the data, since the factor is freed before the return.
		S.super.assign( super , super + nsuper + 1 );
		S.pi.assign( pi , pi + nsuper + 1 );
		S.rows.assign( static_cast< const int64_t * >( L->s ) , static_cast< const int64_t * >( L->s ) + pi[nsuper] );
		S.permutation.assign( static_cast< const int64_t * >( L->Perm ) , static_cast< const int64_t * >( L->Perm ) + n );
		row.patternFlops = c.fl;
		// The stored entries and flops come from the same functions as for the tool's own
		// analysis, so both are counted by one rule.
		row.supernodes = double( nsuper ) , row.nonZeros = c.lnz , row.stored = SupernodalNonZeros( S ) , row.flops = SupernodalFlops( S );
		row.structure = std::move( S );
		// Both objects are released through c, so cholmod_l_finish comes last.
		cholmod_l_free_factor( &L , &c );
		cholmod_l_free_sparse( &M , &c );
		cholmod_l_finish( &c );
		return row;
	}
#endif
}

// For each mesh and constraint pair, builds the pattern and its ordering once, times the analyses
// on them, and prints their rows against the first one. With --stages it then runs the whole chain
// from ordering to solve for each thread count.
int main( int argc , char *argv[] )
{
	unsigned int repeat = 3;
	std::vector< unsigned int > stages;
	std::vector< std::string > files;
	for( int i=1 ; i<argc ; i++ )
	{
		// At least one run: "--repeat 0", or text that atoi reads as 0, becomes 1. The structures
		// compared below are taken from the last run and would stay empty without one.
		if( !std::strcmp( argv[i] , "--repeat" ) && i+1<argc ) repeat = std::max( 1 , std::atoi( argv[++i] ) );
		else if( !std::strcmp( argv[i] , "--stages" ) && i+1<argc ) stages = ParseList( argv[++i] );
		else files.push_back( argv[i] );
	}
	// Arguments are read as mesh and constraint pairs, so an odd number cannot be matched up.
	if( files.empty() || files.size()%2 ){ std::cerr << "usage: " << argv[0] << " [--repeat 3] [--stages 1,4,15] MESH.ply CONSTRAINTS.txt ..." << std::endl ; return 1; }
	// Collected while the first table is being printed and written after it, so that the rows of
	// the two tables do not mix.
	std::stringstream stageTable;
	stageTable << "| mesh | threads | ordering (s) | analysis (s) | numeric factorisation (s) | GFlop/s | solve, 1 thread (s) | solve (s) | same bits |" << std::endl;
	stageTable << "|---|---:|---:|---:|---:|---:|---:|---:|---|" << std::endl;

	std::cout << "| mesh | unknowns | analysis | time (s) | supernodes | nnz(L) pattern | stored entries | GFlop (stored) | stored change | flops change | flops (pattern) | same structure |" << std::endl;
	std::cout << "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|" << std::endl;
	for( size_t f=0 ; f<files.size() ; f+=2 )
	{
		std::vector< Point< double , 3 > > positions , normals;
		std::vector< TriangleIndex > triangles;
		int fileType;
		tanfield::detail::ReadPlyMesh( files[f] , positions , normals , triangles , fileType );
		// One flag per vertex: a repeated constraint changes nothing, and an index beyond the mesh
		// is ignored.
		std::vector< char > constrained( positions.size() , 0 );
		for( const Constraint &c : ReadConstraints( files[f+1] ) ) if( c.first<constrained.size() ) constrained[ c.first ] = 1;
		const FreeVertices free = NumberFreeVertices( constrained );
		const FreeVertexGraph graph = BuildFreeVertexGraph( triangles , free );
		const Eigen::SparseMatrix< double > pattern = LowerPattern( graph );
		// Computed outside the timers and shared by all analyses of this mesh, so they differ only
		// in the analysis itself. The expansion turns an order of vertices into one of unknowns,
		// two per vertex.
		const std::vector< int64_t > perm = ExpandBlockPermutation( ParallelNestedDissection( graph.start , graph.neighbours ) );
		std::string name = files[f];
		if( name.find_last_of( '/' )!=std::string::npos ) name = name.substr( name.find_last_of( '/' )+1 );

		Row ours;
		std::vector< double > times;
		for( unsigned int r=0 ; r<repeat ; r++ )
		{
			Timer timer;
			const SymbolicFactor F = AnalyseSymbolic( pattern , perm );
			times.push_back( timer.elapsed() );
			ours.supernodes = double( F.structure.super.size()-1 ) , ours.nonZeros = F.nonZeros , ours.stored = SupernodalNonZeros( F.structure ) , ours.flops = SupernodalFlops( F.structure ) , ours.patternFlops = F.flops;
			// The copy is made after the time has been taken, and only once.
			if( r+1==repeat ) ours.structure = F.structure;
		}
		ours.seconds = Median( times );
		// The first row is the reference for the change and same-structure columns: the one-thread
		// run, unless the CHOLMOD row is put before it.
		std::vector< std::pair< std::string , Row > > rows = { { "ours, 1 thread" , ours } };
		{
			// The same analysis on every hardware thread; its same-structure column shows whether
			// the thread count altered the result.
			const unsigned int all = ThreadPool::HardwareThreads();
			Row parallel;
			times.clear();
			for( unsigned int r=0 ; r<repeat ; r++ )
			{
				Timer timer;
				const SymbolicFactor F = AnalyseSymbolic( pattern , perm , AmalgamationRule() , all );
				times.push_back( timer.elapsed() );
				parallel.supernodes = double( F.structure.super.size()-1 ) , parallel.nonZeros = F.nonZeros , parallel.stored = SupernodalNonZeros( F.structure ) , parallel.flops = SupernodalFlops( F.structure ) , parallel.patternFlops = F.flops;
				if( r+1==repeat ) parallel.structure = F.structure;
			}
			parallel.seconds = Median( times );
			rows.emplace_back( "ours, " + std::to_string( all ) + " threads" , parallel );
		}
#ifdef TANFIELD_BENCH_CHOLMOD
		{
			std::vector< Row > runs;
			for( unsigned int r=0 ; r<repeat ; r++ ) runs.push_back( Cholmod( pattern , perm ) );
			std::vector< double > t;
			for( const Row &run : runs ) t.push_back( run.seconds );
			// Counts and structure come from the first run, the time from the median of all.
			Row cholmod = runs[0];
			cholmod.seconds = Median( t );
			// Placed at the front, so both of the tool's rows are compared with CHOLMOD.
			rows.insert( rows.begin() , { "cholmod_l_analyze_p" , cholmod } );
		}
#endif
		for( const auto &row : rows )
		{
			// Changes are relative to the reference: 105 stored entries against 100 print as
			// +5.00%, and the reference itself prints +0.00%. The last column says yes only if
			// supernodes, row lists and permutation are all equal.
			const Row &r = row.second , &reference = rows[0].second;
			std::cout << "| " << name << " | " << pattern.rows() << " | " << row.first << " | " << Format( "%.3f" , r.seconds ) << " | " << Format( "%.0f" , r.supernodes ) << " | " << Format( "%.0f" , r.nonZeros )
				<< " | " << Format( "%.0f" , r.stored ) << " | " << Format( "%.2f" , r.flops*1e-9 ) << " | " << Format( "%+.2f%%" , 100.*( r.stored/reference.stored-1 ) ) << " | " << Format( "%+.2f%%" , 100.*( r.flops/reference.flops-1 ) ) << " | " << Format( "%.0f" , r.patternFlops ) << " | "
				<< ( r.structure.super==reference.structure.super && r.structure.rows==reference.structure.rows && r.structure.permutation==reference.structure.permutation ? "yes" : "no" ) << " |" << std::endl;
		}

		if( !stages.empty() )
		{
			const Eigen::SparseMatrix< double > A = StandIn( pattern );
			const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced( A.rows() , -1. , 1. );
			for( unsigned int t : stages )
			{
				// The ordering call takes no thread count, so it is set here; the analysis,
				// factorisation and solve also receive t as an argument.
				ThreadPool::NumThreads = t;
				std::vector< double > ordering , analysis , numeric , serial , parallel;
				bool same = true;
				for( unsigned int r=0 ; r<repeat ; r++ )
				{
					Timer timer;
					const std::vector< int64_t > order = ExpandBlockPermutation( ParallelNestedDissection( graph.start , graph.neighbours ) );
					ordering.push_back( timer.elapsed() );
					timer.reset();
					SymbolicFactor symbolic = AnalyseSymbolic( pattern , order , AmalgamationRule() , t );
					analysis.push_back( timer.elapsed() );
					// Takes over the structure, so symbolic.structure must not be read afterwards.
					// It is built between two timings and counts in neither the analysis nor the
					// factorisation.
					SupernodalFactor factor( std::move( symbolic.structure ) );
					timer.reset();
					if( !factor.factorize( A , t ) ){ std::cerr << "factorisation failed: " << factor.message() << std::endl ; return 1; }
					numeric.push_back( timer.elapsed() );
					timer.reset();
					// Both solves use the same factor and right-hand side, so a difference in
					// their bits can only come from the solve.
					const Eigen::VectorXd x1 = factor.solve( b , 1 );
					serial.push_back( timer.elapsed() );
					timer.reset();
					const Eigen::VectorXd xt = factor.solve( b , t );
					parallel.push_back( timer.elapsed() );
					// Compares bytes, not values, so 0.0 against -0.0 counts as a difference. One
					// mismatch in any repeat leaves the row at NO.
					same = same && !std::memcmp( x1.data() , xt.data() , sizeof( double )*x1.size() );
				}
				// The rate divides the flops of the exact pattern, not those of the stored
				// supernodes, by the median time: 50e9 flops in 0.5 s print as 100.
				stageTable << "| " << name << " | " << t << " | " << Format( "%.3f" , Median( ordering ) ) << " | " << Format( "%.3f" , Median( analysis ) ) << " | " << Format( "%.3f" , Median( numeric ) )
					<< " | " << Format( "%.0f" , ours.patternFlops*1e-9/Median( numeric ) ) << " | " << Format( "%.3f" , Median( serial ) ) << " | " << Format( "%.3f" , Median( parallel ) ) << " | " << ( same ? "yes" : "NO" ) << " |" << std::endl;
			}
		}
	}
	// The empty line ends the first markdown table, so the second is not read as more of its rows.
	if( !stages.empty() ) std::cout << std::endl << stageTable.str();
	return 0;
}
