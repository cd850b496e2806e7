#pragma once

#include <string>

#include "io/MeshArrays.h"

namespace Tolvane
{
	/// Reads a triangle mesh from an ASCII OFF file: the keyword OFF (or COFF, NOFF, CNOFF, STOFF and the like, whose
	/// extra vertex numbers are read and dropped), the counts "V F [E]" (on the keyword's line or the next), V vertex
	/// lines "x y z ..." and F face lines "3 a b c [colour]", 0-based; text after '#' is a comment. Normals are left
	/// empty (the caller computes them). Memory is bounded by the file: the declared counts reserve at most what the
	/// remaining bytes can hold, and grow as the records arrive.
	/// Failures throw InvalidInputError naming the file and the line: a face of another size than 3 (with what to do),
	/// a word that is not a number, an index not below V, a file that ends before its counts are met, a binary or
	/// 4-dimensional OFF; IOFailure for a file that cannot be read.
	MeshArrays ReadOffMesh( const std::string &fileName );
}
