#include "app/InterruptCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace InterruptCleanup
{
	namespace
	{
		// The handler may only touch what is async-signal-safe: a fixed buffer, a flag, unlink and raise.
		char Path[4096];
		volatile std::sig_atomic_t Armed = 0;
		// A Hold blocks the signals on its own thread only; a library's threads (BLAS, MPI) may still take one. There
		// the handler leaves it to the Hold, which handles it when it ends, once the file it holds for is registered.
		std::atomic< int > Holding( 0 ) , Pending( 0 );
		static_assert( std::atomic< int >::is_always_lock_free , "the handler's flags must be lock-free" );

		void RemoveAndRaiseNow( int signal )
		{
			if( Armed ) ::unlink( Path );
			::raise( signal );
		}

		const int Signals[] = { SIGINT , SIGTERM , SIGHUP , SIGXFSZ };

		extern "C" void RemoveAndRaise( int signal )
		{
			// Pending first, Holding again after: either this sees the Hold end, or the Hold's end sees Pending.
			if( Holding.load() ){ Pending.store( signal ) ; if( Holding.load() ) return; }
			// SA_RESETHAND has put the default action back; the signal is delivered again once this returns.
			RemoveAndRaiseNow( signal );
		}
	}

	void Install( void )
	{
		struct sigaction action;
		std::memset( &action , 0 , sizeof( action ) );
		action.sa_handler = RemoveAndRaise;
		action.sa_flags = SA_RESETHAND;
		sigemptyset( &action.sa_mask );
		for( int s : Signals ) sigaddset( &action.sa_mask , s );
		for( int s : Signals )
		{
			// A signal the caller ignores (SIGINT and SIGHUP of a background job, nohup) stays ignored.
			struct sigaction previous;
			if( ::sigaction( s , nullptr , &previous )==0 && previous.sa_handler==SIG_IGN ) continue;
			::sigaction( s , &action , nullptr );
		}
	}

	void Register( const std::string &path )
	{
		Armed = 0;
		if( path.empty() || path.size()>=sizeof( Path ) ) return;
		std::memcpy( Path , path.c_str() , path.size()+1 );
		Armed = 1;
	}

	Hold::Hold( void )
	{
		sigset_t held;
		sigemptyset( &held );
		for( int s : Signals ) sigaddset( &held , s );
		pthread_sigmask( SIG_BLOCK , &held , &_previous );
		Holding.store( 1 );
	}

	Hold::~Hold( void )
	{
		Holding.store( 0 );
		const int pending = Pending.exchange( 0 );
		pthread_sigmask( SIG_SETMASK , &_previous , nullptr );
		// A signal another thread took meanwhile: its default action is back (SA_RESETHAND), so this ends the run.
		if( pending ) RemoveAndRaiseNow( pending );
	}
}
