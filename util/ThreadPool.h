#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined( __linux__ )
#include <sched.h>
#endif

namespace Tolvane
{
	/// Parallel loops over index ranges, on up to NumThreads hardware threads.
	/// No threads are kept between calls: each call launches its extra workers and waits for them.
	struct ThreadPool
	{
		enum ParallelType { ASYNC , NONE };
		static inline const char *ParallelNames[] = { "async" , "none" };

		enum ScheduleType { STATIC , DYNAMIC };
		static inline const char *ScheduleNames[] = { "static" , "dynamic" };

		/// The processors this process may run on: the affinity mask where the system has one (so
		/// taskset, cgroups and batch schedulers are respected), else the hardware thread count
		/// (0 when unknown).
		static unsigned int HardwareThreads( void )
		{
#if defined( __linux__ )
			cpu_set_t set;
			if( sched_getaffinity( 0 , sizeof( set ) , &set )==0 && CPU_COUNT( &set )>0 ) return (unsigned int)CPU_COUNT( &set );
#endif
			return std::thread::hardware_concurrency();
		}

		/// Thread count used by the calls made from this thread; starts as HardwareThreads(). Each thread has
		/// its own, so two callers on two threads can choose different counts without affecting each other.
		static inline thread_local unsigned int NumThreads = HardwareThreads();

		static const size_t DefaultChunkSize = 128;

		/// Calls kernel( i ) exactly once for every i in [ begin , end ).
		/// Chunks of chunkSize consecutive indices run in increasing order on one thread; chunks run
		/// concurrently in any order. An exception escaping a kernel is rethrown here, after every
		/// worker has finished. Calls from several threads at once are independent.
		template< typename Kernel >
		static void ParallelFor( size_t begin , size_t end , Kernel &&kernel , ParallelType pType=ASYNC , ScheduleType schedule=DYNAMIC , size_t chunkSize=DefaultChunkSize )
		{
			if( end<=begin ) return;
			size_t n = end - begin;
			size_t threads = NumThreads;
			if( threads<2 || pType==NONE || chunkSize==0 )
			{
				for( size_t i=begin ; i<end ; i++ ) kernel( i );
				return;
			}

			size_t chunks;
			if( n>( threads-1 )*chunkSize ) chunks = ( n + chunkSize - 1 ) / chunkSize;
			else
			{
				// Few elements: one chunk per worker.
				chunkSize = ( n + threads - 1 ) / threads;
				threads = ( n + chunkSize - 1 ) / chunkSize;
				chunks = threads;
			}

			std::atomic< uint64_t > next( 0 );
			std::function< void ( unsigned int , size_t ) > chunkFunction = [&]( unsigned int , size_t c )
			{
				size_t first = begin + c*chunkSize , last = std::min< size_t >( first + chunkSize , end );
				for( size_t i=first ; i<last ; i++ ) kernel( i );
			};
			std::function< void ( unsigned int ) > staticWorker = [&]( unsigned int t )
			{
				for( size_t c=t ; c<chunks ; c+=threads ) chunkFunction( t , c );
			};
			std::function< void ( unsigned int ) > dynamicWorker = [&]( unsigned int t )
			{
				for( size_t c=next.fetch_add( 1 , std::memory_order_seq_cst ) ; c<chunks ; c=next.fetch_add( 1 , std::memory_order_seq_cst ) ) chunkFunction( t , c );
			};
			std::function< void ( unsigned int ) > &worker = schedule==DYNAMIC ? dynamicWorker : staticWorker;

			std::vector< std::future< void > > futures( threads-1 );
			// Every worker must finish before the stack objects they use go away, even when one throws.
			std::exception_ptr failure;
			// A worker that cannot start (no room for its stack under an address-space limit, a thread limit) has
			// its share run on this thread afterwards: fewer threads, the same results.
			unsigned int started = threads;
			try{ for( unsigned int t=1 ; t<threads ; t++ ) futures[t-1] = std::async( std::launch::async , worker , t ); }
			catch( const std::system_error & ){ for( started=1 ; started<threads && futures[started-1].valid() ; started++ ); }
			catch( ... ){ failure = std::current_exception(); }
			try{ worker( 0 ); for( unsigned int t=started ; t<threads && !failure ; t++ ) worker( t ); }
			catch( ... ){ failure = std::current_exception(); }
			for( size_t t=0 ; t<futures.size() ; t++ )
			{
				if( !futures[t].valid() ) continue;
				try{ futures[t].get(); }
				catch( ... ){ if( !failure ) failure = std::current_exception(); }
			}
			if( failure ) std::rethrow_exception( failure );
		}
	};
}
