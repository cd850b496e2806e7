#include "util/Constraints.h"

#include <fstream>

#include "util/Exceptions.h"

namespace Tolvane
{
	std::vector< Constraint > ReadConstraints( const std::string &fileName )
	{
		std::vector< Constraint > constraints;
		std::ifstream stream( fileName );
		if( !stream.is_open() )
		{
			Warn( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Failed to open file for reading: " , fileName );
			return constraints;
		}
		while( true )
		{
			// Only white space left: the file ended after a complete record.
			if( ( stream >> std::ws ).eof() ) break;
			uint64_t index;
			Point< double , 3 > v;
			if( stream >> index >> v[0] >> v[1] >> v[2] ) constraints.emplace_back( index , v );
			else
			{
				Warn( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Read " , constraints.size() , " constraint records from " , fileName , "; the rest of the file, from record " , constraints.size()+1 , " on, is not a record of an index and three numbers and was ignored" );
				break;
			}
		}
		return constraints;
	}
}
