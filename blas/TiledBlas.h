#pragma once

#include <cstdint>

namespace Tolvane
{
	/// The command line's deterministic parallel BLAS-3 for the supernodal factorisation. Executable only:
	/// it replaces BLAS symbols process-wide, which a library must never do to its host.
	///
	/// OpenBLAS splits a multithreaded call by thread count, so the rounding of each entry changes with the
	/// number of threads. This module defines the Fortran symbols dgemm_, dsyrk_, dtrsm_ and dpotrf_ in the
	/// program, which the dynamic linker prefers over OpenBLAS's for CHOLMOD's calls. Large calls are cut
	/// into tiles whose sizes depend only on the call's dimensions; every tile is one single-threaded OpenBLAS
	/// call, and the tiles run on the workers of the active Scope. Each entry is therefore computed by the
	/// same operations in the same order whatever the number of workers: results are identical bit for bit
	/// for 1 or any number of threads. Small calls go straight to OpenBLAS (single-threaded).
	namespace TiledBlas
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

		/// Number of calls of any size that reached this module's BLAS entry points since the program started.
		uint64_t Calls( void );

		/// Sets the process up for reproducible factorisations: OpenBLAS on one thread (the tiles are the only
		/// BLAS parallelism), and no nested OpenMP teams: CHOLMOD's own OpenMP loops (scattering updates into
		/// the factor, with a team of 4 busy-waiting threads) run on the calling thread. Their results do not
		/// depend on the team size; on a busy machine the busy-waiting team made factorisations 5-10 times
		/// slower. Then factors a small dense system to check that CHOLMOD's BLAS calls reach this module.
		/// @return whether they do; when not, the factorisation still gives the same bits for any thread
		/// count (OpenBLAS on one thread), only without parallel BLAS.
		bool ConfigureProcess( void );

		/// Threads for the tiles: OPENBLAS_NUM_THREADS when set to a positive number, else toolThreads
		/// (at least 1).
		int Threads( unsigned int toolThreads );
	}
}
