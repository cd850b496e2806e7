#pragma once

#include <cstddef>
#include <string>

namespace Tolvane
{
	/// A file being written that never destroys what was there and is never left half-written.
	///
	/// A regular target (or a missing one, or a symbolic link to a regular file) is written to a new temporary file in
	/// the target's folder and renamed over the target by commit(), only after everything was written and closed; on
	/// any failure, or when the object goes away without commit(), the temporary file is removed and the target is left
	/// as it was. A target that exists and is not a regular file (a device, a FIFO) is written directly and never
	/// removed. Failures throw IOFailure with a message naming the file and the reason (strerror).
	class OutputFile
	{
	public:
		/// Opens the output for the target; throws IOFailure ("Failed to open file for writing: <name> (<reason>)").
		explicit OutputFile( const std::string &target );
		OutputFile( const OutputFile & ) = delete;
		OutputFile &operator = ( const OutputFile & ) = delete;
		/// Without commit(): removes the temporary file (a direct target is only closed). Never throws.
		~OutputFile( void );

		/// Writes n bytes; false once a write has failed (the first failure's reason is kept for commit()).
		bool write( const void *data , size_t n );
		/// Closes and puts the file in place. Throws IOFailure ("Failed to write file: <name> (<reason>)") when a write,
		/// the close or the rename failed; the temporary file is then removed and the target untouched.
		void commit( void );
		/// Closes and removes the temporary file without putting it in place. Never throws.
		void discard( void );

		/// The target as given.
		const std::string &name( void ) const { return _target; }
		/// The temporary file being written, empty when there is none (a direct target, or after commit or discard).
		const std::string &temporary( void ) const { return _temporary; }
		/// The file the bytes go to until commit(): the temporary file, or the target when it is written directly
		/// (so that other processes can write parts of it at their offsets).
		const std::string &path( void ) const { return _direct ? _target : _temporary; }
		/// "<name> (<reason>)" for the first failure, empty when there was none.
		std::string failure( void ) const;

	private:
		std::string _target , _destination , _temporary;   // _destination: where the rename goes (a link's target)
		int _fd = -1;
		int _errno = 0;
		bool _direct = false;
	};

	/// Writes size bytes to the named file as OutputFile does (in place only when everything was written).
	void WriteWholeFile( const std::string &fileName , const void *data , size_t size );
}
