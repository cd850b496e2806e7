/*
 * Matches command-line tokens against a caller's list of options and lets the matched option read
 * its own values from the tokens that follow. CmdLineParse walks the arguments, calls the option's
 * virtual read and moves on by the count it returns; options with values go through the
 * CmdLineConvert overloads, which leave their target untouched on bad text. Unknown or stray
 * tokens are warned about and counted, while a malformed value ends the parse with the exception
 * from CmdLineRefuse.
 */
#include "util/CmdLineParser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "util/Exceptions.h"

namespace Tolvane
{
	int CmdLineReadable::read( char ** , int )
	{
		set = true;
		return 0;
	}

	namespace
	{
		// A whole decimal number of digits only, at most limit.
		bool ReadDigits( const char *text , unsigned long long limit , unsigned long long &value )
		{
			if( !*text ) return false;
			unsigned long long v = 0;
			for( const char *c=text ; *c ; c++ )
			{
				if( *c<'0' || *c>'9' ) return false;
				const unsigned int d = static_cast< unsigned int >( *c - '0' );
				// Tests before multiplying, so v*10+d can neither wrap nor pass the limit: with
				// limit 4294967295 and v at 429496729, digit 5 is accepted and digit 6 refused.
				// The limit must be at least 9, or limit-d could wrap.
				if( v>( limit-d )/10 ) return false;
				v = v*10 + d;
			}
			value = v;
			return true;
		}

		// Edits (insertions, deletions, substitutions) that turn a into b.
		size_t EditDistance( const std::string &a , const std::string &b )
		{
			std::vector< size_t > row( b.size()+1 );
			for( size_t j=0 ; j<=b.size() ; j++ ) row[j] = j;
			for( size_t i=1 ; i<=a.size() ; i++ )
			{
				// One row serves the whole table: diagonal keeps the previous row's entry for j-1,
				// which the write to row[j-1] has already replaced.
				size_t diagonal = row[0];
				row[0] = i;
				for( size_t j=1 ; j<=b.size() ; j++ )
				{
					const size_t above = row[j];
					row[j] = std::min( { row[j]+1 , row[j-1]+1 , diagonal + ( a[i-1]==b[j-1] ? 0 : 1 ) } );
					diagonal = above;
				}
			}
			return row[ b.size() ];
		}

		// The option the unknown name was most likely meant as: the nearest within two edits (first in list order), fewer
		// edits than the name has letters; null when none is that near.
		const CmdLineReadable *Nearest( const std::string &name , const std::vector< CmdLineReadable * > &params )
		{
			const CmdLineReadable *best = nullptr;
			size_t bestDistance = 3;
			for( const CmdLineReadable *p : params )
			{
				const size_t d = EditDistance( name , p->name );
				// Starting from 3 admits distances up to 2, and the strict comparison keeps the
				// earlier of equals. The length test stops a one-letter option from being
				// suggested for a different letter.
				if( d<bestDistance && d<p->name.size() ) best = p , bestDistance = d;
			}
			return best;
		}
	}

	bool CmdLineConvert( const char *text , std::string &value ){ value = text ; return true; }

	bool CmdLineConvert( const char *text , unsigned int &value )
	{
		unsigned long long v;
		if( !ReadDigits( text , UINT_MAX , v ) ) return false;
		value = static_cast< unsigned int >( v );
		return true;
	}

	bool CmdLineConvert( const char *text , int &value )
	{
		const bool negative = *text=='-';
		unsigned long long v;
		// The negative limit is one larger, so -2147483648 is accepted; it is negated as long long
		// because 2147483648 does not fit an int.
		if( !ReadDigits( text + ( negative || *text=='+' ? 1 : 0 ) , negative ? static_cast< unsigned long long >( INT_MAX )+1 : INT_MAX , v ) ) return false;
		value = negative ? static_cast< int >( -static_cast< long long >( v ) ) : static_cast< int >( v );
		return true;
	}

	bool CmdLineConvert( const char *text , double &value )
	{
		char *end = nullptr;
		const double v = std::strtod( text , &end );
		// Empty text needs its own test: strtod then stops at the terminator, which would pass for
		// a full read of 0.
		if( !*text || *end || std::isnan( v ) ) return false;
		value = v;
		return true;
	}

	void CmdLineRefuse( const std::string &name , const char *text , const std::string &kind )
	{
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::CmdLineParse" , "--" , name , " takes " , kind , ": \"" , text , "\"" );
	}

	int CmdLineParse( int argc , char **argv , const std::vector< CmdLineReadable * > &params )
	{
		int problems = 0;
		while( argc>0 )
		{
			const char *token = argv[0];
			if( std::strncmp( token , "--" , 2 ) )
			{
				Warn( __FILE__ , __LINE__ , "Tolvane::CmdLineParse" , "Parameter name should be of the form --<name>: " , token );
				problems++;
				argv++ , argc--;
				continue;
			}

			// "--name=value" is "--name value": the value goes before the tokens that follow.
			std::string name( token+2 );
			const size_t equals = name.find( '=' );
			std::string joined;
			if( equals!=std::string::npos ) joined = name.substr( equals+1 ) , name.resize( equals );
			CmdLineReadable *match = nullptr;
			for( CmdLineReadable *p : params ) if( p->name==name ){ match = p ; break; }

			argv++ , argc--;
			if( match && equals!=std::string::npos )
			{
				std::vector< char * > values( 1 , &joined[0] );
				values.insert( values.end() , argv , argv+argc );
				// The joined value is not in argv, so only consumed-1 tokens are skipped below:
				// three values from "--size=1 2 3" advance argv by 2.
				const int consumed = match->read( values.data() , static_cast< int >( values.size() ) );
				if( consumed==0 )
				{
					Warn( __FILE__ , __LINE__ , "Tolvane::CmdLineParse" , "--" , name , " takes no value: " , token );
					problems++;
				}
				else argv += consumed-1 , argc -= consumed-1;
			}
			else if( match )
			{
				int consumed = match->read( argv , argc );
				argv += consumed , argc -= consumed;
			}
			else
			{
				const CmdLineReadable *nearest = Nearest( name , params );
				Warn( __FILE__ , __LINE__ , "Tolvane::CmdLineParse" , "Invalid option: " , token , nearest ? " (did you mean --" + nearest->name + "?)" : std::string() );
				problems++;
				for( CmdLineReadable *p : params ) std::cerr << "\t--" << p->name << std::endl;
			}
		}
		return problems;
	}
}
