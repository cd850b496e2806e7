#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Tolvane
{
	/// A file being read by the mesh readers: lines for the text formats, bytes for the binary ones, through one
	/// buffer. The size is known for a regular file only (a pipe, a FIFO or a device has none), so that counts a file
	/// declares can be held against what it can hold before anything is sized by them.
	class InputFile
	{
	public:
		/// Opens the file; IOFailure "Failed to open file for reading: <name> (<reason>)" when it cannot be opened or
		/// is a folder. function names the reader in the message.
		InputFile( const std::string &fileName , const char *function );
		InputFile( const InputFile & ) = delete;
		InputFile &operator = ( const InputFile & ) = delete;
		~InputFile( void );

		const std::string &name( void ) const { return _name; }
		/// Bytes left to read, or UINT64_MAX when the size is unknown.
		uint64_t remaining( void ) const;
		bool size_known( void ) const { return _size!=UINT64_MAX; }
		/// The size of the file, UINT64_MAX when unknown.
		uint64_t size( void ) const { return _size; }

		/// The next line, without its "\n" (and a "\r" before it), in line; false at the end of the file.
		/// line_number() is then its number, counted from 1.
		bool next_line( std::string &line );
		uint64_t line_number( void ) const { return _line; }

		/// Reads up to n bytes; returns how many were read (fewer only at the end of the file). IOFailure on a read error.
		size_t read( void *destination , size_t n );
		/// The first up to n bytes of what is left, without consuming them.
		std::string peek( size_t n );

	private:
		bool _fill( void );
		std::string _name;
		const char *_function;
		std::FILE *_fp = nullptr;
		std::vector< char > _buffer;
		size_t _pos = 0 , _end = 0;
		uint64_t _taken = 0;          // bytes taken from the file into the buffer
		uint64_t _size = UINT64_MAX;
		uint64_t _line = 0;
		bool _eof = false;
	};
}
