// libFuzzer target: the mesh reader (ReadTriangleMesh) on a PLY file held in memory. A tanfield report (the input
// rejected with a message) is a correct outcome; a crash, a sanitizer report or any other exception is a fault.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ply/Ply.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data , size_t size )
{
	Tolvane::PLY::PlyMesh mesh;
	try{ Tolvane::PLY::ReadTriangleMeshFromMemory( data , size , "fuzz.ply" , mesh ); }
	catch( const Tolvane::Exception & ){ return 0; }
	// What comes back must be consistent: three coordinates per vertex, normals for all or none, every index below the
	// vertex count.
	const size_t V = mesh.positions.size()/3;
	if( mesh.positions.size()%3 || ( !mesh.normals.empty() && mesh.normals.size()!=mesh.positions.size() ) || mesh.triangles.size()%3 ) __builtin_trap();
	for( uint32_t index : mesh.triangles ) if( index>=V ) __builtin_trap();
	return 0;
}
