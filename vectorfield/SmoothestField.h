#pragma once

#include <cstddef>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "vectorfield/FieldSolver.h"

namespace Tolvane
{
	/// The smoothest field and what its computation found.
	struct SmoothestFieldResult
	{
		/// V vectors: tangent, with sum_i A_i |v_i|^2 = sum_i A_i; zero at vertices in no triangle of positive area.
		std::vector< Point< double , 3 > > field;
		/// The smallest eigenvalue: E( v ) / sum_i A_i (the energy per unit area of the normalised field).
		double eigenvalue = 0;
		/// Inverse iterations made, and whether the convergence test was met within the limit.
		unsigned int iterations = 0;
		bool converged = false;
		/// Vertices held at zero (in no triangle of positive area) and degenerate triangles left out of the energy.
		size_t zeroVertices = 0 , degenerateTriangles = 0;
	};

	/// The unit tangent field of least energy, with no constraint: the eigenvector of the smallest eigenvalue of
	///   A y = lambda M y ,
	/// A = P^T D P the energy in the tangent coordinates of every vertex (ReducedSystem.h with no constrained vertex)
	/// and M the lumped mass, A_i = a third of the areas of vertex i's triangles on both coordinates of i.
	///
	/// Inverse iteration on one factorisation of A + sigma M. sigma = 1e-10 times an upper bound of the largest
	/// eigenvalue (the largest Gershgorin row sum of M^-1 A): A is only semi-definite where the energy has a kernel
	/// (the Killing fields of a surface of revolution, the parallel fields of a flat patch), and any sigma > 0 makes
	/// the shifted matrix positive definite while the iteration, whose rate is ( lambda_1 + sigma ) / ( lambda_2 + sigma ),
	/// still goes to the smallest eigenvalue. The start vector is pseudo-random, fixed by the vertex indices; the
	/// iteration stops when the residual | A y - lambda M y |_{M^-1} of the M-unit vector is at most 1e-8 lambda plus
	/// 1e-13 times that bound (the floor rounding leaves where lambda is zero), after at most 1000 iterations (a warning
	/// says when the limit is reached: several eigenvalues close to the smallest, any mix of their fields is as smooth).
	/// The sign is fixed so that the field has a positive M-inner product with the start vector. Within an
	/// eigenvalue of several fields the result is the start vector's part there, normalised. Vector work runs in
	/// index order on the calling thread, so the result is byte-identical for any ThreadPool::NumThreads.
	///
	/// @param mesh    V positions, T triangles, V unit normals.
	/// @param energy  0 Connection, 1 Hodge, 2 Killing; else InvalidInputError "Unrecognized energy type: ".
	/// @param samples 1, 3, 6, 12, 24 or 32; else InvalidInputError "Bad quadrature option: ".
	/// @param hooks   stage reports "Got system" (frames, energy and mass), "Factored system" and "Solved system"
	///                (the iterations), the factorisation wrapper and whether CheckFactorFitsInMemory runs.
	/// @param symmetry 1: the vector field; 2, 3, 4 or 6: the power field of the smoothest N-direction field (the
	///                energy of vectorfield/DirectionEnergy.h, Connection only), its vectors power vectors in the
	///                vertices' frames (vectorfield/DirectionEncoding.h decodes them).
	/// Throws InvalidInputError when no triangle has a positive area, FactorizationError when a vertex of positive
	/// area gets no energy (all its triangles degenerate) or the factorisation fails.
	SmoothestFieldResult SmoothestField( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , unsigned int samples , const SolveHooks &hooks=SolveHooks() , unsigned int symmetry=1 );
}
