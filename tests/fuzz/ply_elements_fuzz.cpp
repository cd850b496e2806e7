// libFuzzer target: the lower-level PLY reader on any elements, from memory. Each element with records is read whole
// into the other-element store, skipped, or read record by record into typed records, chosen by its position (an
// element whose name repeats is skipped), so the
// general record readers, the skipping path and the block readers all see the input. A tanfield report is a correct
// outcome; a crash, a sanitizer report or any other exception is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
			const uint64_t count = element.count;
			if( !count || element.properties.empty() ) continue;
			ply.ensure_records_fit( name , count );
			// The reader finds elements by name: of several with one name, the first with records left. Records kept in
			// other blocks belong to the caller, so elements whose name repeats are only skipped here.
			size_t sameName = 0;
			for( const PlyElement &other : ply.elements ) if( other.name==name ) sameName++;
			switch( sameName>1 ? 1 : e%3 )
			{
				case 0: ply.get_other_element( name , count ) ; break;
				case 1: ply.skip_element( name , count ) ; break;
				default:
				{
					// Every scalar as a double in an 8-byte slot, every list as int items; lists freed after each record.
					const std::vector< PlyElementProperty > properties = element.properties;
					const size_t slots = properties.size();
					for( size_t i=0 ; i<slots ; i++ )
					{
						const PlyProperty &p = properties[i].prop;
						if( p.is_list ) ply.get_property( name , PlyProperty( p.name , 0 , PLY_INT , static_cast< int >( 16*i+8 ) , 1 , 0 , PLY_INT , static_cast< int >( 16*i ) ) );
						else ply.get_property( name , PlyProperty( p.name , 0 , PLY_DOUBLE , static_cast< int >( 16*i ) ) );
					}
					std::vector< char > record( 16*slots , 0 );
					struct FreeLists
					{
						std::vector< char > &record ; const std::vector< PlyElementProperty > &properties;
						void operator()( void ){ for( size_t i=0 ; i<properties.size() ; i++ ) if( properties[i].prop.is_list ){ void *p ; std::memcpy( &p , record.data()+16*i+8 , 8 ) ; std::free( p ) ; std::memset( record.data()+16*i+8 , 0 , 8 ); } }
						~FreeLists( void ){ ( *this )(); }
					} freeLists{ record , properties };
					for( uint64_t r=0 ; r<count ; r++ ){ ply.get_element( record.data() ) ; freeLists(); }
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
