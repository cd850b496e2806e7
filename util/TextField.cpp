/*
 * Formats vectors into a buffer, passes it on in blocks of about 64 KiB, and commits after the
 * last one.
 */
#include "util/TextField.h"

#include <charconv>

#include "util/OutputFile.h"

namespace Tolvane
{
	void WriteTextField( const std::string &fileName , const std::vector< Point< double , 3 > > &vectors )
	{
		OutputFile file( fileName );
		std::string text;
		const size_t Flush = size_t(1)<<16;
		// Room for the line that crosses the threshold: three numbers of at most 24 characters
		// plus separators, 75 in all.
		text.reserve( Flush + 128 );
		char number[32];
		for( const Point< double , 3 > &v : vectors )
		{
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				if( k ) text += ' ';
				text.append( number , std::to_chars( number , number+sizeof( number ) , v[k] ).ptr );
			}
			text += '\n';
			if( text.size()>=Flush ){ file.write( text.data() , text.size() ) ; text.clear(); }
		}
		file.write( text.data() , text.size() );
		file.commit();
	}
}
