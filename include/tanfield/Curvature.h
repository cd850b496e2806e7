#pragma once

// The surface's shape: principal curvatures and directions of the Phong surface, and soft constraints that align a
// line or cross field with them.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "tanfield/Export.h"
#include "tanfield/Mesh.h"
#include "tanfield/Reports.h"

namespace tanfield
{
	/// Principal curvatures and directions, one row or value per vertex.
	struct Curvatures
	{
		/// V values, k1 >= k2, in inverse length units of the mesh; positive where the surface bends away from the
		/// normals (k1 = k2 = 1/r on a sphere of radius r with outward normals, k1 = 1/r and k2 = 0 on a cylinder;
		/// inward normals give -1/r), whichever way the triangles are wound.
		Eigen::VectorXd k1 , k2;
		/// V x 3 unit tangents: d1 the direction of k1, d2 = n x d1 that of k2 (( d1 , d2 , n ) right-handed). d1 is a
		/// line direction; its sign is only made reproducible (its component of largest magnitude is positive). Where
		/// k1 = k2 (umbilic and flat points) the directions are any orthonormal pair.
		VectorArray d1 , d2;
	};

	/// The principal curvatures and directions of the surface the energies live on: the derivative of the Phong normal
	/// field (the normalised blend of the vertex normals) against the flat triangles, its symmetric part averaged at
	/// each vertex over the vertex's triangles with quadrature weights that favour the points near the vertex, then
	/// eigen-decomposed in the vertex's tangent plane (docs/field-design.md derives it). No surface is fitted.
	///
	/// @param mesh the mesh; its normals (or the area-weighted ones when it has none) are normalised as Solver does.
	/// A vertex in no triangle of positive area gets NaN. Curvatures scale as the inverse of the mesh's size. Throws
	/// InvalidInputError for a bad index, a non-finite position of a triangle's vertex or bad normals.
	TANFIELD_API Curvatures PrincipalCurvatures( const Mesh &mesh );

	/// Soft constraints: vertex indices, a direction and a weight each.
	struct WeightedConstraints
	{
		std::vector< std::uint64_t > indices;
		VectorArray vectors;				///< one unit row per index
		std::vector< double > weights;		///< one per index, >= 0
	};

	/// Soft constraints that align a line field (symmetry 2) or a cross field (symmetry 4) with the surface's
	/// principal directions where it is clearly anisotropic: at every vertex with finite curvatures (increasing
	/// order) the direction d1 of PrincipalCurvatures, with weight l ( k1 - k2 ), l the mesh's mean edge length (the
	/// scale of the soft constraints' weights, tanfield/Solver.h). The weight is scale-free and near zero on flat and
	/// umbilic regions (exactly zero on a plane). For a cross field d1 stands for d2 too (a quarter turn); a line field
	/// along the directions of least curvature takes d2 = n x d1 instead. Multiply the weights by a factor of your
	/// choice to set how strongly the field follows them. Throws as PrincipalCurvatures.
	TANFIELD_API WeightedConstraints CurvatureAlignment( const Mesh &mesh );

	/// The same constraints with the direction the field of that symmetry follows: 4 (a cross field) d1, which
	/// stands for d2 too, as above; 2 (a line field) the direction of least bending, the principal direction whose
	/// curvature is the smaller in magnitude (d2 where |k2| <= |k1|, else d1: a cylinder's axis, whichever way its
	/// normals face). The weights are those above. Throws InvalidInputError for any other symmetry, and as
	/// PrincipalCurvatures.
	TANFIELD_API WeightedConstraints CurvatureAlignment( const Mesh &mesh , unsigned int symmetry );
}
