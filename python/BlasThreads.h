#pragma once

// The factorisation's BLAS, set up by this host (the library runs the dense kernels on whatever BLAS the
// process has, as the host configured it).
//
// OpenBLAS splits a multithreaded call by its thread count, so the last bits of a factor would depend on the
// machine and on OPENBLAS_NUM_THREADS. The module runs each factorisation with OpenBLAS on one thread, which
// makes the field the same on every machine and for every setting, and the same as the command line's (whose
// own BLAS tiles are single-threaded OpenBLAS calls) wherever no BLAS call is large enough to be tiled.

#include <functional>

namespace tanfield_python
{
	/// Options::factorization for the module: runs factorize() with OpenBLAS set to one thread. Concurrent
	/// factorisations share the setting; the thread count OpenBLAS had comes back when the last one ends.
	/// Without OpenBLAS (another BLAS behind libblas.so.3) it just runs factorize().
	void SingleThreadedBlasFactorization( const std::function< void () > &factorize );
}
