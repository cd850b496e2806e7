// libFuzzer target: the mesh reader (ReadTriangleMesh) on a PLY file held in memory. A tanfield report (the input
// rejected with a message) is a correct outcome; a crash, a sanitizer report or any other exception is a fault.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ply/Ply.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data , size_t size )
{
	std::vector< Tolvane::Point< double , 3 > > positions , normals;
	std::vector< Tolvane::TriangleIndex > triangles;
	int fileType = 0;
	try{ Tolvane::PLY::ReadTriangleMeshFromMemory( data , size , "fuzz.ply" , positions , normals , triangles , fileType ); }
	catch( const Tolvane::Exception & ){ return 0; }
	// What comes back must be consistent: every index below the vertex count, one normal per vertex.
	if( normals.size()!=positions.size() ) __builtin_trap();
	for( const Tolvane::TriangleIndex &t : triangles ) for( unsigned int k=0 ; k<3 ; k++ ) if( t[k]>=positions.size() ) __builtin_trap();
	return 0;
}
