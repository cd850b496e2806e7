#include "BlasThreads.h"

#include <mutex>

// OpenBLAS's thread controls, weak: null when the BLAS the module is linked with is not OpenBLAS.
extern "C"
{
	int openblas_get_num_threads( void ) __attribute__(( weak ));
	void openblas_set_num_threads( int numThreads ) __attribute__(( weak ));
}

namespace tanfield_python
{
	namespace
	{
		// OpenBLAS's thread count is one setting for the whole process, so the factorisations running at once
		// (from several Python threads) are counted: the first one saves and lowers it, the last one restores it.
		std::mutex BlasMutex;
		int Factorizations = 0;
		int SavedThreads = 0;

		struct OneBlasThread
		{
			OneBlasThread( void )
			{
				std::lock_guard< std::mutex > lock( BlasMutex );
				if( Factorizations++==0 )
				{
					SavedThreads = openblas_get_num_threads();
					openblas_set_num_threads( 1 );
				}
			}
			~OneBlasThread( void )
			{
				std::lock_guard< std::mutex > lock( BlasMutex );
				if( --Factorizations==0 ) openblas_set_num_threads( SavedThreads );
			}
		};
	}

	void SingleThreadedBlasFactorization( const std::function< void () > &factorize )
	{
		if( !openblas_get_num_threads || !openblas_set_num_threads ) return factorize();
		OneBlasThread scope;
		factorize();
	}
}
