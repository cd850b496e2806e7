#pragma once

// The BLAS the library's factorisation and solves run on, set up by this host (the library uses whatever
// BLAS the process has, as the host configured it).
//
// The library never changes BLAS settings, and neither does this module. A process started with
// LD_PRELOAD=<prefix>/lib/libtanfield_blas.so has the command line's BLAS tiles (the BLAS-3 entry points
// CHOLMOD calls, cut into tiles of single-threaded OpenBLAS calls): then the module runs the factorisation on
// them, on the solve's thread count, and the field is the command line's bit for bit.

#include <functional>

namespace tanfield_python
{
	typedef std::function< void ( const std::function< void () > & ) > FactorizationHook;

	/// libtanfield_blas's ReproducibleFactorization( threads ) when the process has that library, else empty.
	FactorizationHook TiledFactorization( unsigned int threads );
}
