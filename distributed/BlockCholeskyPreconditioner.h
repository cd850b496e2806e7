#pragma once

#include <memory>
#include <string>

#include <petscksp.h>

// A two-level preconditioner built on the in-process supernodal factorisation: each rank's diagonal block of A
// (its own rows and columns) is factored exactly, and a coarse space of a few vectors per rank, the near-null
// vectors restricted to the rank, corrects what the blocks cannot see (the slow, nearly constant fields).
namespace Tolvane
{
	namespace Distributed
	{
		/// Makes pc a PCSHELL that applies, for a residual r,
		///   c = E^-1 Z^T r,  y = B^-1 ( r - A Z c ),  x = Z c + y - Z E^-1 Z^T A y,
		/// with B the block diagonal of A by ranks (each block factored by SparseCholesky), Z the near-null vectors
		/// restricted to each rank (orthonormalised within the rank; a vector with no part left there is dropped)
		/// and E = Z^T A Z. This balancing form is symmetric positive definite, so CG runs on it unchanged. Every
		/// step is deterministic for a rank count and a thread count of each rank's factorisation.
		///
		/// Collective on A's communicator. A is an assembled AIJ matrix (MPIAIJ or SeqAIJ), symmetric positive
		/// definite; nullVectors are the near-null space's vectors (A's layout). Throws Exception on every rank
		/// alike when a block's factorisation fails (a block that is not positive definite, or out of memory).
		void SetBlockCholeskyPreconditioner( PC pc , Mat A , const Vec *nullVectors , PetscInt nullCount );

		/// The name this preconditioner gives itself (PCShellGetName), for the --verbose solver line.
		extern const char *const BlockCholeskyName;
	}
}
