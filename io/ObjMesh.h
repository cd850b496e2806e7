#pragma once

#include <string>

#include "io/MeshArrays.h"

namespace Tolvane
{
	/// Reads a triangle mesh from a Wavefront OBJ file: the "v" lines (x y z, then optional w or colour numbers) and
	/// the "f" lines, whose corners are v, v/vt, v//vn or v/vt/vn (1-based; a negative index counts back from the
	/// last one read, -1 being the last). Every other statement ("vt", "o", "g", "usemtl", "l", ...) and text after
	/// '#' is skipped. A face may use only vertices and normals defined before it, as the format has it.
	/// Normals are the "vn" vectors (as written) only when every vertex is a corner with a normal and all its corners
	/// give it the same one; otherwise normals stays empty.
	/// Failures throw InvalidInputError naming the file and the line: a face of another size than 3 (with what to do),
	/// a word that is not a number or an index, an index 0 or out of range; IOFailure for a file that cannot be read.
	/// Memory grows with what the file holds.
	MeshArrays ReadObjMesh( const std::string &fileName );
}
