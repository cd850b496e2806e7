#pragma once

// The smoothest unit tangent field of a mesh, with no constraint.

#include "tanfield/Export.h"
#include <cstddef>
#include <string>
#include <vector>

#include "tanfield/Mesh.h"
#include "tanfield/Reports.h"

namespace tanfield
{
	/// The field of SmoothestField and its eigenvalue.
	struct SmoothestResult
	{
		/// V x 3: one tangent vector per vertex, normalised so that sum_i A_i |v_i|^2 = sum_i A_i (A_i: a third of
		/// the areas of vertex i's triangles); zero at vertices in no triangle of positive area.
		VectorArray field;
		/// FieldEnergy( field ) / sum_i A_i: the smallest eigenvalue of the energy against the vertex areas on a mesh
		/// of one piece; on several, the area-weighted mean of the pieces' own smallest eigenvalues.
		double eigenvalue = 0;
		/// Inverse iterations made; converged is false when the iteration limit stopped them (a warning says so).
		std::size_t iterations = 0;
		bool converged = false;
		/// How the ordering ran its METIS calls, as Statistics::orderingRoute.
		std::string orderingRoute;
		/// The smallest eigenvalue of each piece (the parts of the mesh the energy joins, numbered by their first
		/// vertex of positive area); one entry on a mesh of one piece.
		std::vector< double > componentEigenvalues;
		/// Whether the check after the iteration proved that no piece has an eigenvalue 0.1% or more below the one
		/// found (a warning says when it could not); lowerBound: the smallest eigenvalue it proved none lies below.
		bool certified = false;
		double lowerBound = 0;
	};

	/// The unit tangent field (in the area-weighted norm) of least energy: the eigenvector of the smallest
	/// eigenvalue of the energy in the vertices' tangent coordinates against the vertex-area mass matrix.
	///
	/// On a mesh of several pieces, each piece gets its own smoothest field, normalised on its own.
	///
	/// Found by inverse iteration on one Cholesky factorisation of the energy plus a small multiple of the mass
	/// (1e-10 of the median of the rows' eigenvalue bounds), which keeps it positive definite
	/// where the energy has a kernel (the Killing energy of a surface of revolution, the Connection energy of a
	/// flat patch) without changing which eigenvalue the iteration finds, then checked by one more factorisation
	/// (of the energy minus 0.999 times the eigenvalue found times the mass, which succeeds only when no smaller
	/// eigenvalue exists). Deterministic: a fixed start vector, the sign that makes the field's
	/// area-weighted inner product with it positive, and the same bits for every Options::threads value (for a
	/// given BLAS configuration, as for Solver). Where several fields share the smallest eigenvalue (the three
	/// rotations of a sphere under the Killing energy), the result is one of them, always the same.
	///
	/// With Options::symmetry N > 1 (Connection only) the smoothest N-direction field: the eigenvector of the power
	/// field's energy (tanfield/Directions.h), given as each vertex's representative direction, its length the power
	/// field's magnitude (normalised as above).
	///
	/// @param options energy, samples, symmetry, threads, progress ("Got system", "Factored system", "Solved system"),
	///        factorization and memoryCheck, as for Solver.
	/// Throws InvalidInputError (an unsupported sample count or energy, as Solver; a bad triangle index or normals;
	/// no triangle of positive area), FactorizationError (a vertex whose triangles are all degenerate; a value
	/// of the iteration that is not finite, as coordinates beyond the range of doubles give) and
	/// InsufficientMemoryError (the factor would not fit, Options::memoryCheck).
	TANFIELD_API SmoothestResult SmoothestField( const Mesh &mesh , const Options &options=Options() );
}
