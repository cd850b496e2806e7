#pragma once

// The boundary of a mesh as constraints: a field aligned with the boundary.

#include "tanfield/Export.h"
#include "tanfield/IO.h"
#include "tanfield/Mesh.h"

namespace tanfield
{
	/// The boundary vertices of a mesh and the unit tangent of the boundary at each.
	///
	/// A boundary edge is one that a single triangle runs along. At a vertex on two boundary edges the tangent is the
	/// mean of the two edges' unit directions, normalised, each edge directed as its triangle runs along it: for
	/// counter-clockwise triangles the tangent has the interior on its left. Vertices on more than two boundary
	/// edges (where boundary loops touch), vertices whose two boundary edges do not continue one another (triangles
	/// wound inconsistently, or a single boundary edge) and vertices where the directions cancel are left out, with a
	/// warning for each kind through the calling thread's WarningSink. The mesh's normals are not used.
	/// symmetry N > 1 (for an N-direction field): at a corner the direction of the N whose power is the mean of the two
	/// edges' powers, so that at a right-angled corner a cross field follows both edges; corners midway between two
	/// directions (a right angle for a line field) are left out with a warning. N = 1 is the mean above.
	/// @return the boundary vertices in increasing order and their tangents (one row each), ready for Solver; empty
	///         for a mesh without boundary. Throws IndexOutOfRangeError for a triangle index not below V, InvalidInputError
	///         for a symmetry other than 1, 2, 3, 4 or 6.
	TANFIELD_API Constraints BoundaryTangents( const Mesh &mesh , unsigned int symmetry=1 );
}
