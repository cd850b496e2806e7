#include "BlasThreads.h"

#include <dlfcn.h>

namespace tanfield_python
{
	FactorizationHook TiledFactorization( unsigned int threads )
	{
		// tanfield::ReproducibleFactorization( unsigned int ), looked up among the process's global symbols: found
		// only when a program linked libtanfield_blas or the process was started with it preloaded.
		typedef FactorizationHook ( *Maker )( unsigned int );
		static const Maker maker = reinterpret_cast< Maker >( dlsym( RTLD_DEFAULT , "_ZN8tanfield25ReproducibleFactorizationEj" ) );
		return maker ? maker( threads ) : FactorizationHook();
	}
}
