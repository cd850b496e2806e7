/*
 * Estimates how many more bytes the process can allocate by taking the smallest room that several
 * Linux sources report. AvailableMemory starts from the largest 64-bit value and passes each
 * figure it can read through Take, which lowers the reading and records the name of the limit
 * behind it; a live override on the same thread bypasses all of this. AddressSpaceNeed compares
 * that name, so the address-space string must stay the same in both places.
 */
#include "util/MemoryAvailable.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <sys/resource.h>

namespace Tolvane
{
	namespace
	{
		thread_local std::optional< MemoryReading > OverrideReading;

		bool ReadText( const std::string &path , std::string &text )
		{
			std::ifstream stream( path , std::ios::binary );
			if( !stream ) return false;
			std::stringstream buffer;
			buffer << stream.rdbuf();
			text = buffer.str();
			return true;
		}

		/// "<key>: <number> kB" in a /proc file, in bytes.
		std::optional< uint64_t > KilobyteField( const std::string &text , const std::string &key )
		{
			std::istringstream lines( text );
			std::string line;
			while( std::getline( lines , line ) )
			{
				// The colon test rejects longer keys that merely begin with the wanted one.
				if( line.compare( 0 , key.size() , key )!=0 || line.size()<=key.size() || line[ key.size() ]!=':' ) continue;
				std::istringstream fields( line.substr( key.size()+1 ) );
				uint64_t kB;
				if( fields >> kB ) return kB * 1024;
				return std::nullopt;
			}
			return std::nullopt;
		}

		void Take( MemoryReading &reading , uint64_t bytes , const char *source )
		{
			// On a tie the source taken first keeps its name.
			if( bytes<reading.bytes ) reading.bytes = bytes , reading.source = source;
		}

		/// Applies every memory cgroup limit from the process's own cgroup up to the root of the mount.
		void CgroupLimits( MemoryReading &reading )
		{
			std::string self;
			if( !ReadText( "/proc/self/cgroup" , self ) ) return;
			std::istringstream lines( self );
			std::string line;
			while( std::getline( lines , line ) )
			{
				// "hierarchy-ID:controller-list:path"; v2 is "0::path", v1 memory is "N:memory:path" (or a list holding memory).
				const size_t first = line.find( ':' ) , second = first==std::string::npos ? first : line.find( ':' , first+1 );
				if( second==std::string::npos ) continue;
				const std::string controllers = line.substr( first+1 , second-first-1 );
				std::string path = line.substr( second+1 );
				bool v2 = controllers.empty() , v1 = false;
				if( !v2 )
				{
					std::istringstream list( controllers );
					std::string c;
					while( std::getline( list , c , ',' ) ) if( c=="memory" ) v1 = true;
				}
				if( !v2 && !v1 ) continue;
				const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
				const char *limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
				const char *usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
				// A limit on an ancestor also binds the process, so each level is tried: "/a/b",
				// then "/a", then the empty path, which is the mount's root and ends the loop. A
				// level whose files cannot be read or hold no limit is passed over.
				while( true )
				{
					// Turns a path of "/" into the empty one, so the root is read just once.
					if( !path.empty() && path.back()=='/' ) path.pop_back();
					std::string limitText , usageText;
					if( ReadText( root + path + limitFile , limitText ) && ReadText( root + path + usageFile , usageText ) )
					{
						const std::optional< uint64_t > limit = MemoryFiles::ParseLimit( limitText ) , usage = MemoryFiles::ParseLimit( usageText );
						if( limit && usage ) Take( reading , MemoryFiles::Room( *limit , *usage ) , "cgroup memory limit" );
					}
					if( path.empty() ) break;
					const size_t slash = path.find_last_of( '/' );
					path = slash==std::string::npos ? std::string() : path.substr( 0 , slash );
				}
			}
		}
	}

	namespace MemoryFiles
	{
		std::optional< uint64_t > ParseMemAvailable( const std::string &meminfo ){ return KilobyteField( meminfo , "MemAvailable" ); }
		std::optional< uint64_t > ParseVmSize( const std::string &status ){ return KilobyteField( status , "VmSize" ); }

		std::optional< uint64_t > ParseLimit( const std::string &text )
		{
			std::istringstream stream( text );
			std::string word;
			if( !( stream >> word ) || word=="max" ) return std::nullopt;
			for( char c : word ) if( c<'0' || c>'9' ) return std::nullopt;
			// Nineteen digits stay below 2^64, so stoull cannot throw for overflow; the digit
			// check above already refuses a minus sign, which stoull would accept.
			if( word.size()>19 ) return std::nullopt;
			const uint64_t value = std::stoull( word );
			// cgroup v1 writes "no limit" as the largest page-aligned signed 64-bit value.
			if( value>=( uint64_t( 1 )<<62 ) ) return std::nullopt;
			return value;
		}
	}

	MemoryReading AvailableMemory( void )
	{
		if( OverrideReading ) return *OverrideReading;
		MemoryReading reading;
		reading.bytes = std::numeric_limits< uint64_t >::max();
		reading.source = "unknown";

		std::string text;
		if( ReadText( "/proc/meminfo" , text ) )
			if( const std::optional< uint64_t > available = MemoryFiles::ParseMemAvailable( text ) ) Take( reading , *available , "MemAvailable" );
		CgroupLimits( reading );
		struct rlimit limit;
		// RLIMIT_AS counts mapped address space rather than touched pages, so the usage set
		// against it is VmSize. The status file is read only when a limit is set.
		if( getrlimit( RLIMIT_AS , &limit )==0 && limit.rlim_cur!=RLIM_INFINITY && ReadText( "/proc/self/status" , text ) )
			if( const std::optional< uint64_t > size = MemoryFiles::ParseVmSize( text ) )
				Take( reading , MemoryFiles::Room( static_cast< uint64_t >( limit.rlim_cur ) , *size ) , "address-space limit" );
		return reading;
	}

	// _previous must take the old reading before it is overwritten. Nested overrides have to end
	// in reverse order, on the thread that made them, for the destructor to restore the right one.
	AvailableMemoryOverride::AvailableMemoryOverride( MemoryReading reading ) : _previous( OverrideReading ) { OverrideReading = std::move( reading ); }
	AvailableMemoryOverride::~AvailableMemoryOverride( void ){ OverrideReading = std::move( _previous ); }

	double ThreadStacksBytes( unsigned int threads )
	{
		struct rlimit limit;
		// Stands when the stack limit is unlimited, zero or unreadable: 4 threads then need
		// 33554432 bytes.
		double stack = 8. * 1024 * 1024;
		if( getrlimit( RLIMIT_STACK , &limit )==0 && limit.rlim_cur!=RLIM_INFINITY && limit.rlim_cur>0 ) stack = static_cast< double >( limit.rlim_cur );
		return threads * stack;
	}

	double AddressSpaceNeed( double needBytes , const MemoryReading &reading , unsigned int threads )
	{
		return reading.source=="address-space limit" ? needBytes + ThreadStacksBytes( threads ) : needBytes;
	}

	std::string MemoryText( double bytes )
	{
		const char *units[] = { "bytes" , "KiB" , "MiB" , "GiB" , "TiB" };
		// Stopping at 4 keeps the index inside units, so larger amounts stay in TiB: 1536 bytes
		// gives "1.5 KiB", 2048 TiB gives "2048.0 TiB".
		unsigned int u = 0;
		while( u<4 && bytes>=1024. ) bytes /= 1024. , u++;
		char text[64];
		if( u==0 ) std::snprintf( text , sizeof( text ) , "%.0f bytes" , bytes );
		else std::snprintf( text , sizeof( text ) , "%.1f %s" , bytes , units[u] );
		return text;
	}
}
