#pragma once

#include <string>

#include "io/MeshArrays.h"

namespace Tolvane
{
	/// Reads a triangle mesh from an STL file, ASCII or binary, with the corners of the same position welded into one
	/// vertex (WeldVertices: STL stores each triangle's corners on their own). The facet normals are not used: normals
	/// stays empty. A file is binary when its size is 84 + 50 n for the count n its bytes 80 to 83 hold, or when it
	/// does not start with "solid", or when its first 84 bytes hold a zero byte (a binary header may start with
	/// "solid" too); else it is ASCII ("solid", facets "facet normal x y z / outer loop / vertex x y z (3 times) /
	/// endloop / endfacet", "endsolid"; several solids may follow each other).
	/// Memory is bounded by the file: a binary count reserves at most what the remaining bytes can hold.
	/// Failures throw InvalidInputError naming the file and the line (ASCII) or triangle record (binary): a facet of
	/// another size than 3 (with what to do), a word out of place or not a number, a file that ends inside a record
	/// or holds bytes after its last one; IOFailure for a file that cannot be read.
	/// @param binary optional out: whether the file was binary.
	MeshArrays ReadStlMesh( const std::string &fileName , bool *binary=nullptr );
}
