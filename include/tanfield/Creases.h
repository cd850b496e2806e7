#pragma once

// The creases of a mesh as constraints: a field aligned with its sharp edges.

#include <string>

#include "tanfield/Export.h"
#include "tanfield/IO.h"
#include "tanfield/Mesh.h"

namespace tanfield
{
	/// The crease vertices of a mesh and the unit tangent of the crease at each.
	///
	/// An edge of two triangles is a crease when the angle between their normals exceeds degrees: 0 where the two
	/// triangles lie flat, 90 along a cube's edges, 180 where the surface folds back onto itself (a triangle whose
	/// winding disagrees with its neighbour's is turned over first). At a vertex on two crease edges the tangent is the
	/// mean of their unit directions, normalised; where a crease ends (one crease edge) it is that edge's direction.
	/// The tangents along one crease point the same way, so they suit vector fields too. Vertices on three or more
	/// crease edges (where creases meet, such as a cube's corners), crease vertices on the boundary and vertices where
	/// the directions cancel are left out, with a warning for each kind that names how many, through the calling
	/// thread's WarningSink; so are edges without an angle (of more than two triangles, or beside a triangle of zero
	/// area). The mesh's normals are not used.
	/// @param degrees from 0 to 180; anything else (NaN included) throws InvalidInputError "Crease angle <degrees>:
	///        give a number of degrees from 0 to 180 (the angle between the normals of an edge's two triangles)".
	/// symmetry N > 1 (for an N-direction field): where a crease turns a corner, the direction of the N whose power is
	/// the mean of the two edges' powers, as BoundaryTangents does, so that a cross field follows both edges of a
	/// right-angled turn; corners midway between two directions (a right angle for a line field) are left out with a
	/// warning. N = 1 is the mean above.
	/// @return the crease vertices in increasing order and their tangents (one row each), ready for Solver; empty
	///         when no edge is bent by more than degrees. Throws IndexOutOfRangeError for a triangle index not below V,
	///         InvalidInputError for a symmetry other than 1, 2, 3, 4 or 6.
	TANFIELD_API Constraints CreaseTangents( const Mesh &mesh , double degrees , unsigned int symmetry=1 );

	/// The crease angle a text names: a whole word that is a number from 0 to 180 ("30", "12.5", "1e1"). Anything else
	/// (a word, an empty text, "nan", "-5", "200", "30deg") throws the InvalidInputError of CreaseTangents with the text.
	TANFIELD_API double CreaseAngleFromText( const std::string &text );
}
