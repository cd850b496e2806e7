/*
 * Reads a file through one growable buffer, handing out text lines or raw bytes from the same
 * position. The constructor opens the file and records its size if it is a regular one. Unread
 * bytes lie between _pos and _end; next_line, read and peek take from there and call _fill for
 * more, so text and binary reads can be mixed on one file.
 */
#include "io/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		// A starting size, not a limit: _fill doubles the buffer when a line or a peek needs more.
		constexpr size_t BufferSize = 1<<20;
	}

	InputFile::InputFile( const std::string &fileName , const char *function ) : _name( fileName ) , _function( function )
	{
		struct stat st;
		if( ::stat( fileName.c_str() , &st )==0 && S_ISDIR( st.st_mode ) )
			ErrorOut< IOFailure >( __FILE__ , __LINE__ , function , "Failed to open file for reading: " , fileName , " (" , std::strerror( EISDIR ) , ")" );
		_fp = std::fopen( fileName.c_str() , "rb" );
		if( !_fp )
		{
			const int error = errno;
			ErrorOut< IOFailure >( __FILE__ , __LINE__ , function , "Failed to open file for reading: " , fileName , " (" , std::strerror( error ) , ")" );
		}
		// The class buffers for itself, so stdio's own buffer would only add a copy.
		std::setvbuf( _fp , nullptr , _IONBF , 0 );
		// Only a regular file has a size worth trusting.
		if( ::fstat( ::fileno( _fp ) , &st )==0 && S_ISREG( st.st_mode ) ) _size = static_cast< uint64_t >( st.st_size );
		// A small file gets a buffer of its size (it grows when a file grew meanwhile).
		_buffer.resize( _size==UINT64_MAX ? BufferSize : static_cast< size_t >( std::min< uint64_t >( BufferSize , _size+1 ) ) );
	}

	InputFile::~InputFile( void ){ if( _fp ) std::fclose( _fp ); }

	uint64_t InputFile::remaining( void ) const
	{
		if( _size==UINT64_MAX ) return UINT64_MAX;
		// Bytes buffered but not yet handed out count as left: with 100 taken, _pos 30 and _end
		// 100, 30 are consumed.
		const uint64_t consumed = _taken - ( _end-_pos );
		return _size>consumed ? _size-consumed : 0;
	}

	bool InputFile::_fill( void )
	{
		if( _eof ) return false;
		// Moving the unread bytes to the front invalidates pointers into the buffer, so callers
		// work from _pos again after each call.
		if( _pos>0 )
		{
			std::memmove( _buffer.data() , _buffer.data()+_pos , _end-_pos );
			_end -= _pos , _pos = 0;
		}
		// Without free space fread would be asked for 0 bytes, and its 0 would pass for the end of
		// the file.
		if( _end==_buffer.size() ) _buffer.resize( 2*_buffer.size() );
		const size_t got = std::fread( _buffer.data()+_end , 1 , _buffer.size()-_end , _fp );
		if( got==0 )
		{
			if( std::ferror( _fp ) )
			{
				const int error = errno ? errno : EIO;
				ErrorOut< IOFailure >( __FILE__ , __LINE__ , _function , "Failed to read file: " , _name , " (" , std::strerror( error ) , ")" );
			}
			_eof = true;
			return false;
		}
		_end += got , _taken += got;
		return true;
	}

	bool InputFile::next_line( std::string &line )
	{
		// A line longer than what the buffer holds makes _fill grow it; the search goes on where it stopped.
		size_t scanned = 0;
		for( ;; )
		{
			const char *begin = _buffer.data()+_pos;
			const char *newline = static_cast< const char * >( std::memchr( begin+scanned , '\n' , _end-_pos-scanned ) );
			size_t length = 0;
			if( newline ) length = static_cast< size_t >( newline-begin );
			else
			{
				// Counted from _pos, so it still holds after _fill has moved the data.
				scanned = _end-_pos;
				if( _fill() ) continue;
				if( _pos==_end ) return false;
				length = _end-_pos;
			}
			line.assign( _buffer.data()+_pos , length );
			if( !line.empty() && line.back()=='\r' ) line.pop_back();
			// Steps over the newline; a last line without one would end up one past _end, hence
			// the min.
			_pos = std::min( _end , _pos+length+1 );
			_line++;
			return true;
		}
	}

	size_t InputFile::read( void *destination , size_t n )
	{
		char *out = static_cast< char * >( destination );
		size_t done = 0;
		while( done<n )
		{
			if( _pos==_end && !_fill() ) break;
			const size_t k = std::min( n-done , _end-_pos );
			std::memcpy( out+done , _buffer.data()+_pos , k );
			_pos += k , done += k;
		}
		return done;
	}

	std::string InputFile::peek( size_t n )
	{
		while( _end-_pos<n && _fill() );
		return std::string( _buffer.data()+_pos , std::min( n , _end-_pos ) );
	}
}
