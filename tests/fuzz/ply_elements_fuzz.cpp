// libFuzzer target: the lower-level PLY reader on any elements, from memory. Each element with records is read into
// columns (every scalar and its first list), skipped, or read as triangles of its first list, chosen by its position,
// so the record-to-columns conversion, the triangle path and the skipping path all see the input. A tanfield report
// is a correct outcome; a crash, a sanitizer report or any other exception is a fault.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ply/PlyFile.h"
#include "util/Exceptions.h"

using namespace Vantrel;

namespace
{
	void ReadAll( PlyFile &ply )
	{
		for( size_t e=0 ; e<ply.elements.size() ; e++ )
		{
			const PlyElement &element = ply.elements[e];
			const std::string name = element.name;
			if( !element.count || element.properties.empty() ) continue;
			PlyColumns columns;
			for( const PlyProperty &p : element.properties )
			{
				if( !p.is_list ) columns.names.push_back( p.name );
				else if( columns.list.empty() ) columns.list = p.name;
			}
			switch( e%3 )
			{
				case 0: ply.read_columns( name , columns ) ; break;
				case 1: ply.skip_records( name ) ; break;
				default:
				{
					if( columns.list.empty() ){ ply.read_columns( name , columns ) ; break; }
					std::vector< uint32_t > words;
					int other = 0;
					ply.read_triangles( name , columns.list , [&]( uint64_t n ){ words.resize( 3*n ) ; return words.data(); } , other );
				}
			}
		}
	}
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data , size_t size )
{
	std::vector< std::string > names;
	int fileType = 0;
	float version = 0;
	try
	{
		std::unique_ptr< PlyFile > ply = PlyFile::ReadMemory( data , size , "fuzz.ply" , names , fileType , version );
		if( ply ) ReadAll( *ply );
	}
	catch( const Tolvane::Exception & ){}
	return 0;
}
