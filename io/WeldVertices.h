#pragma once

#include <cstdint>
#include <vector>

namespace Tolvane
{
	/// Joins the corners of a triangle soup that have exactly the same position (0 and -0 are the same; positions
	/// are otherwise compared bit by bit, so a NaN corner joins only an identical NaN).
	/// @param corners 9 T: triangle t's corners k = 0, 1, 2 at 9 t + 3 k.
	/// @param positions receives 3 V: the distinct positions in the order of their first corner (-0 written as 0).
	/// @param triangles receives 3 T: the corners' vertex indices.
	void WeldVertices( const std::vector< double > &corners , std::vector< double > &positions , std::vector< uint32_t > &triangles );
}
