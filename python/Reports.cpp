/*
 * Connects the library's exceptions and warnings to Python's. RegisterReports creates the two
 * Python types, stores them in file-level pointers and then installs Translate, which turns a
 * library exception into the pending Python error. IssueWarnings reads the same pointers, so
 * RegisterReports has to run first. Both directions shorten the text: exceptions pass on reason(),
 * warnings the line that MessageLine cuts from the report.
 */
#include "Reports.h"

#include <Python.h>

namespace py = pybind11;

namespace tanfield_python
{
	namespace
	{
		// Type objects made once at import and owned by the module for the life of the interpreter.
		PyObject *FactorizationErrorType = nullptr;
		PyObject *WarningType = nullptr;

		/// The message line of a three-line report, without its indent; the whole text if it has fewer lines.
		std::string MessageLine( const std::string &report )
		{
			// For "A\nB\n   text", first is 1 and second is 3, and the search for a non-space from
			// 4 gives "text". A third line with nothing but spaces gives an empty string.
			const size_t first = report.find( '\n' );
			const size_t second = first==std::string::npos ? std::string::npos : report.find( '\n' , first+1 );
			if( second==std::string::npos ) return report;
			const size_t start = report.find_first_not_of( ' ' , second+1 );
			return start==std::string::npos ? std::string() : report.substr( start );
		}

		void Translate( std::exception_ptr failure )
		{
			// The derived types have to be caught before Error and Exception, or the base handler
			// would take them. An exception outside this hierarchy leaves the function, and
			// pybind11 offers it to the next translator.
			try{ std::rethrow_exception( failure ); }
			catch( const tanfield::IndexOutOfRangeError &e ){ PyErr_SetString( PyExc_IndexError , e.reason().c_str() ); }
			catch( const tanfield::InvalidInputError &e ){ PyErr_SetString( PyExc_ValueError , e.reason().c_str() ); }
			catch( const tanfield::FactorizationError &e ){ PyErr_SetString( FactorizationErrorType , e.reason().c_str() ); }
			catch( const tanfield::IOFailure &e ){ PyErr_SetString( PyExc_OSError , e.reason().c_str() ); }
			catch( const tanfield::InsufficientMemoryError &e ){ PyErr_SetString( PyExc_MemoryError , e.reason().c_str() ); }
			// Other errors are about the content of what was read (a malformed PLY file, say).
			catch( const tanfield::Error &e ){ PyErr_SetString( PyExc_ValueError , e.reason().c_str() ); }
			catch( const tanfield::Exception &e ){ PyErr_SetString( PyExc_RuntimeError , e.reason().c_str() ); }
		}
	}

	void RegisterReports( py::module_ &module )
	{
		FactorizationErrorType = PyErr_NewExceptionWithDoc( "tanfield.FactorizationError" ,
			"The reduced system could not be factorised: the energy does not determine the field (a vertex in no\n"
			"usable triangle that is not constrained, which the message names), or a pivot is not positive or not\n"
			"finite. A RuntimeError." ,
			PyExc_RuntimeError , nullptr );
		if( !FactorizationErrorType ) throw py::error_already_set();
		// add_object takes a reference of its own, so the static pointer keeps the one it got at
		// creation.
		module.add_object( "FactorizationError" , py::handle( FactorizationErrorType ) );

		WarningType = PyErr_NewExceptionWithDoc( "tanfield.TanfieldWarning" ,
			"A warning of the tanfield library (a UserWarning): the text is the message the command line prints\n"
			"in its \"[WARNING]\" report." ,
			PyExc_UserWarning , nullptr );
		if( !WarningType ) throw py::error_already_set();
		module.add_object( "TanfieldWarning" , py::handle( WarningType ) );

		py::register_exception_translator( Translate );
	}

	void IssueWarnings( const std::vector< std::string > &reports )
	{
		// A negative result means a filter made the warning an error that is already set. The
		// throw carries it on, and the remaining reports are not issued.
		for( const std::string &report : reports )
			if( PyErr_WarnEx( WarningType , MessageLine( report ).c_str() , 1 )<0 ) throw py::error_already_set();
	}
}
