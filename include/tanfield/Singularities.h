#pragma once

// Where a tangent field winds: the index of every triangle.

#include "tanfield/Export.h"
#include <Eigen/Core>

#include "tanfield/Mesh.h"
#include "tanfield/Reports.h"

namespace tanfield
{
	/// The index of each triangle of a per-vertex tangent field: the field's turning along the triangle's three
	/// edges, each vector carried to the next corner by the minimal rotation between the two vertex normals (the
	/// transport of the Phong surface), plus the holonomy of that transport around the triangle, over 2 pi.
	///
	/// @param mesh  the mesh; its normals (or the area-weighted ones when it has none) are normalised as Solver does.
	/// @param field V x 3; each vector is projected onto its vertex's tangent plane.
	/// @return T values: an integer (+1 where the field turns once counter-clockwise seen from the normals' side,
	/// -1 at a saddle, 0 where it does not wind), or NaN for a triangle with a corner vector that is zero (no longer
	/// than 1e-12 of the longest vector of the field) or not finite. On a closed mesh the indices of a field with no
	/// zero vector sum to the Euler characteristic (2 for a sphere, 0 for a torus).
	/// Throws InvalidInputError for a field with another row count than the mesh's vertices, a bad index or normals.
	TANFIELD_API Eigen::VectorXd Singularities( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field );
}
