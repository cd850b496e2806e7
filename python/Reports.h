#pragma once

// The library's reports in Python: its exceptions become Python exceptions carrying the command line's
// message text (Exception::reason()), its warnings become warnings.warn calls, and library calls run with
// the GIL released.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "tanfield/Reports.h"

namespace tanfield_python
{
	/// Adds FactorizationError and TanfieldWarning to the module and registers the translation of the library's
	/// exceptions: IndexOutOfRangeError -> IndexError, InvalidInputError and other Errors -> ValueError,
	/// FactorizationError -> tanfield.FactorizationError (a RuntimeError), IOFailure -> OSError,
	/// any other Exception -> RuntimeError.
	void RegisterReports( pybind11::module_ &module );

	/// Issues each report as a Python warning of category tanfield.TanfieldWarning, with the report's message
	/// line as text. Needs the GIL; raises (error_already_set) when a warning filter turns it into an error.
	void IssueWarnings( const std::vector< std::string > &reports );

	/// Runs f() without the GIL, the calling thread's warnings collected meanwhile; then, with the GIL again,
	/// issues the warnings and returns f's result or rethrows what it threw. f must not touch Python objects.
	template< typename F >
	auto RunReleased( F &&f ) -> decltype( f() )
	{
		typedef decltype( f() ) Result;
		std::vector< std::string > reports;
		std::exception_ptr failure;
		std::optional< std::conditional_t< std::is_void_v< Result > , bool , Result > > result;
		{
			pybind11::gil_scoped_release release;
			tanfield::WarningScope warnings( [&reports]( const std::string &report ){ reports.push_back( report ); } );
			try
			{
				if constexpr( std::is_void_v< Result > ) f() , result.emplace( true );
				else result.emplace( f() );
			}
			catch( ... ){ failure = std::current_exception(); }
		}
		IssueWarnings( reports );
		if( failure ) std::rethrow_exception( failure );
		if constexpr( !std::is_void_v< Result > ) return std::move( *result );
	}
}
