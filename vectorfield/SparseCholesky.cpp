#include "vectorfield/SparseCholesky.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <sstream>

#include <metis.h>
#include <suitesparse/cholmod.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/MetisCalls.h"
#include "vectorfield/SupernodalFactor.h"

namespace Tolvane
{
	namespace
	{
		// CHOLMOD reports through a handler without user data; the message is kept per thread
		// and picked up right after the call that raised it.
		thread_local std::string CholmodMessage;

		void CholmodErrorHandler( int status , const char *file , int line , const char *message )
		{
			std::stringstream stream;
			stream << "CHOLMOD " << ( status<0 ? "error" : "warning" ) << " " << status << ": " << ( message ? message : "" ) << " (" << ( file ? file : "?" ) << ":" << line << ")";
			CholmodMessage = stream.str();
		}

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
		// METIS's "perm" holds the old index of each new position, CHOLMOD's convention for a given ordering.
		for( int64_t i=0 ; i<n ; i++ ) perm[i] = static_cast< int >( metisPerm[i] );
		return perm;
	}

	void BlockGraph( const Eigen::SparseMatrix< double > &A , std::vector< int64_t > &adjacencyStart , std::vector< int > &adjacency )
	{
		if( A.rows()!=A.cols() || A.rows()%2 )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::BlockGraph" , "Expected a square matrix of even size: " , A.rows() , " x " , A.cols() );
		const int blocks = static_cast< int >( A.rows()/2 );

		// Strictly lower blocks of each block column, without repeats (a stamp per block row).
		std::vector< int > stamp( blocks , -1 );
		std::vector< int64_t > lowerStart( blocks+1 , 0 );
		std::vector< int > lower;
		lower.reserve( static_cast< size_t >( A.nonZeros()/4 ) + 1 );
		for( int g=0 ; g<blocks ; g++ )
		{
			for( int c=2*g ; c<=2*g+1 ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it )
			{
				int f = static_cast< int >( it.row() / 2 );
				if( f>g && stamp[f]!=g ) stamp[f] = g , lower.push_back( f );
			}
			lowerStart[g+1] = static_cast< int64_t >( lower.size() );
		}

		// Symmetric adjacency: each lower pair ( f , g ) in both lists.
		adjacencyStart.assign( blocks+1 , 0 );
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
		for( size_t k=0 ; k<blockPermutation.size() ; k++ ) q[2*k] = 2*static_cast< int64_t >( blockPermutation[k] ) , q[2*k+1] = 2*static_cast< int64_t >( blockPermutation[k] ) + 1;
		return q;
	}

	////////////////////
	// SparseCholesky

	struct SparseCholesky::Impl
	{
		mutable cholmod_common common;
		cholmod_factor *L = nullptr;	// CHOLMOD's symbolic factor, held only during the analysis
		std::unique_ptr< SupernodalFactor > factor;
		bool factored = false;

		Impl( void )
		{
			cholmod_l_start( &common );
			common.print = 0;
			common.error_handler = CholmodErrorHandler;
			common.supernodal = CHOLMOD_SUPERNODAL;
			common.final_asis = 1;
			// A failed factorisation is reported and dropped, so there is no point finishing it.
			common.quick_return_if_not_posdef = 1;
		}
		~Impl( void )
		{
			freeFactor();
			cholmod_l_finish( &common );
		}
		void freeFactor( void ){ if( L ) cholmod_l_free_factor( &L , &common ); factor.reset(); factored = false; }

		// The supernodal structure of CHOLMOD's symbolic factor, for the numeric factorisation of our own.
		SupernodalStructure structure( void ) const
		{
			SupernodalStructure S;
			const int64_t nsuper = static_cast< int64_t >( L->nsuper );
			const int64_t *super = static_cast< const int64_t * >( L->super ) , *pi = static_cast< const int64_t * >( L->pi ) , *px = static_cast< const int64_t * >( L->px );
			const int64_t *rows = static_cast< const int64_t * >( L->s ) , *perm = static_cast< const int64_t * >( L->Perm );
			S.n = static_cast< int64_t >( L->n );
			S.xsize = static_cast< int64_t >( L->xsize );
			S.super.assign( super , super + nsuper + 1 );
			S.pi.assign( pi , pi + nsuper + 1 );
			S.px.assign( px , px + nsuper + 1 );
			S.rows.assign( rows , rows + pi[nsuper] );
			S.permutation.assign( perm , perm + S.n );
			return S;
		}

		// The lower triangle of A as a CHOLMOD matrix with 64-bit indices (stype -1: lower part holds the matrix).
		cholmod_sparse *lowerTriangle( const Eigen::SparseMatrix< double > &A ) const
		{
			const int64_t n = A.rows();
			int64_t count = 0;
			for( int64_t c=0 ; c<n ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()>=c ) count++;
			cholmod_sparse *M = cholmod_l_allocate_sparse( n , n , count , 1 , 1 , -1 , CHOLMOD_REAL , &common );
			if( !M ) return nullptr;
			SuiteSparse_long *p = static_cast< SuiteSparse_long * >( M->p );
			SuiteSparse_long *i = static_cast< SuiteSparse_long * >( M->i );
			double *x = static_cast< double * >( M->x );
			bool sorted = true;
			int64_t k = 0;
			for( int64_t c=0 ; c<n ; c++ )
			{
				p[c] = k;
				for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()>=c )
				{
					if( k>p[c] && i[k-1]>=it.row() ) sorted = false;
					i[k] = it.row() , x[k] = it.value() , k++;
				}
			}
			p[n] = k;
			M->sorted = sorted ? 1 : 0;
			return M;
		}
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
		return analyzePattern( A , blockPermutation ) && factorize( A );
	}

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

		std::vector< int64_t > perm;
		CholeskyOrdering ordering = _ordering;
		if( blockPermutation )
		{
			if( n%2 || !IsPermutation( *blockPermutation , static_cast< size_t >( n/2 ) ) ){ _fail( Eigen::InvalidInput , "block permutation is not a permutation of the matrix's 2 x 2 blocks" ) ; return false; }
			perm = ExpandBlockPermutation( *blockPermutation );
		}
		else if( ordering==CholeskyOrdering::BlockNestedDissection )
		{
			// An odd size has no 2 x 2 blocks: order the unknowns themselves.
			if( n%2 ) ordering = CholeskyOrdering::Metis;
			else
			{
				try{ perm = ExpandBlockPermutation( BlockNestedDissection( A ) ); }
				catch( const Exception &e ){ _fail( Eigen::InvalidInput , e.what() ) ; return false; }
			}
		}

		cholmod_common &c = _impl->common;
		c.nmethods = 1;
		c.postorder = 1;
		if( !perm.empty() ) c.method[0].ordering = CHOLMOD_GIVEN;
		else switch( ordering )
		{
			case CholeskyOrdering::Metis:   c.method[0].ordering = CHOLMOD_METIS   ; break;
			case CholeskyOrdering::Nesdis:  c.method[0].ordering = CHOLMOD_NESDIS  ; break;
			case CholeskyOrdering::Amd:     c.method[0].ordering = CHOLMOD_AMD     ; break;
			case CholeskyOrdering::Natural: c.method[0].ordering = CHOLMOD_NATURAL ; break;
			case CholeskyOrdering::BlockNestedDissection: c.method[0].ordering = CHOLMOD_GIVEN ; break;
		}

		CholmodMessage.clear();
		cholmod_sparse *M = _impl->lowerTriangle( A );
		if( !M ){ _fail( Eigen::InvalidInput , "out of memory copying the matrix: " + CholmodMessage ) ; return false; }
		_lowerEntries = static_cast< int64_t >( M->nzmax );
		static_assert( sizeof( SuiteSparse_long )==sizeof( int64_t ) , "CHOLMOD's long indices must be 64 bits" );
		{
			// CHOLMOD's own METIS and NESDIS orderings call METIS.
			std::unique_ptr< MetisCall > call;
			if( perm.empty() && ( ordering==CholeskyOrdering::Metis || ordering==CholeskyOrdering::Nesdis ) ) call.reset( new MetisCall() );
			_impl->L = cholmod_l_analyze_p( M , perm.empty() ? nullptr : reinterpret_cast< SuiteSparse_long * >( perm.data() ) , nullptr , 0 , &c );
		}
		cholmod_l_free_sparse( &M , &c );
		if( !_impl->L || c.status<CHOLMOD_OK || !_impl->L->is_super ){ _impl->freeFactor() ; _fail( Eigen::InvalidInput , "symbolic analysis failed: " + CholmodMessage ) ; return false; }
		try
		{
			_impl->factor.reset( new SupernodalFactor( _impl->structure() ) );
			if( _tileSize>0 ) _impl->factor->setTileSize( _tileSize );
		}
		catch( const std::bad_alloc & ){ _impl->freeFactor() ; _fail( Eigen::InvalidInput , "out of memory after the symbolic analysis" ) ; return false; }
		cholmod_l_free_factor( &_impl->L , &c );
		_analysed = true;
		return true;
	}

	bool SparseCholesky::factorize( const Eigen::SparseMatrix< double > &A , const std::function< void () > &copied )
	{
		_info = Eigen::InvalidInput;
		_message.clear();
		if( !_analysed ){ _fail( Eigen::InvalidInput , "factorize called before a successful analyzePattern" ) ; return false; }
		if( A.rows()!=_n || A.cols()!=_n ){ _fail( Eigen::InvalidInput , "matrix size differs from the analysed one" ) ; return false; }
		if( _n==0 ){ _info = Eigen::Success ; return true; }

		SupernodalFactor &factor = *_impl->factor;
		_impl->factored = false;
		bool ok;
		try{ ok = factor.factorize( A , ThreadPool::NumThreads , copied ); }
		catch( const std::bad_alloc & ){ _fail( Eigen::InvalidInput , "out of memory in the numeric factorisation" ) ; return false; }
		if( !ok ){ _fail( Eigen::NumericalIssue , factor.message() ) ; return false; }
		_impl->factored = true;
		_info = Eigen::Success;
		return true;
	}

	Eigen::VectorXd SparseCholesky::solve( const Eigen::VectorXd &b ) const
	{
		if( _info!=Eigen::Success ) ThrowException( __FILE__ , __LINE__ , "Tolvane::SparseCholesky::solve" , "No successful factorisation to solve with" );
		if( b.size()!=_n ) ThrowException( __FILE__ , __LINE__ , "Tolvane::SparseCholesky::solve" , "Right-hand side has " , b.size() , " entries, expected " , _n );
		if( _n==0 ) return Eigen::VectorXd();

		return _impl->factor->solve( b );
	}

	std::vector< double > SparseCholesky::pivots( void ) const
	{
		if( _info!=Eigen::Success ) ThrowException( __FILE__ , __LINE__ , "Tolvane::SparseCholesky::pivots" , "No successful factorisation" );
		return _n ? _impl->factor->pivots() : std::vector< double >();
	}

	double SparseCholesky::factorNonZeros( void ) const { return _analysed ? _impl->common.lnz : 0; }
	double SparseCholesky::factorFlops( void ) const { return _analysed ? _impl->common.fl : 0; }
	double SparseCholesky::factorMemoryNeed( void ) const
	{
		if( !_analysed || !_impl->factor ) return 0;
		return _impl->factor->factorizeBytes( _lowerEntries , ThreadPool::NumThreads );
	}

	double SparseCholesky::peakMemory( void ) const { return static_cast< double >( _impl->common.memory_usage ); }

	std::vector< int64_t > SparseCholesky::permutation( void ) const
	{
		if( !_analysed || !_impl->factor ) return std::vector< int64_t >();
		return _impl->factor->permutation();
	}
}
