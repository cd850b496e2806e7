// libFuzzer target: the OBJ, OFF and STL readers on a file of the input's bytes after its first, which chooses the
// reader. A tanfield report is a correct outcome; a crash, a sanitizer report or any other exception is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "io/ObjMesh.h"
#include "io/OffMesh.h"
#include "io/StlMesh.h"
#include "util/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data , size_t size )
{
	if( !size ) return 0;
	// The readers take a file: one per process, rewritten for each input.
	static const std::string name = "/tmp/tanfield_mesh_formats_fuzz_" + std::to_string( ::getpid() );
	std::FILE *file = std::fopen( name.c_str() , "wb" );
	if( !file ) return 0;
	std::fwrite( data+1 , 1 , size-1 , file );
	std::fclose( file );
	try
	{
		switch( data[0] % 3 )
		{
			case 0: Tolvane::ReadObjMesh( name ) ; break;
			case 1: Tolvane::ReadOffMesh( name ) ; break;
			default: Tolvane::ReadStlMesh( name ) ; break;
		}
	}
	catch( const Tolvane::Exception & ){}
	return 0;
}
