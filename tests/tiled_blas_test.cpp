/*
 * Calls the dgemm_, dsyrk_, dtrsm_ and dpotrf_ symbols directly and compares the results with
 * Eigen expressions. Inputs come from seeded random matrices copied into padded column-major
 * buffers, and a TiledBlas::Scope around a call sets its thread count. The first run, with one
 * thread, is checked for accuracy and for writes outside its area; runs with more threads must
 * then reproduce its buffer bit for bit. The last two tests cover process-wide state: the OpenMP
 * nesting limit and the OPENBLAS_NUM_THREADS variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <omp.h>

#include "blas/TiledBlas.h"

using namespace Tolvane;

// The BLAS / LAPACK entry points the module defines for the whole program.
extern "C"
{
	// These follow the Fortran convention: scalars and option letters are passed by pointer too,
	// and matrices are column-major with a leading dimension.
	void dgemm_( const char *transA , const char *transB , const int *m , const int *n , const int *k , const double *alpha , const double *A , const int *lda , const double *B , const int *ldb , const double *beta , double *C , const int *ldc );
	void dsyrk_( const char *uplo , const char *trans , const int *n , const int *k , const double *alpha , const double *A , const int *lda , const double *beta , double *C , const int *ldc );
	void dtrsm_( const char *side , const char *uplo , const char *transA , const char *diag , const int *m , const int *n , const double *alpha , const double *A , const int *lda , double *B , const int *ldb );
	void dpotrf_( const char *uplo , const int *n , double *A , const int *lda , int *info );
}

namespace
{
	typedef Eigen::MatrixXd Matrix;

	Matrix Random( int rows , int cols , unsigned int seed )
	{
		// A fixed seed gives the same matrix on every call, so operands of one test need different
		// seeds to be independent.
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > value( -1. , 1. );
		Matrix M( rows , cols );
		for( int j=0 ; j<cols ; j++ ) for( int i=0 ; i<rows ; i++ ) M( i , j ) = value( generator );
		return M;
	}

	// Column-major storage with a leading dimension larger than the row count, as CHOLMOD passes sub-blocks.
	struct Padded
	{
		int rows , cols , ld;
		std::vector< double > data;
		// Members are initialised in declaration order, so ld is ready when data is sized. The
		// filler 7.25 lies outside the [-1, 1) range of Random, and with 5 rows and padding 3 each
		// column takes 8 slots, the last 3 being filler.
		Padded( const Matrix &M , int padding=3 ) : rows( int( M.rows() ) ) , cols( int( M.cols() ) ) , ld( int( M.rows() )+padding ) , data( size_t( ld )*M.cols() , 7.25 )
		{
			for( int j=0 ; j<cols ; j++ ) for( int i=0 ; i<rows ; i++ ) data[ i + size_t( j )*ld ] = M( i , j );
		}
		Matrix matrix( void ) const
		{
			Matrix M( rows , cols );
			for( int j=0 ; j<cols ; j++ ) for( int i=0 ; i<rows ; i++ ) M( i , j ) = data[ i + size_t( j )*ld ];
			return M;
		}
		bool paddingUntouched( void ) const
		{
			for( int j=0 ; j<cols ; j++ ) for( int i=rows ; i<ld ; i++ ) if( data[ i + size_t( j )*ld ]!=7.25 ) return false;
			return true;
		}
	};

	// Compares bytes, so 0. and -0. differ, and the padding between columns counts as well.
	bool SameBits( const std::vector< double > &a , const std::vector< double > &b ){ return a.size()==b.size() && std::memcmp( a.data() , b.data() , a.size()*sizeof( double ) )==0; }

	double RelativeError( const Matrix &x , const Matrix &reference ){ return ( x - reference ).norm() / reference.norm(); }

	// The single-threaded run must stay first, since the later ones are compared with its output.
	const int ThreadCounts[] = { 1 , 2 , 5 };
}

// Sizes: one small enough to go straight to OpenBLAS, one cut into tiles (more than 256 rows or columns and
// more than 2^24 multiply-adds), one with ragged tiles.
TEST( TiledBlas , GemmMatchesReferenceForEveryTransposeAndThreadCount )
{
	struct Case { int m , n , k ; };
	// The larger cases exceed 2^24 = 16777216 multiply-adds: 600*300*200 = 36000000 and
	// 517*263*130 = 17676230. Shrinking them could drop them below the tiling threshold, and the
	// thread comparison would then prove little.
	const Case cases[] = { { 5 , 7 , 3 } , { 600 , 300 , 200 } , { 517 , 263 , 130 } };
	for( const Case &c : cases ) for( char ta : { 'N' , 'T' } ) for( char tb : { 'N' , 'T' } )
	{
		// The stored shape is swapped for 'T', so that op( A ) is m x k and op( B ) is k x n in
		// all four combinations.
		Matrix A = ta=='N' ? Random( c.m , c.k , 1 ) : Random( c.k , c.m , 1 );
		Matrix B = tb=='N' ? Random( c.k , c.n , 2 ) : Random( c.n , c.k , 2 );
		Matrix C = Random( c.m , c.n , 3 );
		const double alpha = -1.5 , beta = 0.5;
		Matrix reference = alpha * ( ta=='N' ? A : Matrix( A.transpose() ) ) * ( tb=='N' ? B : Matrix( B.transpose() ) ) + beta * C;
		Padded a( A ) , b( B );
		std::vector< double > first;
		for( int threads : ThreadCounts )
		{
			// The routine overwrites C and beta is not zero, so each thread count needs a fresh
			// copy.
			Padded out( C );
			{
				TiledBlas::Scope scope( threads );
				dgemm_( &ta , &tb , &c.m , &c.n , &c.k , &alpha , a.data.data() , &a.ld , b.data.data() , &b.ld , &beta , out.data.data() , &out.ld );
			}
			std::string label = std::string( 1 , ta ) + tb + " m=" + std::to_string( c.m ) + " threads=" + std::to_string( threads );
			// Accuracy and padding need no second check here: equal bits, padding included, carry
			// over the first run's verdict.
			if( !first.empty() ){ EXPECT_TRUE( SameBits( out.data , first ) ) << label ; continue; }
			first = out.data;
			EXPECT_LT( RelativeError( out.matrix() , reference ) , 1e-14 ) << label;
			EXPECT_TRUE( out.paddingUntouched() ) << label;
		}
	}
}

TEST( TiledBlas , SyrkUpdatesOnlyTheStoredTriangle )
{
	struct Case { int n , k ; };
	const Case cases[] = { { 9 , 4 } , { 600 , 100 } , { 531 , 140 } };
	for( const Case &c : cases ) for( char uplo : { 'L' , 'U' } ) for( char trans : { 'N' , 'T' } )
	{
		Matrix A = trans=='N' ? Random( c.n , c.k , 4 ) : Random( c.k , c.n , 4 );
		Matrix C = Random( c.n , c.n , 5 );
		const double alpha = 0.75 , beta = -2.;
		// A is n x k for 'N' and k x n for 'T', so either product is n x n.
		Matrix product = trans=='N' ? Matrix( A * A.transpose() ) : Matrix( A.transpose() * A );
		Matrix reference = alpha * product + beta * C;
		Padded a( A );
		std::vector< double > first;
		for( int threads : ThreadCounts )
		{
			Padded out( C );
			{
				TiledBlas::Scope scope( threads );
				dsyrk_( &uplo , &trans , &c.n , &c.k , &alpha , a.data.data() , &a.ld , &beta , out.data.data() , &out.ld );
			}
			std::string label = std::string( 1 , uplo ) + trans + " n=" + std::to_string( c.n ) + " threads=" + std::to_string( threads );
			if( !first.empty() ){ EXPECT_TRUE( SameBits( out.data , first ) ) << label ; continue; }
			first = out.data;
			Matrix result = out.matrix();
			double error = 0 , scale = 0;
			bool otherTriangleKept = true;
			for( int j=0 ; j<c.n ; j++ ) for( int i=0 ; i<c.n ; i++ )
			{
				// The diagonal belongs to the stored triangle for both letters.
				bool stored = uplo=='L' ? i>=j : i<=j;
				// The other triangle is compared exactly with the input C. A stray update would
				// show, because beta = -2 changes any nonzero entry even where the product adds
				// little.
				if( stored ) error = std::max( error , std::fabs( result( i , j ) - reference( i , j ) ) ) , scale = std::max( scale , std::fabs( reference( i , j ) ) );
				else if( result( i , j )!=C( i , j ) ) otherTriangleKept = false;
			}
			// The bound grows with k, the number of products summed into an entry, and with the
			// largest reference value.
			EXPECT_LT( error , 1e-14 * scale * c.k ) << label;
			EXPECT_TRUE( otherTriangleKept ) << label;
			EXPECT_TRUE( out.paddingUntouched() ) << label;
		}
	}
}

TEST( TiledBlas , TrsmSolvesEverySideTriangleAndTranspose )
{
	struct Case { int m , n ; };
	const Case cases[] = { { 6 , 4 } , { 600 , 400 } };
	for( const Case &c : cases ) for( char side : { 'L' , 'R' } ) for( char uplo : { 'L' , 'U' } ) for( char trans : { 'N' , 'T' } ) for( char diag : { 'N' , 'U' } )
	{
		// The triangle multiplies from the left or the right, so its order is m or n: 600 or 400
		// in the large case.
		int t = side=='L' ? c.m : c.n;
		// A well-conditioned triangle: unit-sized diagonal, small off-diagonal entries.
		Matrix T = Random( t , t , 6 ) * ( 1. / t );
		// Off-diagonal entries are at most 1/t in size, so those of a row sum to less than 1. That
		// stays below the diagonal of at least 1.5, and below the implicit 1 used when diag is
		// 'U'.
		for( int i=0 ; i<t ; i++ ) T( i , i ) = 1.5 + 0.5*std::fabs( T( i , i ) );
		Matrix triangle = uplo=='L' ? Matrix( T.triangularView< Eigen::Lower >() ) : Matrix( T.triangularView< Eigen::Upper >() );
		if( diag=='U' ) triangle.diagonal().setOnes();
		Matrix op = trans=='N' ? triangle : Matrix( triangle.transpose() );
		Matrix B = Random( c.m , c.n , 7 );
		const double alpha = 1.25;
		// The whole of T is passed, including the opposite triangle and, for 'U', a diagonal that
		// is not 1. A routine reading entries it should ignore would miss the expected product
		// below.
		Padded a( T );
		std::vector< double > first;
		for( int threads : ThreadCounts )
		{
			Padded x( B );
			{
				TiledBlas::Scope scope( threads );
				dtrsm_( &side , &uplo , &trans , &diag , &c.m , &c.n , &alpha , a.data.data() , &a.ld , x.data.data() , &x.ld );
			}
			std::string label = std::string( 1 , side ) + uplo + trans + diag + " m=" + std::to_string( c.m ) + " threads=" + std::to_string( threads );
			if( !first.empty() ){ EXPECT_TRUE( SameBits( x.data , first ) ) << label ; continue; }
			first = x.data;
			Matrix X = x.matrix();
			// Multiplying the solution back avoids a second solver: op( T ) * X, or X * op( T ),
			// must give alpha * B.
			Matrix back = side=='L' ? Matrix( op * X ) : Matrix( X * op );
			EXPECT_LT( RelativeError( back , alpha * B ) , 1e-13 ) << label;
			EXPECT_TRUE( x.paddingUntouched() ) << label;
		}
	}
}

TEST( TiledBlas , PotrfFactorsAndReportsTheFirstFailingMinor )
{
	for( int n : { 40 , 700 } )
	{
		Matrix B = Random( n , n , 8 );
		Matrix A = B * B.transpose() + n * Matrix::Identity( n , n );
		std::vector< double > first;
		for( int threads : ThreadCounts )
		{
			Padded f( A );
			// Starts at a nonzero value, so a routine that does not write info fails the check.
			int info = -7;
			{
				TiledBlas::Scope scope( threads );
				dpotrf_( "L" , &n , f.data.data() , &f.ld , &info );
			}
			ASSERT_EQ( info , 0 );
			if( !first.empty() ){ EXPECT_TRUE( SameBits( f.data , first ) ) << n << " threads=" << threads ; continue; }
			first = f.data;
			// The buffer still holds entries of A above the diagonal, so they are masked out
			// before forming L * L^T.
			Matrix L = f.matrix().triangularView< Eigen::Lower >();
			EXPECT_LT( RelativeError( L * L.transpose() , A ) , 1e-14 ) << n;
			// The strict upper triangle is not referenced.
			Matrix stored = f.matrix();
			for( int j=0 ; j<n ; j++ ) for( int i=0 ; i<j ; i++ ) ASSERT_EQ( stored( i , j ) , A( i , j ) );
		}

		// Leading minors up to `bad` are positive definite, the next one is not: info is its 1-based order.
		for( int bad : { 0 , n/2 , n-1 } )
		{
			Matrix broken = A;
			// A pivot is the diagonal entry minus a sum of squares, so this one must be negative,
			// while the minors before it are unchanged. For n=40 and bad=20, info is 21.
			broken( bad , bad ) = -1e3 * n;
			Padded f( broken );
			int info = 0;
			TiledBlas::Scope scope( 3 );
			dpotrf_( "L" , &n , f.data.data() , &f.ld , &info );
			EXPECT_EQ( info , bad+1 ) << "n=" << n;
		}
	}
	// The upper form is passed on to the library.
	int n = 30;
	Matrix B = Random( n , n , 9 );
	Matrix A = B * B.transpose() + n * Matrix::Identity( n , n );
	Padded f( A );
	int info = -7;
	dpotrf_( "U" , &n , f.data.data() , &f.ld , &info );
	ASSERT_EQ( info , 0 );
	Matrix U = f.matrix().triangularView< Eigen::Upper >();
	EXPECT_LT( RelativeError( U.transpose() * U , A ) , 1e-14 );
}

TEST( TiledBlas , ProcessSetUpReachesCholmodAndSerialisesItsTeams )
{
	// The counter is read first because the set-up itself must make at least one counted call.
	const uint64_t calls = TiledBlas::Calls();
	EXPECT_TRUE( TiledBlas::ConfigureProcess() );
	EXPECT_GT( TiledBlas::Calls() , calls );
	// CHOLMOD's OpenMP loops get a team of one through OpenMP's own setting.
	EXPECT_EQ( omp_get_max_active_levels() , 0 );
	int team = 0;
#pragma omp parallel num_threads( 4 )
	{
#pragma omp atomic
		// Each team member adds one, so the total is the team size. With no active levels allowed,
		// the request for 4 threads still yields 1.
		team++;
	}
	EXPECT_EQ( team , 1 );
}

TEST( TiledBlas , ThreadRule )
{
	const char *saved = std::getenv( "OPENBLAS_NUM_THREADS" );
	// Copied because setenv and unsetenv may invalidate the pointer from getenv; afterwards the
	// pointer serves only as a was-it-set flag.
	const std::string savedValue = saved ? saved : "";
	unsetenv( "OPENBLAS_NUM_THREADS" );
	EXPECT_EQ( TiledBlas::Threads( 6 ) , 6 );
	EXPECT_EQ( TiledBlas::Threads( 0 ) , 1 );	// processor count unknown
	setenv( "OPENBLAS_NUM_THREADS" , "3" , 1 );
	EXPECT_EQ( TiledBlas::Threads( 6 ) , 3 );
	// Text that is not a positive integer as a whole is ignored, trailing characters included, and
	// the argument 6 stands.
	for( const char *bad : { "nonsense" , "0" , "-2" , "4x" } )
	{
		setenv( "OPENBLAS_NUM_THREADS" , bad , 1 );
		EXPECT_EQ( TiledBlas::Threads( 6 ) , 6 ) << bad;
	}
	// Unset and empty are told apart when restoring. The checks above are EXPECT rather than
	// ASSERT, so a failing one does not return before this point.
	if( saved ) setenv( "OPENBLAS_NUM_THREADS" , savedValue.c_str() , 1 );
	else unsetenv( "OPENBLAS_NUM_THREADS" );
}
