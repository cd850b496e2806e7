#include "BlasThreads.h"

#include <mutex>

#include <dlfcn.h>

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
		// OpenBLAS's thread count is one setting for the whole process, so the scopes alive at once are counted:
		// the first one saves and lowers it, the last one restores it.
		std::mutex BlasMutex;
		int Scopes = 0;
		int SavedThreads = 0;

		bool HaveOpenBlas( void ){ return openblas_get_num_threads && openblas_set_num_threads; }
	}

	FactorizationHook TiledFactorization( unsigned int threads )
	{
		// tanfield::ReproducibleFactorization( unsigned int ), looked up among the process's global symbols: found
		// only when a program linked libtanfield_blas or the process was started with it preloaded.
		typedef FactorizationHook ( *Maker )( unsigned int );
		static const Maker maker = reinterpret_cast< Maker >( dlsym( RTLD_DEFAULT , "_ZN8tanfield25ReproducibleFactorizationEj" ) );
		return maker ? maker( threads ) : FactorizationHook();
	}

	OneBlasThread::OneBlasThread( void )
	{
		if( !HaveOpenBlas() ) return;
		std::lock_guard< std::mutex > lock( BlasMutex );
		if( Scopes++==0 )
		{
			SavedThreads = openblas_get_num_threads();
			openblas_set_num_threads( 1 );
		}
	}

	OneBlasThread::~OneBlasThread( void )
	{
		if( !HaveOpenBlas() ) return;
		std::lock_guard< std::mutex > lock( BlasMutex );
		if( --Scopes==0 ) openblas_set_num_threads( SavedThreads );
	}
}
