#include "app/AddressSpaceLimit.h"

#include <cstddef>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
	const char OpenBlasThreads[] = "OPENBLAS_NUM_THREADS=";

	bool AddressSpaceLimited( void )
	{
		struct rlimit limit;
		return getrlimit( RLIMIT_AS , &limit )==0 && limit.rlim_cur!=RLIM_INFINITY;
	}

	/// Called with the process's arguments and environment before any shared library's initialiser; nothing
	/// here allocates (the C library is not initialised for that yet).
	void StartWithOneOpenBlasThread( int , char **argv , char **envp )
	{
		if( !AddressSpaceLimited() ) return;
		static char *environment[4096];
		static char setting[] = "OPENBLAS_NUM_THREADS=1";
		size_t n = 0;
		for( ; envp[n] ; n++ )
		{
			size_t k = 0;
			while( OpenBlasThreads[k] && envp[n][k]==OpenBlasThreads[k] ) k++;
			if( !OpenBlasThreads[k] ) return;	// set by the caller: left as it is
			if( n+2>=sizeof( environment ) / sizeof( environment[0] ) ) return;
			environment[n] = envp[n];
		}
		environment[n] = setting;
		environment[n+1] = nullptr;
		execve( "/proc/self/exe" , argv , environment );	// returns only on failure: carry on as started
	}

	__attribute__(( section( ".preinit_array" ) , used )) void ( *const StartWithOneOpenBlasThreadEntry )( int , char ** , char ** ) = StartWithOneOpenBlasThread;
}

void FitAllocatorToAddressSpaceLimit( void )
{
	if( AddressSpaceLimited() ) mallopt( M_ARENA_MAX , 1 );
}
