/*
 * Orders the unknowns of a sparse symmetric matrix to limit fill, then factorises it and solves
 * with the factor. The ordering functions turn the lower triangle into a graph and pass that to
 * METIS; analyzePattern picks an ordering, runs the symbolic analysis and hands the structure to a
 * SupernodalFactor, which factorize fills with numbers and solve reads. The calls must come in
 * that order. _analysed guards factorize and the size queries, while _info guards solve and
 * pivots, so a failed step blocks the later ones until it is redone.
 */
#include "vectorfield/SparseCholesky.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <Eigen/OrderingMethods>
#include <metis.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/MetisCalls.h"
#include "vectorfield/SupernodalFactor.h"
#include "vectorfield/SymbolicAnalysis.h"

namespace Tolvane
{
	namespace
	{
		// With exactly n entries, each in range and none repeated, every index must occur once, so
		// no final scan of seen is needed.
		bool IsPermutation( const std::vector< int > &p , size_t n )
		{
			if( p.size()!=n ) return false;
			std::vector< char > seen( n , 0 );
			for( int i : p )
			{
				if( i<0 || static_cast< size_t >( i )>=n || seen[i] ) return false;
				seen[i] = 1;
			}
			return true;
		}
	}

	////////////////////
	// Orderings

	std::vector< int > NestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency )
	{
		if( adjacencyStart.empty() ) return std::vector< int >();
		const int64_t n = static_cast< int64_t >( adjacencyStart.size() ) - 1;
		const int64_t edges = adjacencyStart.back();
		if( n>std::numeric_limits< idx_t >::max() || edges>std::numeric_limits< idx_t >::max() )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::NestedDissection" , "Graph too large for METIS: " , n , " nodes, " , edges , " adjacency entries" );

		std::vector< int > perm( n );
		// METIS needs at least one edge; without any, every order has the same (zero) fill.
		if( edges==0 )
		{
			for( int64_t i=0 ; i<n ; i++ ) perm[i] = static_cast< int >( i );
			return perm;
		}

		// METIS takes idx_t arrays, whose width need not match int or int64_t, so offsets and
		// neighbours are converted; the range check above keeps the values intact.
		std::vector< idx_t > xadj( n+1 ) , adjncy( adjacency.begin() , adjacency.end() ) , metisPerm( n ) , metisInversePerm( n );
		for( int64_t i=0 ; i<=n ; i++ ) xadj[i] = static_cast< idx_t >( adjacencyStart[i] );
		idx_t nodes = static_cast< idx_t >( n );
		idx_t options[ METIS_NOPTIONS ];
		METIS_SetDefaultOptions( options );
		options[ METIS_OPTION_NUMBERING ] = 0;
		int status;
		{
			MetisCall call;
			status = METIS_NodeND( &nodes , xadj.data() , adjncy.data() , nullptr , options , metisPerm.data() , metisInversePerm.data() );
		}
		if( status!=METIS_OK ) ThrowException( __FILE__ , __LINE__ , "Tolvane::NestedDissection" , "METIS_NodeND failed with status " , status );
		// METIS's "perm" holds the old index of each new position, the convention of the analysis.
		for( int64_t i=0 ; i<n ; i++ ) perm[i] = static_cast< int >( metisPerm[i] );
		return perm;
	}

	namespace
	{
		// The graph of b x b blocks of A (b = 1: of its unknowns), from the lower triangle.
		void GraphOfBlocks( const Eigen::SparseMatrix< double > &A , int b , std::vector< int64_t > &adjacencyStart , std::vector< int > &adjacency )
		{
			const int blocks = static_cast< int >( A.rows()/b );

			// Strictly lower blocks of each block column, without repeats (a stamp per block row).
			std::vector< int > stamp( blocks , -1 );
			std::vector< int64_t > lowerStart( blocks+1 , 0 );
			std::vector< int > lower;
			lower.reserve( static_cast< size_t >( A.nonZeros()/4 ) + 1 );
			for( int g=0 ; g<blocks ; g++ )
			{
				for( int c=b*g ; c<b*g+b ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it )
				{
					int f = static_cast< int >( it.row() / b );
					// The test f>g drops the diagonal block and the blocks above it. A stamp equal
					// to g means block f is already listed for this block column, so the array
					// needs no clearing between columns. With b = 2, entries ( 4 , 0 ) and ( 5 , 1
					// ) both give f = 2, g = 0 and add one pair.
					if( f>g && stamp[f]!=g ) stamp[f] = g , lower.push_back( f );
				}
				lowerStart[g+1] = static_cast< int64_t >( lower.size() );
			}

			// Symmetric adjacency: each lower pair ( f , g ) in both lists.
			adjacencyStart.assign( blocks+1 , 0 );
			// Counts go one slot up so that the prefix sum turns them into list starts: a single
			// pair ( 1 , 0 ) gives 0 1 1, then 0 1 2, and the lists { 1 } and { 0 }.
			for( int g=0 ; g<blocks ; g++ ) for( int64_t k=lowerStart[g] ; k<lowerStart[g+1] ; k++ ) adjacencyStart[ lower[k]+1 ]++ , adjacencyStart[ g+1 ]++;
			for( int i=0 ; i<blocks ; i++ ) adjacencyStart[i+1] += adjacencyStart[i];
			adjacency.resize( static_cast< size_t >( adjacencyStart[blocks] ) );
			std::vector< int64_t > next( adjacencyStart.begin() , adjacencyStart.end()-1 );
			for( int g=0 ; g<blocks ; g++ ) for( int64_t k=lowerStart[g] ; k<lowerStart[g+1] ; k++ )
			{
				int f = lower[k];
				adjacency[ next[f]++ ] = g;
				adjacency[ next[g]++ ] = f;
			}
		}
	}

	void BlockGraph( const Eigen::SparseMatrix< double > &A , std::vector< int64_t > &adjacencyStart , std::vector< int > &adjacency )
	{
		if( A.rows()!=A.cols() || A.rows()%2 )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::BlockGraph" , "Expected a square matrix of even size: " , A.rows() , " x " , A.cols() );
		GraphOfBlocks( A , 2 , adjacencyStart , adjacency );
	}

	void UnknownGraph( const Eigen::SparseMatrix< double > &A , std::vector< int64_t > &adjacencyStart , std::vector< int > &adjacency )
	{
		if( A.rows()!=A.cols() || A.rows()>std::numeric_limits< int >::max() )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::UnknownGraph" , "Expected a square matrix of fewer than 2^31 rows: " , A.rows() , " x " , A.cols() );
		GraphOfBlocks( A , 1 , adjacencyStart , adjacency );
	}

	std::vector< int > BlockNestedDissection( const Eigen::SparseMatrix< double > &A )
	{
		std::vector< int64_t > adjacencyStart;
		std::vector< int > adjacency;
		BlockGraph( A , adjacencyStart , adjacency );
		return NestedDissection( adjacencyStart , adjacency );
	}

	std::vector< int64_t > ExpandBlockPermutation( const std::vector< int > &blockPermutation )
	{
		std::vector< int64_t > q( 2*blockPermutation.size() );
		// For p = { 1 , 0 } this gives q = { 2 , 3 , 0 , 1 }: the two unknowns of a block stay
		// adjacent and in order.
		for( size_t k=0 ; k<blockPermutation.size() ; k++ ) q[2*k] = 2*static_cast< int64_t >( blockPermutation[k] ) , q[2*k+1] = 2*static_cast< int64_t >( blockPermutation[k] ) + 1;
		return q;
	}

	////////////////////
	// SparseCholesky

	struct SparseCholesky::Impl
	{
		// Null before an analysis and for an empty matrix; the analysis gives it the structure,
		// and factorize the values.
		std::unique_ptr< SupernodalFactor > factor;
		bool factored = false;
		double nonZeros = 0 , flops = 0 , peakBytes = 0;

		// peakBytes stays, as it is the maximum over all analyses of this object.
		void freeFactor( void ){ factor.reset() ; factored = false ; nonZeros = flops = 0; }
	};

	SparseCholesky::SparseCholesky( void ) : _impl( new Impl() ) {}
	SparseCholesky::~SparseCholesky( void ) = default;

	void SparseCholesky::_fail( Eigen::ComputationInfo info , const std::string &message )
	{
		_info = info;
		_message = message;
	}

	bool SparseCholesky::compute( const Eigen::SparseMatrix< double > &A , const std::vector< int > *blockPermutation )
	{
		// Stops at a failed analysis, whose message factorize would otherwise replace with a less
		// telling one.
		return analyzePattern( A , blockPermutation ) && factorize( A );
	}

	// Success leaves _info at InvalidInput, except for an empty matrix, because there are no
	// values to solve with until factorize has run. A failure returns with _analysed false and the
	// previous factor gone.
	bool SparseCholesky::analyzePattern( const Eigen::SparseMatrix< double > &A , const std::vector< int > *blockPermutation )
	{
		_impl->freeFactor();
		_analysed = false;
		_n = 0;
		_info = Eigen::InvalidInput;
		_message.clear();
		if( A.rows()!=A.cols() ){ _fail( Eigen::InvalidInput , "matrix is not square" ) ; return false; }
		const int64_t n = A.rows();
		_n = n;
		if( n==0 ){ _analysed = true ; _info = Eigen::Success ; return true; }
		if( blockPermutation && ( n%2 || !IsPermutation( *blockPermutation , static_cast< size_t >( n/2 ) ) ) ){ _fail( Eigen::InvalidInput , "block permutation is not a permutation of the matrix's 2 x 2 blocks" ) ; return false; }

		try
		{
			std::vector< int64_t > perm;
			CholeskyOrdering ordering = _ordering;
			// An odd size has no 2 x 2 blocks: order the unknowns themselves.
			if( !blockPermutation && ordering==CholeskyOrdering::BlockNestedDissection && n%2 ) ordering = CholeskyOrdering::Metis;
			if( blockPermutation ) perm = ExpandBlockPermutation( *blockPermutation );
			else switch( ordering )
			{
				case CholeskyOrdering::BlockNestedDissection: perm = ExpandBlockPermutation( BlockNestedDissection( A ) ) ; break;
				case CholeskyOrdering::Metis:
				{
					std::vector< int64_t > adjacencyStart;
					std::vector< int > adjacency;
					UnknownGraph( A , adjacencyStart , adjacency );
					const std::vector< int > order = NestedDissection( adjacencyStart , adjacency );
					perm.assign( order.begin() , order.end() );
					break;
				}
				case CholeskyOrdering::Amd:
				{
					// Eigen's AMD orders the pattern of A + A^T; the lower triangle alone holds all of it.
					const Eigen::SparseMatrix< double > lower = A.triangularView< Eigen::Lower >();
					Eigen::PermutationMatrix< Eigen::Dynamic , Eigen::Dynamic , int > order;
					Eigen::AMDOrdering< int >()( lower , order );
					perm.assign( order.indices().data() , order.indices().data() + n );
					break;
				}
				case CholeskyOrdering::Natural:
					perm.resize( static_cast< size_t >( n ) );
					for( int64_t k=0 ; k<n ; k++ ) perm[k] = k;
					break;
			}
			_lowerEntries = 0;
			// The same test as the factor's permuted copy of A uses, so that factorMemoryNeed can
			// count that copy: 12 bytes an entry with a 4-byte int and an 8-byte double.
			for( int64_t c=0 ; c<n ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()>=c ) _lowerEntries++;

			SymbolicFactor symbolic = AnalyseSymbolic( A , perm , AmalgamationRule() , ThreadPool::NumThreads );
			_impl->nonZeros = symbolic.nonZeros , _impl->flops = symbolic.flops , _impl->peakBytes = std::max( _impl->peakBytes , symbolic.peakBytes );
			_impl->factor.reset( new SupernodalFactor( std::move( symbolic.structure ) ) );
			// A size of 0 or less keeps the default that the factor's constructor set.
			if( _tileSize>0 ) _impl->factor->setTileSize( _tileSize );
		}
		catch( const Exception &e ){ _impl->freeFactor() ; _fail( Eigen::InvalidInput , e.what() ) ; return false; }
		catch( const std::bad_alloc & ){ _impl->freeFactor() ; _fail( Eigen::InvalidInput , "out of memory in the symbolic analysis" ) ; return false; }
		_analysed = true;
		return true;
	}

	// May be called again with new values on the same analysis; the new factor replaces the
	// previous one. copied is not called when the checks fail or the matrix is empty.
	bool SparseCholesky::factorize( const Eigen::SparseMatrix< double > &A , const std::function< void () > &copied )
	{
		// Reset first, so that solve refuses the old factor if this call fails at any point.
		_info = Eigen::InvalidInput;
		_message.clear();
		// These checks must precede the dereference below, since the factor is null without an
		// analysis or for an empty matrix.
		if( !_analysed ){ _fail( Eigen::InvalidInput , "factorize called before a successful analyzePattern" ) ; return false; }
		if( A.rows()!=_n || A.cols()!=_n ){ _fail( Eigen::InvalidInput , "matrix size differs from the analysed one" ) ; return false; }
		if( _n==0 ){ _info = Eigen::Success ; return true; }

		SupernodalFactor &factor = *_impl->factor;
		_impl->factored = false;
		bool ok;
		// Running out of memory becomes a false return; other exceptions pass through with _info
		// still InvalidInput.
		try{ ok = factor.factorize( A , ThreadPool::NumThreads , copied ); }
		catch( const std::bad_alloc & ){ _fail( Eigen::InvalidInput , "out of memory in the numeric factorisation" ) ; return false; }
		// The pivot number in the message counts in the permuted order, not in A's.
		if( !ok ){ _fail( Eigen::NumericalIssue , factor.message() ) ; return false; }
		_impl->factored = true;
		_info = Eigen::Success;
		return true;
	}

	Eigen::VectorXd SparseCholesky::solve( const Eigen::VectorXd &b ) const
	{
		// With _n > 0, Success is set only after the numeric work, so this test also ensures that
		// the factor exists and holds values.
		if( _info!=Eigen::Success ) ThrowException( __FILE__ , __LINE__ , "Tolvane::SparseCholesky::solve" , "No successful factorisation to solve with" );
		if( b.size()!=_n ) ThrowException( __FILE__ , __LINE__ , "Tolvane::SparseCholesky::solve" , "Right-hand side has " , b.size() , " entries, expected " , _n );
		if( _n==0 ) return Eigen::VectorXd();

		// The factor permutes b on the way in and the result on the way out, so both are in A's
		// order.
		return _impl->factor->solve( b , ThreadPool::NumThreads );
	}

	std::vector< double > SparseCholesky::pivots( void ) const
	{
		if( _info!=Eigen::Success ) ThrowException( __FILE__ , __LINE__ , "Tolvane::SparseCholesky::pivots" , "No successful factorisation" );
		return _n ? _impl->factor->pivots() : std::vector< double >();
	}

	double SparseCholesky::factorNonZeros( void ) const { return _analysed ? _impl->nonZeros : 0; }
	double SparseCholesky::factorFlops( void ) const { return _analysed ? _impl->flops : 0; }
	double SparseCholesky::factorMemoryNeed( void ) const
	{
		if( !_analysed || !_impl->factor ) return 0;
		// The thread count is read now, and each thread adds an int per row and room for the
		// largest update, so the estimate fits factorize only if NumThreads is still the same.
		return _impl->factor->factorizeBytes( _lowerEntries , ThreadPool::NumThreads );
	}

	double SparseCholesky::peakMemory( void ) const { return _impl->peakBytes; }

	std::vector< int64_t > SparseCholesky::permutation( void ) const
	{
		// The permutation lives in the factor's structure, so the result is also empty for an
		// analysed matrix of size 0.
		if( !_analysed || !_impl->factor ) return std::vector< int64_t >();
		return _impl->factor->permutation();
	}
}
