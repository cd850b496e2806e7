// Single-thread rate of the factorisation's dense product C = A B^T (the update kernel) in both builds of the
// dense kernels (vectorfield/DenseKernels.h) beside OpenBLAS's dgemm on one thread.
//
//   tanfield_dense_kernel_bench
//
// Prints one markdown row per shape: m, n, k and GFlop/s of each. A program may set OpenBLAS's threads; the
// library never does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "vectorfield/DenseKernels.h"

extern "C"
{
	void openblas_set_num_threads( int numThreads );
	void cblas_dgemm( int order , int transA , int transB , int m , int n , int k , double alpha , const double *A , int lda , const double *B , int ldb , double beta , double *C , int ldc );
}

namespace
{
	double Now( void ){ return std::chrono::duration< double >( std::chrono::steady_clock::now().time_since_epoch() ).count(); }

	// Best of five rounds of enough repeats for about 0.2 s each.
	template< typename Call >
	double Rate( double flops , Call call )
	{
		const int repeats = std::max( 1 , int( 4e9 / flops ) );
		double best = 0;
		for( int round=0 ; round<5 ; round++ )
		{
			const double t0 = Now();
			for( int r=0 ; r<repeats ; r++ ) call();
			best = std::max( best , flops * repeats / ( Now() - t0 ) );
		}
		return best * 1e-9;
	}
}

int main( void )
{
	openblas_set_num_threads( 1 );
	const Tolvane::DenseKernels &generic = Tolvane::GenericKernels();
	const Tolvane::DenseKernels *avx2 = Tolvane::Avx2Kernels();
	std::printf( "kernels in use: %s\n\n" , Tolvane::Kernels().name );
	std::printf( "| m | n | k | Eigen generic (GFlop/s) | Eigen AVX2+FMA (GFlop/s) | OpenBLAS dgemm, 1 thread (GFlop/s) |\n|---:|---:|---:|---:|---:|---:|\n" );
	struct Shape { int m , n , k ; };
	// Square blocks, and the shapes of a tile update (256 columns) and of a small descendant's update.
	const Shape shapes[] = { { 64 , 64 , 64 } , { 256 , 256 , 256 } , { 1024 , 1024 , 1024 } , { 2048 , 256 , 256 } , { 400 , 32 , 48 } };
	std::mt19937 generator{ 0 };
	std::uniform_real_distribution< double > value( -1. , 1. );
	for( const Shape &s : shapes )
	{
		std::vector< double > A( size_t( s.m )*s.k ) , C( size_t( s.m )*s.n );
		for( double &a : A ) a = value( generator );
		// B is the first n rows of A, as in the factorisation (A1 and A2 are rows of one supernode).
		const double flops = 2. * s.m * s.n * s.k;
		const double g = Rate( flops , [&]( void ){ generic.product( s.m , s.n , s.k , A.data() , A.data() , s.m , C.data() ); } );
		const double v = avx2 ? Rate( flops , [&]( void ){ avx2->product( s.m , s.n , s.k , A.data() , A.data() , s.m , C.data() ); } ) : 0;
		const double o = Rate( flops , [&]( void ){ cblas_dgemm( 102 , 111 , 112 , s.m , s.n , s.k , 1. , A.data() , s.m , A.data() , s.m , 0. , C.data() , s.m ); } );
		std::printf( "| %d | %d | %d | %.1f | %.1f | %.1f |\n" , s.m , s.n , s.k , g , v , o );
	}
	return 0;
}
