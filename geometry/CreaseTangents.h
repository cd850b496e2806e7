#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"

namespace Tolvane
{
	/// Whether degrees is a crease threshold: a number from 0 to 180.
	inline bool CreaseAngleInRange( double degrees ){ return degrees>=0 && degrees<=180; }

	/// The unit tangents of a mesh's creases at their vertices.
	///
	/// An edge of two triangles is a crease when the angle between the triangles' normals (0 where they lie flat,
	/// 90 at a cube's edge; the second normal turned over when the two windings disagree) exceeds degrees. At a
	/// vertex on two crease edges, to p and to q, the tangent is the mean of the unit directions ( v - p )/|v - p|
	/// and ( q - v )/|q - v|, normalised; at a vertex on one crease edge (where a crease ends) it is that edge's
	/// direction. Along each crease the tangents point the same way: each crease is walked from its vertex of least
	/// index toward the higher of that vertex's crease neighbours. Left out, with one warning per kind through the
	/// warning sink: vertices on three or more crease edges (where creases meet), crease vertices on the boundary,
	/// and vertices where the directions cancel or are not finite. Edges of more than two triangles or beside a
	/// triangle of zero area have no angle: they are no creases, with a warning naming how many.
	/// symmetry N > 1: at a vertex on two crease edges, the direction of CornerDirection (where a crease turns a
	/// right-angled corner, a cross field takes the edges' own directions); corners midway between two directions
	/// (a right angle for N = 2) are left out, with a warning.
	/// @param degrees CreaseAngleInRange (not checked here).
	/// @return ( vertex , tangent ) pairs in increasing vertex order.
	std::vector< std::pair< uint64_t , Point< double , 3 > > > CreaseTangents( const PointRows &positions , const TriangleRows &triangles , double degrees , unsigned int symmetry=1 );
}
