#pragma once

// The BLAS the library's factorisation and solves run on, set up by this host (the library uses whatever
// BLAS the process has, as the host configured it).
//
// OpenBLAS splits a multithreaded call by its thread count, so the last bits of a factor and of a solve would
// depend on the machine and on OPENBLAS_NUM_THREADS; its threads also spin and compete with everything else on
// a busy machine. The module runs the library's factorisations and solves with OpenBLAS on one thread, which
// makes the field the same on every machine and for every setting.

namespace tanfield_python
{
	/// While alive, OpenBLAS runs on one thread. Scopes alive at once (on several Python threads) share the
	/// setting; the thread count OpenBLAS had comes back when the last one ends. Without OpenBLAS (another BLAS
	/// behind libblas.so.3) it does nothing.
	class OneBlasThread
	{
	public:
		OneBlasThread( void );
		~OneBlasThread( void );
		OneBlasThread( const OneBlasThread & ) = delete;
		OneBlasThread &operator = ( const OneBlasThread & ) = delete;
	};
}
