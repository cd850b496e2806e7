#pragma once

#include <sstream>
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

	/// Converts an argument text to T: strings as they stand, numbers by formatted stream
	/// extraction (a leading number is read, the rest ignored; no number gives 0).
	template< typename T > T CmdLineConvert( const char *text )
	{
		std::stringstream stream( text );
		T value{};
		stream >> value;
		return value;
	}
	template<> inline std::string CmdLineConvert< std::string >( const char *text ) { return std::string( text ); }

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
			value = CmdLineConvert< T >( argv[0] );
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
			for( unsigned int d=0 ; d<D ; d++ ) values[d] = CmdLineConvert< T >( argv[d] );
			set = true;
			return (int)D;
		}
	};

	/// Reads the argc arguments (program name excluded) into the parameters, matching "--<name>"
	/// exactly, first match in list order. Never fails: stray tokens and unknown options are warned
	/// about, missing values leave a parameter unset, and later occurrences override earlier ones.
	/// @return the number of tokens warned about (the caller decides whether that ends the run).
	int CmdLineParse( int argc , char **argv , const std::vector< CmdLineReadable * > &params );
}
