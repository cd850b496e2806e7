#pragma once

// A PLY triangle mesh as the internal per-vertex and per-triangle vectors, with one normal per vertex.

#include <string>
#include <vector>

#include "geometry/Algebra.h"

namespace tanfield
{
	namespace detail
	{
		/// Reads a triangle mesh (ply/Ply.h, with its failures). Normals are the file's "nx", "ny", "nz" when it has
		/// all three (unchanged, not normalised); otherwise the area-weighted sums of ( p_b - p_a ) x ( p_c - p_a ) over
		/// the incident triangles (length twice the incident area). The out values are unchanged when it throws.
		/// @param fileType receives 1 (ASCII), 2 or 3 (binary). @param fileNormals optional out: whether the normals came from the file.
		void ReadPlyMesh( const std::string &fileName , std::vector< Tolvane::Point< double , 3 > > &positions , std::vector< Tolvane::Point< double , 3 > > &normals , std::vector< Tolvane::TriangleIndex > &triangles , int &fileType , bool *fileNormals=nullptr );
	}
}
