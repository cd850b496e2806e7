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
	///
	/// symmetry N > 1: field holds one of each vertex's N directions (any; Solver's representatives), the turning at
	/// each edge is taken to the nearest of the N directions, and the index is a multiple of 1 / N in fractions of a
	/// turn (0.25 for a +1/4 singularity of a cross field). The sum on a closed mesh is the same.
	/// Throws InvalidInputError also for a symmetry not in 1, 2, 3, 4, 6.
	TANFIELD_API Eigen::VectorXd Singularities( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry=1 );

	/// The index of each vertex, in fractions of a turn: the winding of the field around the vertex's one-ring (the
	/// edges opposite it, counter-clockwise), measured as for a triangle. It marks a singularity exactly on a vertex,
	/// where the field is zero and the vertex's triangles' indices are NaN. The ring's holonomy is taken nearest the
	/// solid angle its normals enclose around the vertex's normal, so a source at the apex of a steep cone (normals
	/// spread over more than half a turn) still winds once. NaN on boundary and non-manifold vertices and where a ring
	/// vector is zero or not finite. Errors as Singularities.
	TANFIELD_API Eigen::VectorXd VertexSingularities( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry=1 );
}
