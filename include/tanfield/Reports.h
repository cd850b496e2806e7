#pragma once

// Reports of the tanfield library: the exceptions every failure is thrown as, and where warnings go.
// Every report has three lines: "<header> <source file> (Line <n>)", the function, and the message;
// what() is the whole text, reason() the message alone.

#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "tanfield/Export.h"

namespace tanfield
{
	/// Builds the three-line report used by every message of the tool:
	///   "<header> <file> (Line <line>)"
	///   "<indent><function>"
	///   "<indent><parts...>"            (no end of line)
	/// The indent is header length + 1 spaces.
	template< typename ... Parts >
	std::string BuildMessage( const std::string &header , const char *file , int line , const char *function , const Parts & ... parts )
	{
		std::stringstream stream;
		const std::string indent( header.size()+1 , ' ' );
		stream << header << " " << file << " (Line " << line << ")" << std::endl;
		stream << indent << function << std::endl;
		stream << indent;
		( void )( stream << ... << parts );
		return stream.str();
	}

	/// The parts of a report written back to back: its third line without the indent.
	template< typename ... Parts >
	std::string BuildReason( const Parts & ... parts )
	{
		std::stringstream stream;
		( void )( stream << ... << parts );
		return stream.str();
	}

	/// Exception carrying a full three-line report; what() returns the whole text, reason() the last line alone.
	struct TANFIELD_API Exception : public std::exception
	{
		std::string message;

		template< typename ... Parts >
		Exception( const char *file , int line , const char *function , const Parts & ... parts )
			: message( BuildMessage( "[EXCEPTION]" , file , line , function , parts ... ) ) , _reason( BuildReason( parts ... ) ) {}
		virtual ~Exception( void ) = default;
		virtual const char *what( void ) const noexcept { return message.c_str(); }
		/// What went wrong, without the source location and function (the text a caller shows its own user).
		const std::string &reason( void ) const noexcept { return _reason; }
	protected:
		Exception( std::string text , std::string reasonText ) : message( std::move( text ) ) , _reason( std::move( reasonText ) ) {}
		std::string _reason;
	};

	/// A failure that ends the operation: the "[ERROR]" report of ErrorOut. The command line prints what() and
	/// ends with status 1; a library caller catches it (or one of the kinds below) and decides.
	struct TANFIELD_API Error : public Exception
	{
		template< typename ... Parts >
		Error( const char *file , int line , const char *function , const Parts & ... parts )
			: Exception( BuildMessage( "[ERROR]" , file , line , function , parts ... ) , BuildReason( parts ... ) ) {}
	};

	/// The input (mesh, constraints, options) cannot be used as given.
	struct TANFIELD_API InvalidInputError : public Error { using Error::Error; };
	/// A vertex index is outside the mesh.
	struct TANFIELD_API IndexOutOfRangeError : public InvalidInputError { using InvalidInputError::InvalidInputError; };
	/// The reduced system could not be factorised (not positive definite, a non-finite pivot, a free vertex the energy does not hold).
	struct TANFIELD_API FactorizationError : public Error { using Error::Error; };
	/// A file could not be opened, read or written.
	struct TANFIELD_API IOFailure : public Error { using Error::Error; };
	/// The Cholesky factor would not fit in the memory the process can still take (Options::memoryCheck): "Not
	/// enough memory for the Cholesky factor: it needs about <size>, <size> available (<which limit>)".
	struct TANFIELD_API InsufficientMemoryError : public Error { using Error::Error; };

	/// Where warnings go. Each thread has its own sink, so concurrent callers of the library do not share one;
	/// by default (no sink installed) warnings are dropped, since a library prints nothing. The command line
	/// installs a sink that prints them to standard error.
	typedef std::function< void ( const std::string &report ) > WarningSink;

	namespace _detail
	{
		/// The calling thread's sink. Defined in the library (not inline), so that a host built with hidden
		/// visibility (a Python extension, say) shares it with the library instead of keeping a copy of its own.
		TANFIELD_API WarningSink &ThreadWarningSink( void );
	}

	/// Installs a warning sink for the calling thread while alive; the previous one comes back afterwards.
	class WarningScope
	{
	public:
		explicit WarningScope( WarningSink sink ) : _previous( std::move( _detail::ThreadWarningSink() ) ) { _detail::ThreadWarningSink() = std::move( sink ); }
		~WarningScope( void ){ _detail::ThreadWarningSink() = std::move( _previous ); }
		WarningScope( const WarningScope & ) = delete;
		WarningScope &operator = ( const WarningScope & ) = delete;
	protected:
		WarningSink _previous;
	};

}
