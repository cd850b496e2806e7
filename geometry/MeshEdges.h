#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"

namespace Tolvane
{
	/// An undirected edge of a triangle mesh and how many triangle sides run along it.
	struct MeshEdge
	{
		/// The edge from -> to, as the first triangle holding it (in triangle order) runs along it.
		uint32_t from , to;
		/// Triangle sides on the edge: 1 for a boundary edge, 2 inside a manifold surface.
		uint32_t uses;
		/// The first two triangles (in triangle order) with a side on the edge; second = first when uses is 1.
		uint32_t first , second;
		/// Whether the second triangle runs along the edge against the first (their windings agree).
		bool opposite;
	};

	/// The distinct edges of the triangles, sorted by ( min( from , to ) , max( from , to ) ). Sides joining a vertex to
	/// itself (a triangle with a repeated corner) are no edges. Every index must be below vertexCount.
	std::vector< MeshEdge > MeshEdges( const TriangleRows &triangles , size_t vertexCount );
}
