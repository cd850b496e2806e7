// Builds the generic kernel table from the shared source and chooses, once per process, which
// table Kernels returns.
#define TANFIELD_KERNELS_NAME GenericBuild
#include "vectorfield/DenseKernels.inl"

namespace Tolvane
{
	const DenseKernels &GenericKernels( void )
	{
		using namespace GenericBuild;
		static const DenseKernels kernels = { Product , SubtractProduct , Cholesky , SolveRight , Forward , Backward , "generic" };
		return kernels;
	}

	const DenseKernels &Kernels( void )
	{
		static const DenseKernels &kernels = []( void ) -> const DenseKernels &
		{
#if defined( __x86_64__ ) || defined( __i386__ )
			// Avx2Kernels may return nullptr, so it is tested before being dereferenced.
			if( Avx2Kernels() && __builtin_cpu_supports( "avx2" ) && __builtin_cpu_supports( "fma" ) ) return *Avx2Kernels();
#endif
			return GenericKernels();
		}();
		return kernels;
	}
}
