/*
 * Defines the Fortran symbols dgemm_, dsyrk_, dtrsm_ and dpotrf_ and cuts large calls into tiles
 * of fixed size. An entry point counts the call and passes it on to Gemm, Syrk, Trsm or Potrf,
 * which either call OpenBLAS directly or hand numbered tasks to Run. Run uses the pool of the
 * calling thread's current Scope, or a plain loop without one. The tiles of one call write
 * disjoint parts of the output, so they may finish in any order. The current pool is thread-local,
 * so a Scope must be created and destroyed on the thread that makes the BLAS calls.
 */
#include "blas/TiledBlas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <omp.h>
#include <suitesparse/cholmod.h>

// OpenBLAS's C interface, declared here with the enumeration values of cblas.h so that no particular
// BLAS header is needed on the include path.
extern "C"
{
	void openblas_set_num_threads( int numThreads );
	void cblas_dgemm( int order , int transA , int transB , int m , int n , int k , double alpha , const double *A , int lda , const double *B , int ldb , double beta , double *C , int ldc );
	void cblas_dsyrk( int order , int uplo , int trans , int n , int k , double alpha , const double *A , int lda , double beta , double *C , int ldc );
	void cblas_dtrsm( int order , int side , int uplo , int transA , int diag , int m , int n , double alpha , const double *A , int lda , double *B , int ldb );
}

namespace
{
	enum { ColMajor=102 , NoTrans=111 , Trans=112 , Upper=121 , Lower=122 , NonUnit=131 , Unit=132 , Left=141 , Right=142 };

	// Tile edge for the output of gemm / syrk and the rows (or columns) of trsm; block size of potrf.
	// Fixed numbers: the tiling, and with it every rounding, must not depend on the thread count.
	const int TileSize = 256;
	const int PotrfBlock = 256;
	// Calls below this many multiply-adds are not worth waking the workers for.
	const double MinTiledMultiplyAdds = double( 1<<24 );

	std::atomic< uint64_t > TiledCallCount( 0 );
	std::atomic< uint64_t > CallCount( 0 );

	// Conjugate transpose ('C') also maps to Trans; for real matrices the two are the same.
	int TransCode( char t ){ return ( t=='N' || t=='n' ) ? NoTrans : Trans; }
	bool IsLower( char u ){ return u=='L' || u=='l'; }
	// Rounds up: 600 rows make 3 tiles, of 256, 256 and 88.
	int Tiles( int n ){ return ( n + TileSize - 1 ) / TileSize; }
}

namespace Tolvane
{
	namespace TiledBlas
	{
		// Workers sleeping on a condition variable; each call publishes a job of numbered tasks that the
		// workers and the calling thread take from one atomic counter.
		struct Scope::Pool
		{
			// Every run has a Job of its own, shared by pointer, so a worker that wakes late still
			// reads valid counters. The task pointer refers to the caller's function and is
			// followed only for an index below count, while run is still waiting.
			struct Job
			{
				const std::function< void ( size_t ) > *task;
				size_t count;
				std::atomic< size_t > next{ 0 };
				std::atomic< size_t > finished{ 0 };
			};

			std::vector< std::thread > workers;
			std::mutex mutex;
			std::condition_variable wake , done;
			std::shared_ptr< Job > job;
			// Increases with each published job. Workers compare it with the last value they saw,
			// so a spurious wake-up does nothing and a job published while a worker was busy is
			// still noticed.
			uint64_t generation = 0;
			bool stop = false;

			explicit Pool( int extraWorkers )
			{
				// Started in the constructor body, when the mutex and condition variables declared
				// after workers already exist.
				for( int w=0 ; w<extraWorkers ; w++ ) workers.emplace_back( [this]( void ){ workerLoop(); } );
			}
			~Pool( void )
			{
				{
					// Setting stop under the lock keeps a worker from testing the condition,
					// missing the notification and then sleeping for good, which would hang the
					// joins below.
					std::lock_guard< std::mutex > lock( mutex );
					stop = true;
				}
				wake.notify_all();
				for( std::thread &w : workers ) w.join();
			}

			// Runs tasks until none is left; tells the caller when the last one of the job is done.
			void work( Job &j )
			{
				// fetch_add gives each index to exactly one thread; whichever thread draws count
				// or more leaves the loop.
				for( size_t t=j.next.fetch_add( 1 ) ; t<j.count ; t=j.next.fetch_add( 1 ) )
				{
					( *j.task )( t );
					// Counted after the task has run, so just one thread sees the full count: with
					// 3 tasks, the one that gets 2 back. It takes the mutex before notifying so
					// that the signal cannot fall between run's test and its sleep.
					if( j.finished.fetch_add( 1 )+1==j.count )
					{
						std::lock_guard< std::mutex > lock( mutex );
						done.notify_all();
					}
				}
			}

			void workerLoop( void )
			{
				// Equal to the initial generation, so a worker that starts before the first job
				// sleeps, and one that starts after it joins in at once.
				uint64_t seen = 0;
				for( ;; )
				{
					std::shared_ptr< Job > current;
					{
						std::unique_lock< std::mutex > lock( mutex );
						wake.wait( lock , [&]( void ){ return stop || generation!=seen; } );
						if( stop ) return;
						seen = generation;
						// Copied under the lock, because run clears job when it finishes; the copy
						// may then be null.
						current = job;
					}
					// A worker that wakes late finds the counter exhausted and does nothing.
					if( current ) work( *current );
				}
			}

			// Publishes a job, works on it too, and returns when its last task has finished. It
			// handles one job at a time, which holds because the pool is reached through a
			// thread-local pointer.
			void run( size_t count , const std::function< void ( size_t ) > &task )
			{
				std::shared_ptr< Job > j = std::make_shared< Job >();
				j->task = &task;
				j->count = count;
				{
					std::lock_guard< std::mutex > lock( mutex );
					job = j;
					generation++;
				}
				wake.notify_all();
				work( *j );
				std::unique_lock< std::mutex > lock( mutex );
				// Finding no more tasks to take is not enough: workers may still be inside one,
				// using the caller's matrices and the function that task points to.
				done.wait( lock , [&]( void ){ return j->finished.load()==count; } );
				job.reset();
			}
		};

		namespace
		{
			thread_local Scope::Pool *CurrentPool = nullptr;
		}

		Scope::Scope( int threads ) : _pool( nullptr ) , _previous( CurrentPool )
		{
			// This setting applies to the whole process and stays in force after the Scope ends.
			openblas_set_num_threads( 1 );
			if( threads>1 ) _pool = new Pool( threads-1 );
			// A null pool is installed as well, so a Scope of 1 inside a Scope of 8 runs its tiles
			// serially.
			CurrentPool = _pool;
		}

		Scope::~Scope( void )
		{
			// The outer pool is put back before this one is deleted, so CurrentPool does not
			// dangle.
			CurrentPool = _previous;
			delete _pool;
		}

		uint64_t TiledCalls( void ){ return TiledCallCount.load(); }
		uint64_t Calls( void ){ return CallCount.load(); }

		int Threads( unsigned int toolThreads )
		{
			if( const char *value = std::getenv( "OPENBLAS_NUM_THREADS" ) )
			{
				char *end = nullptr;
				long threads = std::strtol( value , &end , 10 );
				// The whole string must be a number from 1 to 1024; "8x", "0" and "2000" fall back
				// to toolThreads, and a toolThreads of 0 becomes 1.
				if( end!=value && *end=='\0' && threads>0 && threads<=1024 ) return static_cast< int >( threads );
			}
			return std::max< int >( 1 , static_cast< int >( toolThreads ) );
		}

		bool ConfigureProcess( void )
		{
			openblas_set_num_threads( 1 );
			omp_set_max_active_levels( 0 );

			// A dense 300 x 300 system is one supernode: CHOLMOD factors it with dsyrk_/dgemm_ and dpotrf_.
			const SuiteSparse_long n = 300;
			cholmod_common common;
			cholmod_l_start( &common );
			common.print = 0;
			common.error_handler = nullptr;
			// Forcing the supernodal method, with a single natural ordering and no postordering,
			// keeps the dense matrix as it is and sends the work through BLAS.
			common.supernodal = CHOLMOD_SUPERNODAL;
			common.nmethods = 1;
			common.method[0].ordering = CHOLMOD_NATURAL;
			common.postorder = 0;
			bool reached = false;
			// Just the lower triangle is stored (stype -1), sorted and packed: 300*301/2 = 45150
			// entries.
			cholmod_sparse *A = cholmod_l_allocate_sparse( n , n , n*( n+1 )/2 , 1 , 1 , -1 , CHOLMOD_REAL , &common );
			if( A )
			{
				SuiteSparse_long *p = static_cast< SuiteSparse_long * >( A->p ) , *i = static_cast< SuiteSparse_long * >( A->i );
				double *x = static_cast< double * >( A->x );
				SuiteSparse_long k = 0;
				for( SuiteSparse_long c=0 ; c<n ; c++ )
				{
					p[c] = k;
					// The diagonal is 300, while the 299 other entries of a row are at most 1/2
					// each and sum to under 150. The matrix is thus diagonally dominant and
					// positive definite, so the factorisation cannot fail for numerical reasons.
					for( SuiteSparse_long r=c ; r<n ; r++ ) i[k] = r , x[k++] = r==c ? double( n ) : 1. / double( 1 + r + c );
				}
				p[n] = k;
				const uint64_t before = CallCount.load();
				cholmod_factor *L = cholmod_l_analyze( A , &common );
				if( L && cholmod_l_factorize( A , L , &common ) && common.status==CHOLMOD_OK ) reached = CallCount.load()>before;
				cholmod_l_free_factor( &L , &common );
				cholmod_l_free_sparse( &A , &common );
			}
			cholmod_l_finish( &common );
			return reached;
		}

		namespace
		{
			void Run( size_t count , const std::function< void ( size_t ) > &task )
			{
				TiledCallCount++;
				// In the serial case the same tiles are computed in index order, so the results
				// match those of the pool bit for bit.
				if( CurrentPool && count>1 ) CurrentPool->run( count , task );
				else for( size_t t=0 ; t<count ; t++ ) task( t );
			}

			void Gemm( char transA , char transB , int m , int n , int k , double alpha , const double *A , int lda , const double *B , int ldb , double beta , double *C , int ldc )
			{
				int ta = TransCode( transA ) , tb = TransCode( transB );
				if( m<=0 || n<=0 ) return;
				// The product is formed in double because it can exceed an int: 3000 x 3000 x 3000
				// is 2.7e10.
				if( ( m<=TileSize && n<=TileSize ) || double( m )*n*k<MinTiledMultiplyAdds )
				{
					cblas_dgemm( ColMajor , ta , tb , m , n , k , alpha , A , lda , B , ldb , beta , C , ldc );
					return;
				}
				int rowTiles = Tiles( m ) , columnTiles = Tiles( n );
				Run( size_t( rowTiles )*columnTiles , [&]( size_t t )
				{
					// Tasks number the tiles down the columns. For m = 600, n = 300 there are 3 x
					// 2 tiles; t = 4 gives i0 = 256, j0 = 256 and a tile of 256 x 44.
					int i0 = int( t % rowTiles )*TileSize , j0 = int( t / rowTiles )*TileSize;
					int mi = std::min( TileSize , m-i0 ) , nj = std::min( TileSize , n-j0 );
					// Each tile takes its rows of op(A) and columns of op(B) but the full inner
					// length k, so an entry of C comes from a single call and beta is applied to
					// it once.
					const double *Ai = ta==NoTrans ? A + i0 : A + size_t( i0 )*lda;
					const double *Bj = tb==NoTrans ? B + size_t( j0 )*ldb : B + j0;
					cblas_dgemm( ColMajor , ta , tb , mi , nj , k , alpha , Ai , lda , Bj , ldb , beta , C + i0 + size_t( j0 )*ldc , ldc );
				} );
			}

			void Syrk( char uplo , char trans , int n , int k , double alpha , const double *A , int lda , double beta , double *C , int ldc )
			{
				bool lower = IsLower( uplo );
				int t = TransCode( trans );
				if( n<=0 ) return;
				if( n<=TileSize || double( n )*n*k*0.5<MinTiledMultiplyAdds )
				{
					cblas_dsyrk( ColMajor , lower ? Lower : Upper , t , n , k , alpha , A , lda , beta , C , ldc );
					return;
				}
				// Tiles of the stored triangle, in a fixed order: ( i , j ) with i >= j (lower) or i <= j (upper).
				int tiles = Tiles( n );
				// For n = 600 this lists 6 of the 9 tiles.
				std::vector< std::pair< int , int > > pairs;
				for( int j=0 ; j<tiles ; j++ ) for( int i=0 ; i<tiles ; i++ ) if( lower ? i>=j : i<=j ) pairs.emplace_back( i , j );
				// Rows ( columns for trans ) i0 ... of A, the factor of C's block rows i0 ...
				auto factor = [&]( int i0 ){ return t==NoTrans ? A + i0 : A + size_t( i0 )*lda; };
				Run( pairs.size() , [&]( size_t p )
				{
					int i0 = pairs[p].first*TileSize , j0 = pairs[p].second*TileSize;
					int mi = std::min( TileSize , n-i0 ) , nj = std::min( TileSize , n-j0 );
					double *Cij = C + i0 + size_t( j0 )*ldc;
					// A diagonal tile goes through syrk, which leaves the opposite triangle of C
					// untouched; the off-diagonal tiles lie wholly in the stored triangle, so a
					// full gemm is right for them.
					if( i0==j0 ) cblas_dsyrk( ColMajor , lower ? Lower : Upper , t , nj , k , alpha , factor( j0 ) , lda , beta , Cij , ldc );
					else if( t==NoTrans ) cblas_dgemm( ColMajor , NoTrans , Trans , mi , nj , k , alpha , factor( i0 ) , lda , factor( j0 ) , lda , beta , Cij , ldc );
					else cblas_dgemm( ColMajor , Trans , NoTrans , mi , nj , k , alpha , factor( i0 ) , lda , factor( j0 ) , lda , beta , Cij , ldc );
				} );
			}

			void Trsm( char side , char uplo , char transA , char diag , int m , int n , double alpha , const double *A , int lda , double *B , int ldb )
			{
				bool left = side=='L' || side=='l';
				int s = left ? Left : Right , u = IsLower( uplo ) ? Lower : Upper , ta = TransCode( transA ) , d = ( diag=='U' || diag=='u' ) ? Unit : NonUnit;
				if( m<=0 || n<=0 ) return;
				// Left: the columns of B are independent; right: its rows are.
				int independent = left ? n : m , triangle = left ? m : n;
				if( independent<=TileSize || double( triangle )*triangle*independent*0.5<MinTiledMultiplyAdds )
				{
					cblas_dtrsm( ColMajor , s , u , ta , d , m , n , alpha , A , lda , B , ldb );
					return;
				}
				// The triangle A is shared and only read. Each task solves its own slice of B and
				// applies alpha to it once.
				Run( size_t( Tiles( independent ) ) , [&]( size_t t )
				{
					int i0 = int( t )*TileSize , count = std::min( TileSize , independent-i0 );
					if( left ) cblas_dtrsm( ColMajor , s , u , ta , d , m , count , alpha , A , lda , B + size_t( i0 )*ldb , ldb );
					else cblas_dtrsm( ColMajor , s , u , ta , d , count , n , alpha , A , lda , B + i0 , ldb );
				} );
			}

			typedef void ( *PotrfFunction )( const char * , const int * , double * , const int * , int * );

			// Unblocked lower Cholesky, used only when no library dpotrf_ can be found behind ours.
			void UnblockedLowerCholesky( int n , double *A , int lda , int *info )
			{
				*info = 0;
				for( int j=0 ; j<n ; j++ )
				{
					double *column = A + size_t( j )*lda;
					double d = column[j];
					for( int k=0 ; k<j ; k++ ) d -= A[ j + size_t( k )*lda ] * A[ j + size_t( k )*lda ];
					// Written as !(d>0) so that NaN is rejected as well. info is the 1-based
					// column of the failing pivot, following LAPACK.
					if( !( d>0 ) ){ column[j] = d ; *info = j+1 ; return; }
					d = std::sqrt( d );
					column[j] = d;
					for( int i=j+1 ; i<n ; i++ )
					{
						double v = column[i];
						for( int k=0 ; k<j ; k++ ) v -= A[ i + size_t( k )*lda ] * A[ j + size_t( k )*lda ];
						column[i] = v / d;
					}
				}
			}

			// Declared ahead because its definition compares against the address of dpotrf_, which
			// in turn calls Potrf.
			PotrfFunction LibraryPotrf( void );

			void Potrf( char uplo , int n , double *A , int lda , int *info )
			{
				*info = 0;
				if( n<=0 ) return;
				PotrfFunction library = LibraryPotrf();
				auto diagonalBlock = [&]( int nb , double *block ) -> int
				{
					int blockInfo = 0;
					char l = 'L';
					if( library ) library( &l , &nb , block , &lda , &blockInfo );
					else UnblockedLowerCholesky( nb , block , lda , &blockInfo );
					return blockInfo;
				};
				// Upper triangles and matrices below 512 are factored in one unblocked call here;
				// without a library dpotrf_, an upper request returns info = -1.
				if( !IsLower( uplo ) || n<2*PotrfBlock )
				{
					if( IsLower( uplo ) ){ *info = diagonalBlock( n , A ) ; return; }
					char u = 'U';
					if( library ) library( &u , &n , A , &lda , info );
					else *info = -1;
					return;
				}
				// Right-looking blocked factorisation: factor a diagonal block, solve the panel below it,
				// update the trailing matrix; the panel and the update are tiled.
				for( int j0=0 ; j0<n ; j0+=PotrfBlock )
				{
					int nb = std::min( PotrfBlock , n-j0 );
					double *A11 = A + j0 + size_t( j0 )*lda;
					int blockInfo = diagonalBlock( nb , A11 );
					// The block's pivot number is shifted to the whole matrix: pivot 5 of the
					// block at 256 is reported as 261.
					if( blockInfo ){ *info = blockInfo + j0 ; return; }
					// For n = 600 the blocks are 256, 256 and 88, leaving 344, 88 and 0 rows
					// below.
					int rest = n - j0 - nb;
					if( rest==0 ) break;
					double *A21 = A11 + nb , *A22 = A11 + nb + size_t( nb )*lda;
					// Replaces A21 by A21 * L11^-T, the finished panel of L. The update of A22
					// below needs this result, so the two cannot be swapped.
					Trsm( 'R' , 'L' , 'T' , 'N' , rest , nb , 1. , A11 , lda , A21 , lda );
					Syrk( 'L' , 'N' , rest , nb , -1. , A21 , lda , 1. , A22 , lda );
				}
			}
		}
	}
}

// The Fortran BLAS / LAPACK entry points CHOLMOD calls (32-bit integers, no hidden string lengths read).
extern "C"
{
	void dgemm_( const char *transA , const char *transB , const int *m , const int *n , const int *k , const double *alpha , const double *A , const int *lda , const double *B , const int *ldb , const double *beta , double *C , const int *ldc )
	{
		// Counted once per call from outside; the Trsm and Syrk steps within Potrf bypass these
		// entry points and do not add to it.
		CallCount++;
		Tolvane::TiledBlas::Gemm( *transA , *transB , *m , *n , *k , *alpha , A , *lda , B , *ldb , *beta , C , *ldc );
	}

	void dsyrk_( const char *uplo , const char *trans , const int *n , const int *k , const double *alpha , const double *A , const int *lda , const double *beta , double *C , const int *ldc )
	{
		CallCount++;
		Tolvane::TiledBlas::Syrk( *uplo , *trans , *n , *k , *alpha , A , *lda , *beta , C , *ldc );
	}

	void dtrsm_( const char *side , const char *uplo , const char *transA , const char *diag , const int *m , const int *n , const double *alpha , const double *A , const int *lda , double *B , const int *ldb )
	{
		CallCount++;
		Tolvane::TiledBlas::Trsm( *side , *uplo , *transA , *diag , *m , *n , *alpha , A , *lda , B , *ldb );
	}

	void dpotrf_( const char *uplo , const int *n , double *A , const int *lda , int *info )
	{
		CallCount++;
		Tolvane::TiledBlas::Potrf( *uplo , *n , A , *lda , info );
	}
}

namespace Tolvane
{
	namespace TiledBlas
	{
		namespace
		{
			// The next dpotrf_ after this program's in the dynamic linker's search order (OpenBLAS's).
			PotrfFunction LibraryPotrf( void )
			{
				static PotrfFunction library = []( void ) -> PotrfFunction
				{
					void *symbol = dlsym( RTLD_NEXT , "dpotrf_" );
					// Were the lookup to return this program's own dpotrf_, Potrf would call
					// itself without end on its diagonal blocks; null selects the built-in
					// fallback instead.
					if( !symbol || symbol==reinterpret_cast< void * >( &dpotrf_ ) ) return nullptr;
					return reinterpret_cast< PotrfFunction >( symbol );
				}();
				return library;
			}
		}
	}
}
