#include "vectorfield/MetisCalls.h"

#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Tolvane
{
	// The bytes of vectorfield/MetisRand.c built as a shared object (generated at build time).
	extern const unsigned char MetisRandImage[];
	extern const size_t MetisRandImageSize;

	namespace
	{
		// Shared by every caller in the process on purpose: they guard process-wide resources (the C library's
		// random state, the signal dispositions, the loaded copy of METIS) and hold no result.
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

		typedef int ( *MetisFunction )( idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * );

		/// The private copy: MetisRand's object loaded from memory into a new namespace, which brings the
		/// libmetis it needs and a C library of their own; METIS's rand and srand bind to MetisRand's.
		struct Copy
		{
			MetisFunction nodeND = nullptr , separator = nullptr;
			// malloc_trim of the copy's C library, whose heap the rest of the process cannot reuse.
			int ( *trim )( size_t ) = nullptr;

			Copy( void )
			{
				// Only the process's own libmetis: another one found on the search path would order differently.
				Dl_info process , copy;
				void *processNodeND = dlsym( RTLD_DEFAULT , "METIS_NodeND" );
				if( !processNodeND || !dladdr( processNodeND , &process ) || !process.dli_fname ) return;

				const int file = memfd_create( "tanfield-metis-rand" , MFD_CLOEXEC );
				if( file<0 ) return;
				size_t written = 0;
				while( written<MetisRandImageSize )
				{
					const ssize_t n = write( file , MetisRandImage+written , MetisRandImageSize-written );
					if( n<=0 ) break;
					written += static_cast< size_t >( n );
				}
				void *handle = nullptr;
				if( written==MetisRandImageSize ) handle = dlmopen( LM_ID_NEWLM , ( "/proc/self/fd/" + std::to_string( file ) ).c_str() , RTLD_NOW | RTLD_LOCAL );
				close( file );
				// Not unloaded: a namespace with its own C library is not safely closed while the process runs.
				if( !handle ) return;
				MetisFunction nd = reinterpret_cast< MetisFunction >( dlsym( handle , "METIS_NodeND" ) );
				MetisFunction vs = reinterpret_cast< MetisFunction >( dlsym( handle , "METIS_ComputeVertexSeparator" ) );
				if( !nd || !vs || !dladdr( reinterpret_cast< void * >( nd ) , &copy ) || !copy.dli_fname || std::strcmp( copy.dli_fname , process.dli_fname ) ) return;
				nodeND = nd , separator = vs;
				trim = reinterpret_cast< int ( * )( size_t ) >( dlsym( handle , "malloc_trim" ) );
				// That C library cannot grow the process's heap, so each of its allocations above the mmap
				// threshold would be a fresh mapping and each free an unmapping: METIS's arrays are kept in its
				// arenas instead (ReleaseMemory gives them back).
				int ( *options )( int , int ) = reinterpret_cast< int ( * )( int , int ) >( dlsym( handle , "mallopt" ) );
				if( options ) options( M_MMAP_THRESHOLD , 32<<20 ) , options( M_TRIM_THRESHOLD , 1<<30 );
			}
		};
		// Loaded once, on the first lane (thread-safe static initialisation).
		const Copy &PrivateCopy( void ){ static const Copy copy; return copy; }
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

	MetisLane::MetisLane( void ) : _copy( PrivateCopy().nodeND!=nullptr )
	{
		// The process's METIS is also called outside lanes (MetisCall), so its lane takes the METIS lock.
		if( !_copy ) SerialLock().lock();
		Keeper().enter();
	}

	MetisLane::~MetisLane( void )
	{
		Keeper().leave();
		if( !_copy ) SerialLock().unlock();
	}

	void MetisLane::ReleaseMemory( void )
	{
		if( PrivateCopy().trim ) PrivateCopy().trim( 0 );
	}

	int MetisLane::nodeND( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *perm , idx_t *iperm )
	{
		if( _copy ) return PrivateCopy().nodeND( nodes , xadj , adjncy , vwgt , options , perm , iperm );
		return METIS_NodeND( nodes , xadj , adjncy , vwgt , options , perm , iperm );
	}

	int MetisLane::computeVertexSeparator( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *separatorSize , idx_t *part )
	{
		if( _copy ) return PrivateCopy().separator( nodes , xadj , adjncy , vwgt , options , separatorSize , part );
		return METIS_ComputeVertexSeparator( nodes , xadj , adjncy , vwgt , options , separatorSize , part );
	}
}
