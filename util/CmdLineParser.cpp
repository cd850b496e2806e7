/*
 * Walks the command line once from left to right, lets each matching option take its values, and
 * counts the tokens it could not place.
 */
#include "util/CmdLineParser.h"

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

			const std::string name( token+2 );
			CmdLineReadable *match = nullptr;
			for( CmdLineReadable *p : params ) if( p->name==name ){ match = p ; break; }

			argv++ , argc--;
			if( match )
			{
				int consumed = match->read( argv , argc );
				argv += consumed , argc -= consumed;
			}
			else
			{
				Warn( __FILE__ , __LINE__ , "Tolvane::CmdLineParse" , "Invalid option: " , token );
				// Only the option itself is skipped. A value after it is then looked at as a token
				// of its own, so "--bogus 5" counts as two problems.
				problems++;
				for( CmdLineReadable *p : params ) std::cerr << "\t--" << p->name << std::endl;
			}
		}
		return problems;
	}
}
