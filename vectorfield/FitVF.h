#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "vectorfield/FieldSolver.h"

namespace Tolvane
{
	/// Dense tangent vector field from hard vertex constraints, minimising one of the energies of vectorfield/Energy.h.
	///
	/// With x the 3V-vector holding the constraint vectors (zero elsewhere), P the 3V x 2V tangent prolongation,
	/// S the 2V x 2F selection of the free vertices' tangent coordinates and D the 3V x 3V energy matrix,
	/// the field is v = x + P S y with y minimising ( x + P S y )^T D ( x + P S y ), i.e. solving
	///   ( S^T P^T D P S ) y = -S^T P^T D x
	/// The system is assembled straight from the element matrices (AssembleReducedSystem), ordered by nested
	/// dissection of the free-vertex graph and factorised by SparseCholesky (FieldSolver does the work). Constrained vertices keep their
	/// vector exactly, bit for bit; free vertices get a vector of their tangent plane. With every vertex
	/// constrained nothing is factorised and the result is the constraints. The result does not depend on the
	/// tangent frames beyond rounding, and is byte-identical for any ThreadPool::NumThreads.
	///
	/// @param mesh        V positions, T triangles, V unit normals.
	/// @param constraints ( vertex index < V , vector ) pairs in input order; when an index repeats, the later vector wins.
	///                    The vectors are used as given (the caller projects them onto the tangent planes).
	/// @param energy      0 Connection, 1 Hodge, 2 Killing.
	/// @param hooks       stage reports "Got system" (frames, A built), "Factored system" (ordering and
	///                    factorisation) and "Solved system" (b, solve and composition of the field) with their times,
	///                    and the factorisation wrapper.
	/// @return V vectors, in vertex order.
	/// An energy other than 0, 1, 2 throws InvalidInputError "Unrecognized energy type: " and a failed factorisation
	/// (for example a free vertex in no triangle) FactorizationError "Failed to factorize system" (function "FitVF").
	/// Degenerate triangles (a repeated vertex, a zero or non-finite area element, a non-finite element matrix) are left
	/// out of the energy, with one warning giving their count; a free vertex left in no valid triangle then makes the
	/// factorisation fail. A non-finite pivot also counts as a failed factorisation.
	/// A constraint index not below V throws Exception.
	/// N is the quadrature sample count: 1, 3, 6, 12, 24 or 32.
	template< unsigned int N >
	std::vector< Point< double , 3 > > FitVF( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< std::pair< uint64_t , Point< double , 3 > > > &constraints , unsigned int energy , const SolveHooks &hooks=SolveHooks() );
}
