#pragma once

// Opt-in, for programs: the command line's deterministic BLAS for the factorisation, in libtanfield_blas.
//
// The library itself uses whatever BLAS the process has. libtanfield_blas instead defines the BLAS-3 and
// LAPACK entry points CHOLMOD calls (dgemm_, dsyrk_, dtrsm_, dpotrf_) and cuts large calls into tiles whose
// sizes depend only on the call's dimensions, each a single-threaded OpenBLAS call: the factor is then the
// same bit for bit for any number of threads, and equals the command line's. Because it replaces these
// symbols for the whole process, only a program may choose it: link tanfield::tanfield_blas into your
// executable, or start an unchanged program (a Python interpreter, say) with
//   LD_PRELOAD=<prefix>/lib/libtanfield_blas.so
// Loading it sets OpenBLAS to one thread (the tiles are the only BLAS parallelism). Without
// ReproducibleFactorization the tiles run on the calling thread.

#include <functional>

#include "tanfield/Export.h"

namespace tanfield
{
	/// Sets the process up as the command line does: OpenBLAS on one thread and OpenMP without nested teams
	/// (omp_set_max_active_levels( 0 ): every OpenMP region of the process, CHOLMOD's included, runs on its
	/// calling thread). Then factors a small system to check that CHOLMOD reaches the tiles.
	/// @return whether it does (false: e.g. a statically linked BLAS; results are still the same for any
	/// thread count, on one BLAS thread).
	TANFIELD_API bool ConfigureReproducibleBlas( void );

	/// An Options::factorization that runs the tiles on `threads` workers (0: the processors of the affinity
	/// mask; the environment variable OPENBLAS_NUM_THREADS, when set to a positive number, overrides it).
	TANFIELD_API std::function< void ( const std::function< void () > & ) > ReproducibleFactorization( unsigned int threads=0 );
}
