// The kernels for processors with AVX2 and FMA (about three times the generic build's speed), used only after a
// run-time check of the processor. CMake compiles this file alone with -mavx2 -mfma; Eigen is renamed here so
// that none of its template code built for these instructions can stand in for the generic build's.
#if defined( __AVX2__ ) && defined( __FMA__ )
#define Eigen TanfieldEigenAvx2
#define TANFIELD_KERNELS_NAME Avx2Build
#include "vectorfield/DenseKernels.inl"

namespace Tolvane
{
	const DenseKernels *Avx2Kernels( void )
	{
		using namespace Avx2Build;
		static const DenseKernels kernels = { Product , SubtractProduct , Cholesky , SolveRight , Forward , Backward , "avx2+fma" };
		return &kernels;
	}
}
#else
#include "vectorfield/DenseKernels.h"

namespace Tolvane
{
	const DenseKernels *Avx2Kernels( void ){ return nullptr; }
}
#endif
