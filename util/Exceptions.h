#pragma once

// The library's reports (include/tanfield/Reports.h) under the internal namespace, and the helpers that
// raise them at a call site: Warn, ErrorOut and ThrowException.

#include <string>

#include "tanfield/Reports.h"

namespace Tolvane
{
	using tanfield::BuildMessage;
	using tanfield::BuildReason;
	using tanfield::Exception;
	using tanfield::Error;
	using tanfield::InvalidInputError;
	using tanfield::IndexOutOfRangeError;
	using tanfield::FactorizationError;
	using tanfield::IOFailure;
	using tanfield::InsufficientMemoryError;
	using tanfield::WarningSink;
	using tanfield::WarningScope;
	namespace _detail{ using tanfield::_detail::ThreadWarningSink; }

	/// Hands a "[WARNING]" report to the calling thread's warning sink and returns.
	template< typename ... Parts >
	void Warn( const char *file , int line , const char *function , const Parts & ... parts )
	{
		const WarningSink &sink = _detail::ThreadWarningSink();
		if( sink ) sink( BuildMessage( "[WARNING]" , file , line , function , parts ... ) );
	}

	/// Ends the current operation with an "[ERROR]" report: throws ErrorType (Error or one of its kinds).
	template< typename ErrorType=Error , typename ... Parts >
	[[noreturn]] void ErrorOut( const char *file , int line , const char *function , const Parts & ... parts )
	{
		throw ErrorType( file , line , function , parts ... );
	}

	/// Throws an Exception holding the "[EXCEPTION]" report.
	template< typename ... Parts >
	[[noreturn]] void ThrowException( const char *file , int line , const char *function , const Parts & ... parts )
	{
		throw Exception( file , line , function , parts ... );
	}
}
