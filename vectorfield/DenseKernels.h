#pragma once

#include <cstdint>

// No Eigen here: the kernels' translation units include Eigen themselves, one of them under another namespace
// name (see DenseKernelsAvx2.cpp), and must be the first to do so.

namespace Tolvane
{
	/// The dense kernels of the supernodal factorisation and solve: column-major blocks with leading dimensions,
	/// single-threaded (Eigen's blocked kernels, never the process's BLAS), so their results and speed do not
	/// depend on how the host set up its BLAS or OpenMP. Each result is a fixed function of the operands and
	/// their sizes.
	struct DenseKernels
	{
		/// C = A1 A2^T: A1 is m x k, A2 is n x k (both with leading dimension lda), C is m x n (leading dimension m).
		void ( *product )( int64_t m , int64_t n , int64_t k , const double *A1 , const double *A2 , int64_t lda , double *C );
		/// C -= A1 A2^T: as product, C with leading dimension ldc.
		void ( *subtractProduct )( int64_t m , int64_t n , int64_t k , const double *A1 , const double *A2 , int64_t lda , double *C , int64_t ldc );
		/// Lower Cholesky factor of the n x n block A in place (lower triangle read and written).
		/// @return -1, or the first column whose pivot is not positive.
		int64_t ( *cholesky )( int64_t n , double *A , int64_t ld );
		/// B <- B L^-T: B is m x n (ldb), L n x n lower triangular (ldl).
		void ( *solveRight )( int64_t m , int64_t n , const double *L , int64_t ldl , double *B , int64_t ldb );
		/// x <- L11^-1 x, then y = L21 x: L11 is the top n x n of the m+n rows at L (ld), L21 the m rows below.
		void ( *forward )( int64_t n , int64_t m , const double *L , int64_t ld , double *x , double *y );
		/// x <- L11^-T ( x - L21^T y ), with L11 and L21 as in forward.
		void ( *backward )( int64_t n , int64_t m , const double *L , int64_t ld , double *x , const double *y );
		/// Which build of the kernels this is: "avx2+fma" or "generic".
		const char *name;
	};

	/// The kernels for this processor: the AVX2 and FMA build where the processor has both and the compiler
	/// could build it, else the generic one. The same for every call in a process.
	const DenseKernels &Kernels( void );

	/// The generic build (SSE2 on x86-64), for comparisons.
	const DenseKernels &GenericKernels( void );

	/// The AVX2 and FMA build, or nullptr where it was not compiled in.
	const DenseKernels *Avx2Kernels( void );
}
