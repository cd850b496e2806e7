#pragma once

#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace Tolvane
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

	/// Exception carrying a full "[EXCEPTION]" report; what() returns the whole text.
	struct Exception : public std::exception
	{
		std::string message;

		template< typename ... Parts >
		Exception( const char *file , int line , const char *function , const Parts & ... parts )
			: message( BuildMessage( "[EXCEPTION]" , file , line , function , parts ... ) ) {}
		virtual ~Exception( void ) = default;
		virtual const char *what( void ) const noexcept { return message.c_str(); }
	};

	/// Prints a "[WARNING]" report to standard error and returns.
	template< typename ... Parts >
	void Warn( const char *file , int line , const char *function , const Parts & ... parts )
	{
		static std::mutex warnMutex;
		std::lock_guard< std::mutex > lock( warnMutex );
		std::cerr << BuildMessage( "[WARNING]" , file , line , function , parts ... ) << std::endl;
	}

	/// Prints an "[ERROR]" report to standard error and ends the process with status 1.
	/// The lock is never released, so a concurrent report of the same kind waits for the exit.
	template< typename ... Parts >
	[[noreturn]] void ErrorOut( const char *file , int line , const char *function , const Parts & ... parts )
	{
		static std::mutex errorMutex;
		errorMutex.lock();
		std::cerr << BuildMessage( "[ERROR]" , file , line , function , parts ... ) << std::endl;
		std::exit( EXIT_FAILURE );
	}

	/// Throws an Exception holding the "[EXCEPTION]" report.
	template< typename ... Parts >
	[[noreturn]] void ThrowException( const char *file , int line , const char *function , const Parts & ... parts )
	{
		throw Exception( file , line , function , parts ... );
	}
}
