#pragma once

// The smoothest unit tangent field of a mesh, with no constraint.

#include "tanfield/Export.h"
#include <cstddef>
#include <string>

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
		/// The smallest eigenvalue of the energy against the vertex areas: FieldEnergy( field ) / sum_i A_i.
		double eigenvalue = 0;
		/// Inverse iterations made; converged is false when the iteration limit stopped them (a warning says so).
		std::size_t iterations = 0;
		bool converged = false;
		/// How the ordering ran its METIS calls, as Statistics::orderingRoute.
		std::string orderingRoute;
	};

	/// The unit tangent field (in the area-weighted norm) of least energy: the eigenvector of the smallest
	/// eigenvalue of the energy in the vertices' tangent coordinates against the vertex-area mass matrix.
	///
	/// Found by inverse iteration on one Cholesky factorisation of the energy plus a small multiple (1e-10 of the
	/// largest eigenvalue's bound) of the mass, which keeps it positive definite where the energy has a kernel
	/// (the Killing energy of a surface of revolution, the Connection energy of a flat patch) without changing
	/// which eigenvalue the iteration finds. Deterministic: a fixed start vector, the sign that makes the field's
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
	/// no triangle of positive area), FactorizationError (a vertex whose triangles are all degenerate) and
	/// InsufficientMemoryError (the factor would not fit, Options::memoryCheck).
	TANFIELD_API SmoothestResult SmoothestField( const Mesh &mesh , const Options &options=Options() );
}
