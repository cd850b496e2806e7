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
		/// E( v ) / sum_i A_i, the energy per unit area of the normalised field: the smallest eigenvalue on a mesh of
		/// one component, the area-weighted mean of the components' smallest eigenvalues on several.
		double eigenvalue = 0;
		/// The smallest eigenvalue of each component (numbered as BlockComponents does, by their first free vertex).
		std::vector< double > componentEigenvalues;
		size_t components = 0;
		/// Inverse iterations made, and whether the convergence test was met within the limit.
		unsigned int iterations = 0;
		bool converged = false;
		/// Whether the certificate proved, on every component, that no eigenvalue lies 0.1% or more below the one
		/// found (a warning says when it could not); lowerBound is the smallest such proven bound (0 when not
		/// certified, or where the eigenvalue is within rounding of zero, below which the energy has none).
		bool certified = false;
		double lowerBound = 0;
		/// Vertices held at zero (in no triangle of positive area) and degenerate triangles left out of the energy.
		size_t zeroVertices = 0 , degenerateTriangles = 0;
	};

	/// The unit tangent field of least energy, with no constraint: the eigenvector of the smallest eigenvalue of
	///   A y = lambda M y ,
	/// A = P^T D P the energy in the tangent coordinates of every vertex (ReducedSystem.h with no constrained vertex)
	/// and M the lumped mass, A_i = a third of the areas of vertex i's triangles on both coordinates of i.
	///
	/// On each component of the free vertices (joined by the energy), the eigenvector of its own smallest
	/// eigenvalue, normalised on its own (sum over its vertices of A_i |v_i|^2 = their sum of A_i): the smoothest
	/// field of each piece, where a field of the whole mesh would live on the piece of least eigenvalue only.
	/// Inverse iteration on one factorisation of A + sigma M, then a certificate (SmallestEigenpair.h). The start
	/// vector is pseudo-random, fixed by the vertex indices; the sign is fixed on each component so that the field
	/// has a positive M-inner product with the start there. Within an eigenvalue of several fields the result is
	/// the start vector's part there, normalised. Vector work runs in index order on the calling thread, so the
	/// result is byte-identical for any ThreadPool::NumThreads. Warnings say when the iteration limit (1000) was
	/// reached and when the certificate fails.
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
	/// area gets no energy (all its triangles degenerate), the factorisation fails, or a value of the iteration
	/// is not finite (the error names which).
	SmoothestFieldResult SmoothestField( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , unsigned int samples , const SolveHooks &hooks=SolveHooks() , unsigned int symmetry=1 );
}
