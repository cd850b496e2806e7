#include "vectorfield/MetisCalls.h"

#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <vector>

#include <dlfcn.h>

namespace Tolvane
{
	namespace
	{
		// Shared by every caller in the process on purpose: they guard process-wide resources (the C library's
		// random state, the signal dispositions, the loaded copies of METIS) and hold no result.
		std::mutex &SerialLock( void ){ static std::mutex lock; return lock; }

		struct SignalKeeper
		{
			std::mutex lock;
			size_t active = 0;
			struct sigaction abortAction , terminateAction;

			void enter( void )
			{
				std::lock_guard< std::mutex > guard( lock );
				if( active++==0 )
				{
					sigaction( SIGABRT , nullptr , &abortAction );
					sigaction( SIGTERM , nullptr , &terminateAction );
				}
			}
			void leave( void )
			{
				std::lock_guard< std::mutex > guard( lock );
				if( --active==0 )
				{
					sigaction( SIGABRT , &abortAction , nullptr );
					sigaction( SIGTERM , &terminateAction , nullptr );
				}
			}
		};
		SignalKeeper &Keeper( void ){ static SignalKeeper keeper; return keeper; }

		typedef int ( *NodeNDFunction )( idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * );
		typedef int ( *SeparatorFunction )( idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * );

		struct Copy
		{
			NodeNDFunction nodeND = nullptr;
			SeparatorFunction separator = nullptr;
			// The copy's C library keeps a heap of its own: what METIS freed there is given back after each
			// call, or the process would hold it while the factorisation needs the memory.
			int ( *trim )( size_t ) = nullptr;
			bool busy = false;
		};

		struct Lanes
		{
			std::mutex lock;
			std::condition_variable freed;
			bool baseBusy = false , loadFailed = false;
			std::vector< Copy > copies;

			// Caller holds lock. A copy of the process's libmetis with its own C library (and so its own rand()).
			bool load( void )
			{
				Dl_info info;
				void *symbol = dlsym( RTLD_DEFAULT , "METIS_NodeND" );
				if( !symbol || !dladdr( symbol , &info ) || !info.dli_fname ) return false;
				void *handle = dlmopen( LM_ID_NEWLM , info.dli_fname , RTLD_NOW | RTLD_LOCAL );
				if( !handle ) return false;
				Copy copy;
				copy.nodeND = reinterpret_cast< NodeNDFunction >( dlsym( handle , "METIS_NodeND" ) );
				copy.separator = reinterpret_cast< SeparatorFunction >( dlsym( handle , "METIS_ComputeVertexSeparator" ) );
				copy.trim = reinterpret_cast< int ( * )( size_t ) >( dlsym( handle , "malloc_trim" ) );
				// Not unloaded: a namespace with its own C library is not safely closed while the process runs.
				if( !copy.nodeND || !copy.separator ) return false;
				copies.push_back( copy );
				return true;
			}
		};
		Lanes &AllLanes( void ){ static Lanes lanes; return lanes; }
	}

	MetisCall::MetisCall( void )
	{
		SerialLock().lock();
		Keeper().enter();
	}

	MetisCall::~MetisCall( void )
	{
		Keeper().leave();
		SerialLock().unlock();
	}

	MetisLane::MetisLane( void )
	{
		Lanes &lanes = AllLanes();
		{
			std::unique_lock< std::mutex > lock( lanes.lock );
			while( true )
			{
				bool found = false;
				for( size_t c=0 ; c<lanes.copies.size() && !found ; c++ ) if( !lanes.copies[c].busy ) lanes.copies[c].busy = true , _copy = static_cast< int >( c ) , found = true;
				if( found ) break;
				if( !lanes.loadFailed && lanes.copies.size()<MaxCopies )
				{
					if( lanes.load() ){ lanes.copies.back().busy = true ; _copy = static_cast< int >( lanes.copies.size() )-1 ; break; }
					lanes.loadFailed = true;
				}
				// The process's METIS only where no copy could be loaded: its calls reseed the host's rand().
				if( lanes.copies.empty() && !lanes.baseBusy ){ lanes.baseBusy = true ; _copy = -1 ; break; }
				lanes.freed.wait( lock );
			}
		}
		// The process's METIS is also called outside lanes (MetisCall), so its lane takes the METIS lock as well.
		if( _copy<0 ) SerialLock().lock();
		Keeper().enter();
	}

	MetisLane::~MetisLane( void )
	{
		Keeper().leave();
		if( _copy<0 ) SerialLock().unlock();
		Lanes &lanes = AllLanes();
		if( _copy>=0 )
		{
			int ( *trim )( size_t );
			{
				std::lock_guard< std::mutex > lock( lanes.lock );
				trim = lanes.copies[ _copy ].trim;
			}
			if( trim ) trim( 0 );
		}
		{
			std::lock_guard< std::mutex > lock( lanes.lock );
			if( _copy<0 ) lanes.baseBusy = false;
			else lanes.copies[ _copy ].busy = false;
		}
		lanes.freed.notify_one();
	}

	int MetisLane::nodeND( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *perm , idx_t *iperm )
	{
		if( _copy<0 ) return METIS_NodeND( nodes , xadj , adjncy , vwgt , options , perm , iperm );
		// The copy's entry is read under the lanes' lock: the vector may grow while other lanes load.
		NodeNDFunction function;
		{
			Lanes &lanes = AllLanes();
			std::lock_guard< std::mutex > lock( lanes.lock );
			function = lanes.copies[ _copy ].nodeND;
		}
		return function( nodes , xadj , adjncy , vwgt , options , perm , iperm );
	}

	int MetisLane::computeVertexSeparator( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *separatorSize , idx_t *part )
	{
		if( _copy<0 ) return METIS_ComputeVertexSeparator( nodes , xadj , adjncy , vwgt , options , separatorSize , part );
		SeparatorFunction function;
		{
			Lanes &lanes = AllLanes();
			std::lock_guard< std::mutex > lock( lanes.lock );
			function = lanes.copies[ _copy ].separator;
		}
		return function( nodes , xadj , adjncy , vwgt , options , separatorSize , part );
	}

	unsigned int MetisLane::LoadedCopies( void )
	{
		Lanes &lanes = AllLanes();
		std::lock_guard< std::mutex > lock( lanes.lock );
		return static_cast< unsigned int >( lanes.copies.size() );
	}
}
