/*
 * Splits a forest into tasks and runs them on several threads in dependency order. The constructor
 * sums work up the tree and folds light subtrees into single tasks; RunTree then treats those
 * tasks as a smaller forest, releasing parents after children or the reverse. Workers share one
 * ready stack and its counters, all guarded by a single mutex that is dropped while a task runs.
 * Both parts rely on parent[s] > s, so one sweep over the indices suffices in either direction.
 */
#include "vectorfield/TreeTasks.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace Tolvane
{
	TreeTasks::TreeTasks( const std::vector< int64_t > &parent , const std::vector< double > &ownWork , unsigned int threads )
	{
		const int64_t nsuper = static_cast< int64_t >( parent.size() );
		std::vector< double > work( ownWork );
		double total = 0;
		for( int64_t s=0 ; s<nsuper ; s++ )
		{
			// Children have smaller indices, so work[s] is already its full subtree sum when it is
			// added to the parent.
			total += ownWork[s];
			if( parent[s]>=0 ) work[ parent[s] ] += work[s];
		}
		// With total 320 and 2 threads the limit is 10: a node of subtree work 8 joins its
		// parent's task if the parent's is 9, but roots its own if it is 12.
		const double small = total / ( 16. * threads );
		owner.resize( static_cast< size_t >( nsuper ) );
		// Descending, so owner[p] is final before a child copies it.
		for( int64_t s=nsuper-1 ; s>=0 ; s-- )
		{
			const int64_t p = parent[s];
			owner[s] = ( work[s]<=small && p>=0 && work[p]<=small ) ? owner[p] : s;
		}
		memberStart.assign( static_cast< size_t >( nsuper+1 ) , 0 );
		members.resize( static_cast< size_t >( nsuper ) );
		// Counting sort by owner; the ascending fill below keeps each task's nodes children first,
		// its root last.
		for( int64_t s=0 ; s<nsuper ; s++ ) memberStart[ owner[s]+1 ]++;
		for( int64_t s=0 ; s<nsuper ; s++ ) memberStart[s+1] += memberStart[s];
		std::vector< int64_t > next( memberStart.begin() , memberStart.end()-1 );
		for( int64_t s=0 ; s<nsuper ; s++ ) members[ next[ owner[s] ]++ ] = s;
	}

	void RunTree( const std::vector< int64_t > &parent , const TreeTasks &tasks , bool upward , unsigned int threads , const std::function< void ( int64_t , unsigned int ) > &run )
	{
		const int64_t nsuper = static_cast< int64_t >( parent.size() );
		std::mutex mutex;
		std::condition_variable changed;
		std::vector< int64_t > ready , pending( static_cast< size_t >( nsuper ) , 0 ) , childStart , children;
		int64_t remaining = 0;
		std::exception_ptr failure;
		// Task r's parent task, and (downward) the tasks each one releases.
		auto parentTask = [&]( int64_t r ){ return parent[r]<0 ? int64_t( -1 ) : tasks.owner[ parent[r] ]; };
		if( !upward )
		{
			childStart.assign( static_cast< size_t >( nsuper+1 ) , 0 );
			for( int64_t r=0 ; r<nsuper ; r++ ) if( tasks.owner[r]==r && parentTask( r )>=0 ) childStart[ parentTask( r )+1 ]++;
			for( int64_t r=0 ; r<nsuper ; r++ ) childStart[r+1] += childStart[r];
			children.resize( static_cast< size_t >( childStart[nsuper] ) );
			std::vector< int64_t > next( childStart.begin() , childStart.end()-1 );
			for( int64_t r=0 ; r<nsuper ; r++ ) if( tasks.owner[r]==r && parentTask( r )>=0 ) children[ next[ parentTask( r ) ]++ ] = r;
		}
		for( int64_t r=0 ; r<nsuper ; r++ ) if( tasks.owner[r]==r )
		{
			remaining++;
			if( upward && parentTask( r )>=0 ) pending[ parentTask( r ) ]++;
		}
		// Pushed in descending order because workers pop from the back, so the lowest index starts
		// first.
		for( int64_t r=nsuper-1 ; r>=0 ; r-- ) if( tasks.owner[r]==r && ( upward ? pending[r]==0 : parentTask( r )<0 ) ) ready.push_back( r );

		auto worker = [&]( unsigned int thread )
		{
			std::unique_lock< std::mutex > lock( mutex );
			for( ;; )
			{
				if( !ready.empty() )
				{
					const int64_t r = ready.back();
					ready.pop_back();
					lock.unlock();
					// A failed task still counts as finished and releases its dependents;
					// otherwise remaining would never reach zero and the workers would wait
					// forever.
					try{ run( r , thread ); }
					catch( ... ){ std::lock_guard< std::mutex > guard( mutex ) ; if( !failure ) failure = std::current_exception(); }
					lock.lock();
					remaining--;
					if( upward ){ const int64_t p = parentTask( r ) ; if( p>=0 && --pending[p]==0 ) ready.push_back( p ); }
					else for( int64_t c=childStart[r] ; c<childStart[r+1] ; c++ ) ready.push_back( children[c] );
					changed.notify_all();
					continue;
				}
				// An empty stack alone is no reason to leave: a task still running may release
				// more.
				if( remaining==0 ) return;
				changed.wait( lock );
			}
		};
		std::vector< std::thread > helpers;
		for( unsigned int t=1 ; t<threads ; t++ )
		{
			try{ helpers.emplace_back( worker , t ); }
			catch( const std::system_error & ){ break; }	// fewer threads: the same results
		}
		worker( 0 );
		for( std::thread &h : helpers ) h.join();
		if( failure ) std::rethrow_exception( failure );
	}
}
