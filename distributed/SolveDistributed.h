#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <mpi.h>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "distributed/MeshPart.h"
#include "distributed/PartConstraints.h"
#include "tanfield/Mesh.h"

// The constrained solve of vectorfield/FitVF.h on PETSc over MPI: the same reduced system A y = b, solved by a
// Krylov method (by default CG with smoothed-aggregation multigrid) instead of a Cholesky factorisation, with
// the free vertices split among the ranks.
namespace Tolvane
{
	namespace Distributed
	{
		struct SolveOptions
		{
			/// 0 Connection, 1 Hodge, 2 Killing.
			unsigned int energy = 0;
			/// Quadrature samples: 1, 3, 6, 12, 24 or 32.
			unsigned int samples = 3;
			/// Relative tolerance on the unpreconditioned residual, ||b - A y|| <= tolerance ||b||.
			double tolerance = 1e-10;
			/// When set, called on rank 0 with each progress line (stage times, then the solver, its iterations and
			/// the final relative residual), without an end of line. Set on every rank or on none: the stage lines
			/// carry the ranks' peak memory, a collective reduction.
			std::function< void ( const std::string &line ) > progress;
		};

		/// The vector field minimising the energy under hard constraints, as FitVF computes it, on the ranks of comm,
		/// each rank holding its part of the mesh (PartitionMesh) and of the constraints (DistributeConstraints).
		///
		/// Each rank assembles the full rows of its owned free vertices (AssemblePartRows), so A and b are the same
		/// bits for any rank count. A is a PETSc AIJ matrix with block size 2, rows numbered part by part,
		/// preallocated, with the near-null space of the constant fields: per free vertex the tangent coordinates of
		/// e_x, e_y and e_z in its frame (orthonormalised; a direction with no tangent part anywhere, e_z on a flat
		/// mesh, is left out). The solver is KSP CG on the unpreconditioned residual with PCGAMG (plain aggregation,
		/// no prolongator smoothing), relative tolerance options.tolerance; PETSc's options database (PETSC_OPTIONS,
		/// the command line given to PetscInitialize) overrides any of it, e.g. "-pc_gamg_agg_nsmooths 1" for smoothed
		/// aggregation or "-pc_type cholesky -pc_factor_mat_solver_type mumps" for a direct solve, and
		/// "-tanfield_pc block_cholesky" sets SetBlockCholeskyPreconditioner's preconditioner instead (an unknown
		/// -tanfield_pc value throws InvalidInputError before any work).
		///
		/// Failures are agreed between the ranks (Checkpoint) and thrown on every rank as the same exception:
		/// an unknown energy or sample count (InvalidInputError), a free vertex that no usable triangle holds, or a
		/// solve that did not converge (FactorizationError, naming PETSc's reason, the iterations and the relative
		/// residual reached). Triangles with a repeated corner, a zero or non-finite area or a non-finite element
		/// matrix are left out (DegenerateTriangle), with one warning giving their count, as the CHOLMOD path does.
		/// @return one vector per owned vertex of part, in local order (constrained vertices keep their vector bit for bit).
		std::vector< Point< double , 3 > > SolvePart( const MeshPart &part , const PartConstraints &constraints , const SolveOptions &options , MPI_Comm comm );

		/// SolvePart on a mesh every rank holds whole (every rank passes the same mesh and constraints): the mesh is
		/// split as a file would be, so the same ranks give the same field.
		/// Constraint indices not below V throw IndexOutOfRangeError; vectors are used as given.
		/// @param mesh        V positions, T triangles, V unit normals.
		/// @param constraints ( vertex , vector ) pairs; a later duplicate wins.
		/// @return on rank 0, V vectors in vertex order; empty on the other ranks.
		std::vector< Point< double , 3 > > SolveDistributed( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< std::pair< uint64_t , Point< double , 3 > > > &constraints , const SolveOptions &options , MPI_Comm comm );

		/// The same on the library's arrays: positions and triangles of mesh (its normals are not read), unit normals
		/// (tanfield::UnitNormals), the constrained vertices and their vectors already projected onto the tangent
		/// planes (tanfield::ProjectConstraints), one row per index. The field on rank 0, no rows elsewhere.
		tanfield::VectorArray SolveDistributed( const tanfield::Mesh &mesh , const tanfield::VectorArray &unitNormals , const std::vector< uint64_t > &constrained , const tanfield::VectorArray &vectors , const SolveOptions &options , MPI_Comm comm );

		/// Collective: "Peak memory: <largest rank> on the largest rank, <sum> in all" (valid on rank 0).
		std::string PeakMemoryText( MPI_Comm comm );

		/// What the assembled system is, in the file's vertex numbering (independent of the rank count): a 64-bit
		/// FNV-1a hash of A's rows (row 2i or 2i+1 of free vertex i, then each stored entry's column and value, columns
		/// increasing) and one of b, read back from the PETSc objects SolvePart would solve with.
		struct SystemDigest
		{
			uint64_t matrix = 0 , rhs = 0;
			/// 2F, and the stored entries of A.
			int64_t rows = 0 , entries = 0;
		};

		/// Collective: assembles the system of SolvePart and digests it. Valid on rank 0 (zeros elsewhere).
		SystemDigest DigestSystem( const MeshPart &part , const PartConstraints &constraints , unsigned int energy , unsigned int samples , MPI_Comm comm );
	}
}
