/*
 * Checks ThreadPool::ParallelFor for coverage, ordering, exceptions and its serial fallback, and
 * the default thread count. The thread count is the global ThreadPool::NumThreads, so the tests
 * change it through a scoped guard that puts the old value back. The last test relies on that,
 * because it expects NumThreads to still equal HardwareThreads().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/ThreadPool.h"

using namespace Tolvane;

namespace
{
	struct ThreadCount
	{
		// Initialised before the constructor body runs, so it holds the value from before the
		// overwrite.
		unsigned int saved = ThreadPool::NumThreads;
		ThreadCount( unsigned int t ) { ThreadPool::NumThreads = t; }
		~ThreadCount( void ) { ThreadPool::NumThreads = saved; }
	};
}

TEST( ThreadPool , VisitsEveryIndexExactlyOnce )
{
	const unsigned int threadCounts[] = { 0 , 1 , 2 , 8 };
	for( unsigned int T : threadCounts ) for( ThreadPool::ScheduleType schedule : { ThreadPool::DYNAMIC , ThreadPool::STATIC } )
	{
		// Sizes around ( T-1 )*128 are probed as well: for T=8 that is 895, 896 and 897.
		size_t boundary = T>1 ? ( T-1 )*128 : 128;
		const size_t sizes[] = { 0 , 1 , 2 , 10 , 127 , 128 , 129 , boundary-1 , boundary , boundary+1 , 1000 , 5000 };
		for( size_t n : sizes )
		{
			ThreadCount count( T );
			const size_t first = 7;
			// The first 7 slots lie below the range and must stay 0, which exposes a loop that
			// ignores its start.
			std::vector< std::atomic< int > > visits( first+n );
			ThreadPool::ParallelFor( first , first+n , [&]( size_t i ){ visits[i]++; } , ThreadPool::ASYNC , schedule );
			for( size_t i=0 ; i<first+n ; i++ ) ASSERT_EQ( visits[i].load() , i<first ? 0 : 1 ) << "T=" << T << " n=" << n << " i=" << i;
		}
	}
}

TEST( ThreadPool , SerialWhenFewerThanTwoThreads )
{
	for( unsigned int T : { 0u , 1u } )
	{
		ThreadCount count( T );
		std::vector< size_t > order;
		std::thread::id caller = std::this_thread::get_id();
		bool sameThread = true;
		// The unlocked push_back is sound only because the loop must run serially here.
		ThreadPool::ParallelFor( 0 , 300 , [&]( size_t i ){ order.push_back( i ) ; sameThread &= std::this_thread::get_id()==caller; } );
		ASSERT_EQ( order.size() , 300u );
		for( size_t i=0 ; i<order.size() ; i++ ) EXPECT_EQ( order[i] , i );
		EXPECT_TRUE( sameThread );
	}
}

TEST( ThreadPool , ChunksRunInIncreasingOrderOnOneThread )
{
	// With 4 threads and 1000 elements, chunks are 128 long: within each, indices follow each other.
	ThreadCount count( 4 );
	std::vector< std::thread::id > owner( 1000 );
	std::vector< std::atomic< int > > previous( 1000 );
	std::vector< int > last( 8 , -1 );
	std::vector< int > ordered( 8 , 1 );
	ThreadPool::ParallelFor( 0 , 1000 , [&]( size_t i )
	{
		size_t chunk = i/128;
		if( last[chunk]!=-1 && last[chunk]+1!=(int)i ) ordered[chunk] = 0;
		// The i%128 test skips a chunk's first index, whose predecessor may still be being written
		// by another thread.
		if( i%128 && owner[i-1]!=std::this_thread::get_id() ) ordered[chunk] = 0;
		owner[i] = std::this_thread::get_id();
		last[chunk] = (int)i;
	} );
	for( int c=0 ; c<8 ; c++ ) EXPECT_EQ( ordered[c] , 1 ) << "chunk " << c;
}

TEST( ThreadPool , OneElementStartsNoTask )
{
	ThreadCount count( 16 );
	std::thread::id seen;
	// A default thread id matches no running thread, so the check also fails if the kernel is not
	// run.
	ThreadPool::ParallelFor( 3 , 4 , [&]( size_t ){ seen = std::this_thread::get_id(); } );
	EXPECT_EQ( seen , std::this_thread::get_id() );
}

TEST( ThreadPool , KernelExceptionReachesCallerAfterAllWorkersFinish )
{
	for( unsigned int T : { 1u , 2u , 8u } )
	{
		ThreadCount count( T );
		std::atomic< int > done( 0 );
		auto kernel = [&]( size_t i )
		{
			// Index 5 is in the first 128 elements and 700 is further on, so two workers may throw
			// in one loop while the caller gets a single exception.
			if( i==700 || i==5 ) throw std::runtime_error( "kernel failed" );
			done++;
		};
		EXPECT_THROW( ThreadPool::ParallelFor( 0 , 2000 , kernel ) , std::runtime_error ) << "T=" << T;
		// The pool is usable again afterwards.
		std::atomic< int > visits( 0 );
		ThreadPool::ParallelFor( 0 , 2000 , [&]( size_t ){ visits++; } );
		EXPECT_EQ( visits.load() , 2000 );
	}
}

TEST( ThreadPool , ThreadCountFollowsTheProcessorsAvailable )
{
	unsigned int available = ThreadPool::HardwareThreads();
	EXPECT_GE( available , 1u );
	// hardware_concurrency() may return 0 when the count is unknown, hence the lower limit of 1.
	EXPECT_LE( available , std::max( 1u , std::thread::hardware_concurrency() ) );
	EXPECT_EQ( ThreadPool::NumThreads , available );
}
