#pragma once

#include <cstdint>

namespace Tolvane
{
	/// How the supernodal factorisation uses threads: deterministic parallel BLAS-3, serial OpenMP.
	///
	/// OpenBLAS splits a multithreaded call by thread count, so the rounding of each entry changes with the
	/// number of threads. This module defines the Fortran symbols dgemm_, dsyrk_, dtrsm_ and dpotrf_ in the
	/// program, which the dynamic linker prefers over OpenBLAS's for CHOLMOD's calls. Large calls are cut
	/// into tiles whose sizes depend only on the call's dimensions; every tile is one single-threaded OpenBLAS
	/// call, and the tiles run on the workers of the active Scope. Each entry is therefore computed by the
	/// same operations in the same order whatever the number of workers: results are identical bit for bit
	/// for 1 or any number of threads. Small calls go straight to OpenBLAS (single-threaded).
	///
	/// CHOLMOD's own OpenMP loops (scattering updates into the factor, with a team of 4 busy-waiting threads)
	/// are run by the calling thread alone: this module also defines GOMP_parallel, forwarding every
	/// parallel region to libgomp with one thread. The loops' results do not depend on the team size; on a
	/// busy machine the busy-waiting team made factorisations 5-10 times slower.
	namespace CholmodThreads
	{
		/// While alive, large BLAS-3 calls made by the constructing thread run on `threads` workers
		/// (the calling thread included; 1 or less: all tiles on the calling thread). Workers sleep between
		/// calls, so they never compete for a busy machine's cores when there is nothing to do.
		/// Also sets OpenBLAS to one thread (the tiles are the only parallelism). Scopes nest; the innermost
		/// one is used.
		class Scope
		{
		public:
			explicit Scope( int threads );
			~Scope( void );
			Scope( const Scope & ) = delete;
			Scope &operator = ( const Scope & ) = delete;

			struct Pool;	///< the workers (defined in the implementation)
		protected:
			Pool *_pool;
			Pool *_previous;
		};

		/// Number of BLAS-3 calls cut into tiles since the program started (any thread).
		/// Shows that the program's BLAS symbols are the ones CHOLMOD reaches.
		uint64_t TiledCalls( void );

		/// Number of OpenMP parallel regions this module ran with one thread since the program started.
		uint64_t SerialisedParallelRegions( void );
	}
}
