/*
 * Turns the tiled BLAS into two calls for a host program: one prepares the process and reports
 * whether CHOLMOD reaches the tiles, the other returns a wrapper that runs a given factorisation
 * inside a Scope.
 */
#include "tanfield/ReproducibleBlas.h"

#include <thread>

#include "blas/TiledBlas.h"

#if defined( __linux__ )
#include <sched.h>
#endif

extern "C" void openblas_set_num_threads( int numThreads );

namespace tanfield
{
	namespace
	{
		unsigned int Processors( void )
		{
#if defined( __linux__ )
			cpu_set_t set;
			// Counts the processors this process may run on: pinned to 4 of 16, it gets 4.
			if( sched_getaffinity( 0 , sizeof( set ) , &set )==0 && CPU_COUNT( &set )>0 ) return static_cast< unsigned int >( CPU_COUNT( &set ) );
#endif
			return std::thread::hardware_concurrency();
		}
	}

	bool ConfigureReproducibleBlas( void ){ return Tolvane::TiledBlas::ConfigureProcess(); }

	std::function< void ( const std::function< void () > & ) > ReproducibleFactorization( unsigned int threads )
	{
		// The count is settled here, not at each later call.
		const int workers = Tolvane::TiledBlas::Threads( threads ? threads : Processors() );
		return [workers]( const std::function< void () > &factorize )
		{
			// The workers live just as long as this call, also when factorize throws.
			Tolvane::TiledBlas::Scope scope( workers );
			factorize();
		};
	}
}

#ifdef TANFIELD_BLAS_SHARED
namespace
{
	// Loaded as a shared library (linked or preloaded): the tiles' OpenBLAS calls must be single-threaded.
	__attribute__(( constructor )) void SingleThreadedOpenBlas( void ){ openblas_set_num_threads( 1 ); }
}
#endif
