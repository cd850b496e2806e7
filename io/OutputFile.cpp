/*
 * Writes a file through a hidden temporary beside the target and renames it into place on commit,
 * or writes straight to a target that is not a regular file. The first error is kept in _errno,
 * which makes later writes return false at once and makes commit throw. Discarding closes and
 * unlinks whatever is still pending, and the destructor relies on it, so an output abandoned at
 * any point cleans up after itself.
 */
#include "io/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		std::string Reason( const std::string &name , int error ){ return name + " (" + std::strerror( error ) + ")"; }

		// Keeps the trailing slash, so the result can be put straight before a file name:
		// "out/a.txt" gives "out/", and "a.txt" gives an empty string.
		std::string Folder( const std::string &path )
		{
			const size_t slash = path.find_last_of( '/' );
			if( slash==std::string::npos ) return "";
			return path.substr( 0 , slash+1 );
		}

		// Tells apart outputs opened by one process, also from several threads; the process id in
		// the name tells processes apart.
		std::atomic< unsigned long > TemporaryCounter( 0 );
	}

	OutputFile::OutputFile( const std::string &target ) : _target( target ) , _destination( target )
	{
		struct stat st;
		const bool exists = ::stat( target.c_str() , &st )==0;
		if( exists && !S_ISREG( st.st_mode ) )
		{
			// A device or FIFO: nothing to replace, so it is written as it is.
			_direct = true;
			_fd = ::open( target.c_str() , O_WRONLY | O_CLOEXEC );
			if( _fd<0 ) ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::OutputFile" , "Failed to open file for writing: " , Reason( target , errno ) );
			return;
		}
		// A symbolic link keeps pointing where it did: the file it names is the one replaced.
		struct stat lst;
		if( exists && ::lstat( target.c_str() , &lst )==0 && S_ISLNK( lst.st_mode ) )
		{
			char *resolved = ::realpath( target.c_str() , nullptr );
			if( resolved ){ _destination = resolved ; std::free( resolved ); }
		}
		// The temporary sits in the destination's folder because rename cannot cross file systems.
		// For "out/a.txt", process 12 and counter 0 the name is "out/.a.txt.tmp12.0".
		const std::string stem = Folder( _destination ) + "." + _destination.substr( Folder( _destination ).size() ) + ".tmp";
		for( int attempt=0 ; attempt<100 && _fd<0 ; attempt++ )
		{
			_temporary = stem + std::to_string( ::getpid() ) + "." + std::to_string( TemporaryCounter++ );
			// Mode 0666 less the umask, as a plain create gives; an existing target's mode is copied below.
			_fd = ::open( _temporary.c_str() , O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC , 0666 );
			// O_EXCL refuses a name already taken, which is worth another try with the next
			// counter value; other errors end the loop.
			if( _fd<0 && errno!=EEXIST ) break;
		}
		if( _fd<0 )
		{
			// Saved first, since later calls may change errno.
			const int error = errno;
			_temporary.clear();
			ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::OutputFile" , "Failed to open file for writing: " , Reason( target , error ) );
		}
		if( exists ) ( void )::fchmod( _fd , st.st_mode & 07777 );
	}

	OutputFile::~OutputFile( void ){ discard(); }

	bool OutputFile::write( const void *data , size_t n )
	{
		if( _errno ) return false;
		if( _fd<0 ){ _errno = EBADF ; return false; }
		const char *p = static_cast< const char * >( data );
		// One call may take fewer bytes than asked, so the loop goes on from where it stopped; an
		// interrupted call is repeated.
		while( n )
		{
			const ssize_t k = ::write( _fd , p , n );
			if( k<0 )
			{
				if( errno==EINTR ) continue;
				_errno = errno;
				return false;
			}
			if( k==0 ){ _errno = EIO ; return false; }
			p += k , n -= static_cast< size_t >( k );
		}
		return true;
	}

	void OutputFile::commit( void )
	{
		if( _fd>=0 )
		{
			// Closing can report a delayed write error, so it comes before the rename and its
			// failure prevents the rename.
			if( ::close( _fd )!=0 && !_errno ) _errno = errno;
			_fd = -1;
		}
		else if( !_errno && !_direct && _temporary.empty() ) _errno = EBADF;
		if( !_errno && !_direct && ::rename( _temporary.c_str() , _destination.c_str() )!=0 ) _errno = errno;
		if( _errno )
		{
			const std::string reason = failure();
			discard();
			ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::OutputFile::commit" , "Failed to write file: " , reason );
		}
		// The temporary name no longer exists, so the destructor has nothing to unlink. For a
		// renamed target, a second commit() finds the name empty and fails with EBADF.
		_temporary.clear();
	}

	void OutputFile::discard( void )
	{
		if( _fd>=0 ) ::close( _fd ) , _fd = -1;
		if( !_direct && !_temporary.empty() ) ::unlink( _temporary.c_str() );
		_temporary.clear();
	}

	std::string OutputFile::failure( void ) const { return _errno ? Reason( _target , _errno ) : std::string(); }

	void WriteWholeFile( const std::string &fileName , const void *data , size_t size )
	{
		OutputFile file( fileName );
		// The result can be ignored because commit() throws for a failed write.
		file.write( data , size );
		file.commit();
	}
}
