#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"

namespace Tolvane
{
	/// The unit tangents of a mesh's boundary at its vertices.
	///
	/// A boundary edge is an edge one triangle side runs along (MeshEdges). At a vertex on two boundary edges, one
	/// arriving (p -> v) and one leaving (v -> q) in their triangles' winding, the tangent is the mean of the unit
	/// directions ( v - p )/|v - p| and ( q - v )/|q - v|, normalised: with counter-clockwise triangles it runs with
	/// the interior on its left. Left out, with one warning per kind through the warning sink: vertices on more than
	/// two boundary edges (where boundary loops touch), vertices whose boundary edges do not continue one another
	/// (one edge alone, or two arriving or two leaving: triangles wound inconsistently), and vertices where the two
	/// directions cancel or are not finite.
	/// symmetry N > 1: the tangent is the direction whose N-th power (in the plane of the two edges) is the mean of the
	/// edges' N-th powers: the bisector, or the bisector turned by pi / N where the corner is closer to a turn of 2 pi / N
	/// (a right-angled corner gives a cross field the edges' own directions). Corners where the mean vanishes (the edges
	/// midway between two directions of the field, a right angle for N = 2) are left out, with a warning.
	/// @return ( vertex , tangent ) pairs in increasing vertex order.
	std::vector< std::pair< uint64_t , Point< double , 3 > > > BoundaryTangents( const PointRows &positions , const TriangleRows &triangles , unsigned int symmetry=1 );
}
