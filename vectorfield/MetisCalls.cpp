#include "vectorfield/MetisCalls.h"

#include <csignal>
#include <cstddef>
#include <mutex>

#include <dlfcn.h>

#define TANFIELD_STRINGIFY_( x ) #x
#define TANFIELD_STRINGIFY( x ) TANFIELD_STRINGIFY_( x )

namespace Tolvane
{
	namespace
	{
		// Shared by every caller in the process on purpose: it guards a process-wide resource (the C library's
		// random state and signal dispositions) and holds no result.
		std::mutex &SerialLock( void ){ static std::mutex lock; return lock; }

		struct SignalKeeper
		{
			std::mutex lock;
			size_t active = 0;
			struct sigaction abortAction , terminateAction;
		};
		SignalKeeper &Keeper( void ){ static SignalKeeper keeper; return keeper; }
	}

	bool MetisCallsMayOverlap( void )
	{
		static const bool overlap = []( void )
		{
			const void *symbol = dlsym( RTLD_DEFAULT , TANFIELD_STRINGIFY( TANFIELD_THREAD_LOCAL_RAND_MARKER ) );
			if( !symbol ) return false;
			const ThreadLocalRandMarker *marker = static_cast< const ThreadLocalRandMarker * >( symbol );
			if( marker->version!=1 || !marker->rand || !marker->srand ) return false;
			// The marker alone is not enough: METIS must reach these functions when it calls rand and srand.
			return dlsym( RTLD_DEFAULT , "rand" )==reinterpret_cast< void * >( marker->rand ) && dlsym( RTLD_DEFAULT , "srand" )==reinterpret_cast< void * >( marker->srand );
		}();
		return overlap;
	}

	MetisCall::MetisCall( bool overlap ) : _locked( !overlap )
	{
		if( _locked ) SerialLock().lock();
		SignalKeeper &keeper = Keeper();
		std::lock_guard< std::mutex > lock( keeper.lock );
		if( keeper.active++==0 )
		{
			sigaction( SIGABRT , nullptr , &keeper.abortAction );
			sigaction( SIGTERM , nullptr , &keeper.terminateAction );
		}
	}

	MetisCall::~MetisCall( void )
	{
		{
			SignalKeeper &keeper = Keeper();
			std::lock_guard< std::mutex > lock( keeper.lock );
			if( --keeper.active==0 )
			{
				sigaction( SIGABRT , &keeper.abortAction , nullptr );
				sigaction( SIGTERM , &keeper.terminateAction , nullptr );
			}
		}
		if( _locked ) SerialLock().unlock();
	}
}
