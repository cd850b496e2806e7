// Body of the dense kernels, compiled once per instruction set (DenseKernelsGeneric.cpp, DenseKernelsAvx2.cpp).
// The including file defines TANFIELD_KERNELS_NAME (a namespace of its own) before including this.

// Eigen's own threads are never used: parallelism comes from the factorisation's task tree.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/Core>
#include <Eigen/Cholesky>

#include "vectorfield/DenseKernels.h"

namespace Tolvane
{
	namespace TANFIELD_KERNELS_NAME
	{
		typedef Eigen::Matrix< double , Eigen::Dynamic , Eigen::Dynamic > Matrix;
		typedef Eigen::Map< Matrix , 0 , Eigen::OuterStride<> > Block;
		typedef Eigen::Map< const Matrix , 0 , Eigen::OuterStride<> > ConstBlock;
		typedef Eigen::Map< Eigen::Matrix< double , Eigen::Dynamic , 1 > > Vector;
		typedef Eigen::Map< const Eigen::Matrix< double , Eigen::Dynamic , 1 > > ConstVector;

		void Product( int64_t m , int64_t n , int64_t k , const double *A1 , const double *A2 , int64_t lda , double *C )
		{
			ConstBlock a1( A1 , m , k , Eigen::OuterStride<>( lda ) ) , a2( A2 , n , k , Eigen::OuterStride<>( lda ) );
			Block c( C , m , n , Eigen::OuterStride<>( m ) );
			c.noalias() = a1 * a2.transpose();
		}

		void SubtractProduct( int64_t m , int64_t n , int64_t k , const double *A1 , const double *A2 , int64_t lda , double *C , int64_t ldc )
		{
			ConstBlock a1( A1 , m , k , Eigen::OuterStride<>( lda ) ) , a2( A2 , n , k , Eigen::OuterStride<>( lda ) );
			Block c( C , m , n , Eigen::OuterStride<>( ldc ) );
			c.noalias() -= a1 * a2.transpose();
		}

		int64_t Cholesky( int64_t n , double *A , int64_t ld )
		{
			Block a( A , n , n , Eigen::OuterStride<>( ld ) );
			return static_cast< int64_t >( Eigen::internal::llt_inplace< double , Eigen::Lower >::blocked( a ) );
		}

		void SolveRight( int64_t m , int64_t n , const double *L , int64_t ldl , double *B , int64_t ldb )
		{
			ConstBlock l( L , n , n , Eigen::OuterStride<>( ldl ) );
			Block b( B , m , n , Eigen::OuterStride<>( ldb ) );
			l.transpose().triangularView< Eigen::Upper >().solveInPlace< Eigen::OnTheRight >( b );
		}

		void Forward( int64_t n , int64_t m , const double *L , int64_t ld , double *x , double *y )
		{
			ConstBlock l11( L , n , n , Eigen::OuterStride<>( ld ) ) , l21( L + n , m , n , Eigen::OuterStride<>( ld ) );
			Vector v( x , n );
			l11.triangularView< Eigen::Lower >().solveInPlace( v );
			if( m ) Vector( y , m ).noalias() = l21 * v;
		}

		void Backward( int64_t n , int64_t m , const double *L , int64_t ld , double *x , const double *y )
		{
			ConstBlock l11( L , n , n , Eigen::OuterStride<>( ld ) ) , l21( L + n , m , n , Eigen::OuterStride<>( ld ) );
			Vector v( x , n );
			if( m ) v.noalias() -= l21.transpose() * ConstVector( y , m );
			l11.transpose().triangularView< Eigen::Upper >().solveInPlace( v );
		}
	}
}
