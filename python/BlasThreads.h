#pragma once

// The BLAS the library's factorisation and solves run on, set up by this host (the library uses whatever
// BLAS the process has, as the host configured it).
//
// OpenBLAS splits a multithreaded call by its thread count, so the last bits of a factor and of a solve would
// depend on the machine and on OPENBLAS_NUM_THREADS; its threads also spin and compete with everything else on
// a busy machine. The module runs the library's factorisations and solves with OpenBLAS on one thread, which
// makes the field the same on every machine and for every setting.
//
// A process started with LD_PRELOAD=<prefix>/lib/libtanfield_blas.so has the command line's BLAS tiles (the
// BLAS-3 entry points CHOLMOD calls, cut into tiles of single-threaded OpenBLAS calls): then the module runs
// the factorisation on them, on the solve's thread count, and the field is the command line's bit for bit.

#include <functional>

namespace tanfield_python
{
	typedef std::function< void ( const std::function< void () > & ) > FactorizationHook;

	/// libtanfield_blas's ReproducibleFactorization( threads ) when the process has that library, else empty.
	FactorizationHook TiledFactorization( unsigned int threads );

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
