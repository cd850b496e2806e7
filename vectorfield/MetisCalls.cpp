#include "vectorfield/MetisCalls.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#ifdef TANFIELD_METIS_COPY
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Tolvane
{
#ifdef TANFIELD_METIS_COPY
	// The bytes of vectorfield/MetisRand.c built as a shared object (generated at build time).
	extern const unsigned char MetisRandImage[];
	extern const size_t MetisRandImageSize;
#endif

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

		/// The file of the shared library that holds the process's METIS_NodeND (empty for a static METIS).
		std::string ProcessMetisLibrary( void )
		{
#ifdef TANFIELD_METIS_COPY
			// The executable itself (a static METIS) has no file name here, or one that is no libmetis: either way no
			// copy is taken, as the copy's libmetis is then not this file.
			Dl_info process;
			void *symbol = dlsym( RTLD_DEFAULT , "METIS_NodeND" );
			if( symbol && dladdr( symbol , &process ) && process.dli_fname ) return process.dli_fname;
#endif
			return std::string();
		}

		// Made on the first lane (thread-safe static initialisation) and kept for the process: threads may still
		// run in its namespace when the host exits.
		const MetisCopy &PrivateCopy( void ){ static const MetisCopy *copy = new MetisCopy( ProcessMetisLibrary() ); return *copy; }

		/// A 20 x 20 grid (METIS form), large enough that METIS's separator search draws random numbers.
		struct SelfTestGraph
		{
			std::vector< idx_t > xadj , adjncy;
			SelfTestGraph( void )
			{
				const idx_t side = 20;
				xadj.push_back( 0 );
				for( idx_t y=0 ; y<side ; y++ ) for( idx_t x=0 ; x<side ; x++ )
				{
					if( x>0 ) adjncy.push_back( y*side + x-1 );
					if( x<side-1 ) adjncy.push_back( y*side + x+1 );
					if( y>0 ) adjncy.push_back( (y-1)*side + x );
					if( y<side-1 ) adjncy.push_back( (y+1)*side + x );
					xadj.push_back( static_cast< idx_t >( adjncy.size() ) );
				}
			}
		};
	}

	bool SameFile( const std::string &a , const std::string &b )
	{
		struct stat first , second;
		if( a.empty() || b.empty() || stat( a.c_str() , &first ) || stat( b.c_str() , &second ) ) return false;
		return first.st_dev==second.st_dev && first.st_ino==second.st_ino;
	}

	bool MetisCopy::Built( void )
	{
#ifdef TANFIELD_METIS_COPY
		return true;
#else
		return false;
#endif
	}

	MetisCopy::MetisCopy( const std::string &processLibrary )
	{
		_load( processLibrary );
#ifdef TANFIELD_METIS_COPY
		if( !usable() && _handle ) dlclose( _handle ) , _handle = nullptr;
#endif
	}

	MetisCopy::~MetisCopy( void ){}

	void MetisCopy::_load( const std::string &processLibrary )
	{
#ifndef TANFIELD_METIS_COPY
		(void)processLibrary;
		_refusal = "this build has no private copy of METIS (built without glibc's dlmopen or with TANFIELD_METIS_COPY=OFF)";
#else
		// Only the process's own libmetis: another one found on the search path would order differently.
		if( processLibrary.empty() ){ _refusal = "the process's METIS is not in a shared library (a static METIS), so no copy of it can be loaded" ; return; }

		const int file = memfd_create( "tanfield-metis-rand" , MFD_CLOEXEC );
		if( file<0 ){ _refusal = std::string( "memfd_create failed: " ) + std::strerror( errno ) ; return; }
		size_t written = 0;
		while( written<MetisRandImageSize )
		{
			const ssize_t n = write( file , MetisRandImage+written , MetisRandImageSize-written );
			if( n<=0 ) break;
			written += static_cast< size_t >( n );
		}
		if( written==MetisRandImageSize ) _handle = dlmopen( LM_ID_NEWLM , ( "/proc/self/fd/" + std::to_string( file ) ).c_str() , RTLD_NOW | RTLD_LOCAL );
		const char *error = _handle ? nullptr : dlerror();
		close( file );
		if( written!=MetisRandImageSize ){ _refusal = "the per-thread rand() object could not be written to memory" ; return; }
		if( !_handle ){ _refusal = std::string( "dlmopen failed: " ) + ( error ? error : "no reason given" ) ; return; }
		// That C library cannot grow the process's heap, so each of its allocations above the mmap threshold
		// would be a fresh mapping and each free an unmapping: METIS's arrays are kept in its arenas instead
		// (trim gives them back). Set before any METIS call there, the self-test's included.
		{
			int ( *options )( int , int ) = reinterpret_cast< int ( * )( int , int ) >( dlsym( _handle , "mallopt" ) );
			if( options ) options( M_MMAP_THRESHOLD , 32<<20 ) , options( M_TRIM_THRESHOLD , 1<<30 );
		}

		Function nd = reinterpret_cast< Function >( dlsym( _handle , "METIS_NodeND" ) );
		Function vs = reinterpret_cast< Function >( dlsym( _handle , "METIS_ComputeVertexSeparator" ) );
		unsigned long ( *draws )( void ) = reinterpret_cast< unsigned long ( * )( void ) >( dlsym( _handle , "TanfieldMetisRandDraws" ) );
		unsigned long ( *seeds )( void ) = reinterpret_cast< unsigned long ( * )( void ) >( dlsym( _handle , "TanfieldMetisRandSeeds" ) );
		Dl_info copy;
		if( !nd || !vs || !draws || !seeds ){ _refusal = "the copy lacks METIS_NodeND, METIS_ComputeVertexSeparator or the rand() counters" ; return; }
		if( !dladdr( reinterpret_cast< void * >( nd ) , &copy ) || !copy.dli_fname ){ _refusal = "the copy's libmetis has no file name" ; return; }
		_library = copy.dli_fname;
		if( !SameFile( _library , processLibrary ) ){ _refusal = "the copy's libmetis (" + _library + ") is not the process's (" + processLibrary + ")" ; return; }

		// Concurrent calls are safe only if METIS draws from the object's per-thread rand(): a METIS with a
		// generator of its own would share that one between calls.
		{
			SelfTestGraph graph;
			idx_t nodes = static_cast< idx_t >( graph.xadj.size()-1 ) , options[ METIS_NOPTIONS ] , separatorSize = 0;
			std::vector< idx_t > part( static_cast< size_t >( nodes ) );
			METIS_SetDefaultOptions( options );
			options[ METIS_OPTION_NUMBERING ] = 0;
			const unsigned long drawsBefore = draws() , seedsBefore = seeds();
			int status;
			{
				// METIS's handlers go back afterwards, as for every lane.
				Keeper().enter();
				status = vs( &nodes , graph.xadj.data() , graph.adjncy.data() , nullptr , options , &separatorSize , part.data() );
				Keeper().leave();
			}
			if( status!=METIS_OK ){ _refusal = "the copy's self-test call failed with status " + std::to_string( status ) ; return; }
			if( draws()==drawsBefore || seeds()==seedsBefore ){ _refusal = "METIS does not draw from rand() (self-test), so concurrent calls would share its random state" ; return; }
		}

		_nodeND = nd , _separator = vs;
		_trim = reinterpret_cast< int ( * )( size_t ) >( dlsym( _handle , "malloc_trim" ) );
#endif
	}

	void MetisCopy::trim( void ) const { if( _trim ) _trim( 0 ); }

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

	MetisLane::MetisLane( bool allowCopy ) : _copy( allowCopy && PrivateCopy().usable() )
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

	void MetisLane::ReleaseMemory( void ){ PrivateCopy().trim(); }

	bool MetisLane::CopyInUse( void ){ return PrivateCopy().usable(); }

	std::string MetisLane::Route( void )
	{
		const MetisCopy &copy = PrivateCopy();
		if( copy.usable() ) return "concurrent, on the library's private copy of METIS (" + copy.library() + ")";
		return "one at a time, on the process's METIS: " + copy.refusal();
	}

	int MetisLane::nodeND( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *perm , idx_t *iperm )
	{
		if( _copy ) return PrivateCopy().nodeND()( nodes , xadj , adjncy , vwgt , options , perm , iperm );
		return METIS_NodeND( nodes , xadj , adjncy , vwgt , options , perm , iperm );
	}

	int MetisLane::computeVertexSeparator( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *separatorSize , idx_t *part )
	{
		if( _copy ) return PrivateCopy().separator()( nodes , xadj , adjncy , vwgt , options , separatorSize , part );
		return METIS_ComputeVertexSeparator( nodes , xadj , adjncy , vwgt , options , separatorSize , part );
	}
}
