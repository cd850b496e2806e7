#pragma once

#include <cstring>
#include <string>

#include "util/CmdLineParser.h"

namespace Tolvane
{
	/// An option followed by up to D names (files): it takes the tokens after it, in order, stopping at D or at the
	/// first token that begins with "--", which is always an option and never a name. set: the option was given,
	/// with any number of names; count: how many it took (whether that is enough is the caller's business).
	template< unsigned int D >
	struct CmdLineNames : public CmdLineReadable
	{
		std::string values[D];
		unsigned int count = 0;

		CmdLineNames( const std::string &n ) : CmdLineReadable( n ) {}

		int read( char **argv , int argc ) override
		{
			count = 0;
			while( count<D && static_cast< int >( count )<argc && std::strncmp( argv[count] , "--" , 2 ) ) values[count] = argv[count] , count++;
			set = true;
			return static_cast< int >( count );
		}
	};
}
