#pragma once

#include <string>
#include <vector>

namespace Tolvane
{
	/// A command-line option named "--<name>"; used directly for flags that take no value.
	struct CmdLineReadable
	{
		bool set;
		std::string name;

		CmdLineReadable( const std::string &n ) : set( false ) , name( n ) {}
		virtual ~CmdLineReadable( void ) = default;

		/// Reads what the option needs from the argc arguments that follow it.
		/// @return the number of arguments consumed; a flag consumes none.
		virtual int read( char **argv , int argc );
	};

	/// Reads an argument text as the option's value, in full or not at all: strings as they stand; unsigned and int a
	/// whole decimal number in range (int with an optional sign); double what strtod reads in full, inf included, NaN
	/// refused. @return whether the text was such a value (value is left alone when not).
	bool CmdLineConvert( const char *text , std::string &value );
	bool CmdLineConvert( const char *text , unsigned int &value );
	bool CmdLineConvert( const char *text , int &value );
	bool CmdLineConvert( const char *text , double &value );

	/// Throws InvalidInputError: the option takes a value of this kind, and the text is none ("--soft takes a number:
	/// \"abc\"").
	[[noreturn]] void CmdLineRefuse( const std::string &name , const char *text , const std::string &kind );
	inline const char *CmdLineKind( const std::string * ){ return "a text"; }
	inline const char *CmdLineKind( const unsigned int * ){ return "a whole number >= 0"; }
	inline const char *CmdLineKind( const int * ){ return "a whole number"; }
	inline const char *CmdLineKind( const double * ){ return "a number"; }

	/// An option with one value.
	template< typename T >
	struct CmdLineParameter : public CmdLineReadable
	{
		T value;

		CmdLineParameter( const std::string &n ) : CmdLineReadable( n ) , value{} {}
		CmdLineParameter( const std::string &n , const T &v ) : CmdLineReadable( n ) , value( v ) {}

		int read( char **argv , int argc ) override
		{
			if( argc<1 ) return 0;
			if( !CmdLineConvert( argv[0] , value ) ) CmdLineRefuse( name , argv[0] , CmdLineKind( &value ) );
			set = true;
			return 1;
		}
	};

	/// An option with exactly D values.
	template< typename T , unsigned int D >
	struct CmdLineParameterArray : public CmdLineReadable
	{
		T values[D];

		CmdLineParameterArray( const std::string &n ) : CmdLineReadable( n ) , values{} {}

		int read( char **argv , int argc ) override
		{
			if( argc<(int)D ) return 0;
			for( unsigned int d=0 ; d<D ; d++ ) if( !CmdLineConvert( argv[d] , values[d] ) ) CmdLineRefuse( name , argv[d] , CmdLineKind( &values[d] ) );
			set = true;
			return (int)D;
		}
	};

	/// Reads the argc arguments (program name excluded) into the parameters, matching "--<name>" exactly, first match
	/// in list order; "--<name>=<value>" is read as "--<name> <value>". Stray tokens, unknown options (with "did you
	/// mean --<name>?" when one name is within two edits of it) and a value given with '=' to an option that takes
	/// none are warned about; missing values leave a parameter unset, and later occurrences override earlier ones.
	/// A value that is not of its option's kind (a word for a number) throws InvalidInputError.
	/// @return the number of tokens warned about (the caller decides whether that ends the run).
	int CmdLineParse( int argc , char **argv , const std::vector< CmdLineReadable * > &params );
}
