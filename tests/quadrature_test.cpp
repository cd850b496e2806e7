#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "geometry/Algebra.h"
#include "geometry/Quadrature.h"
#include "geometry/QuadratureDispatch.h"
#include "expect_error.h"

using namespace Tolvane;

namespace
{
	double Factorial( int n ){ double f = 1 ; for( int i=2 ; i<=n ; i++ ) f *= i ; return f; }

	/// Integral of s^a t^b over the reference triangle.
	double MonomialIntegral( int a , int b ){ return Factorial( a ) * Factorial( b ) / Factorial( a+b+2 ); }

	template< unsigned int N >
	double RelativeMonomialError( int a , int b )
	{
		double exact = MonomialIntegral( a , b );
		double q = TriangleQuadrature< N >::template Integrate< double >( [&]( double s , double t ){ return std::pow( s , a ) * std::pow( t , b ); } );
		return std::fabs( q - exact ) / exact;
	}

	/// Exact (to relative tolerance) for every monomial of total degree <= degree; some monomial of degree+1 misses by far more.
	template< unsigned int N >
	void CheckExactness( int degree , double tolerance=1e-13 )
	{
		for( int d=0 ; d<=degree ; d++ ) for( int a=0 ; a<=d ; a++ )
			EXPECT_LE( RelativeMonomialError< N >( a , d-a ) , tolerance ) << "N=" << N << " s^" << a << " t^" << d-a;
		double worst = 0;
		for( int a=0 ; a<=degree+1 ; a++ ) worst = std::max( worst , RelativeMonomialError< N >( a , degree+1-a ) );
		EXPECT_GT( worst , 1e-6 ) << "N=" << N << " is unexpectedly exact at degree " << degree+1;
	}

	template< unsigned int N >
	void CheckWeightsAndDomain( void )
	{
		typedef TriangleQuadrature< N > Rule;
		static_assert( Rule::Samples==N , "sample count" );
		double sum = 0;
		for( unsigned int i=0 ; i<N ; i++ )
		{
			sum += Rule::Weights[i];
			EXPECT_GT( Rule::Weights[i] , 0. ) << "N=" << N << " i=" << i;
			EXPECT_GE( Rule::Points[i][0] , 0. ) << "N=" << N << " i=" << i;
			EXPECT_GE( Rule::Points[i][1] , 0. ) << "N=" << N << " i=" << i;
			EXPECT_LE( Rule::Points[i][0] + Rule::Points[i][1] , 1. ) << "N=" << N << " i=" << i;
		}
		EXPECT_NEAR( sum , 1. , 1e-14 ) << "N=" << N;
	}

	/// Indices of the samples on s = 0, t = 0 or s + t = 1 (the last to one unit of rounding).
	template< unsigned int N >
	std::string BoundarySamples( void )
	{
		typedef TriangleQuadrature< N > Rule;
		std::string list;
		for( unsigned int i=0 ; i<N ; i++ )
		{
			double s = Rule::Points[i][0] , t = Rule::Points[i][1];
			if( s==0 || t==0 || std::fabs( 1. - ( s+t ) )<=2e-16 ) list += ( list.empty() ? "" : " " ) + std::to_string( i );
		}
		return list;
	}
	/// FNV-1a (64 bit) of the IEEE bit patterns of s, t, w of every sample in table order, bytes low to high.
	template< unsigned int N >
	uint64_t TableFingerprint( void )
	{
		typedef TriangleQuadrature< N > Rule;
		uint64_t hash = 0xCBF29CE484222325ULL;
		for( unsigned int i=0 ; i<N ; i++ ) for( double x : { Rule::Points[i][0] , Rule::Points[i][1] , Rule::Weights[i] } )
		{
			uint64_t bits;
			std::memcpy( &bits , &x , sizeof( bits ) );
			for( int b=0 ; b<8 ; b++ ) hash = ( hash ^ ( ( bits>>( 8*b ) ) & 0xFF ) ) * 0x100000001B3ULL;
		}
		return hash;
	}
}

TEST( TriangleQuadrature , WeightsSumToOneAndPointsLieInTheTriangle )
{
	CheckWeightsAndDomain< 1 >();
	CheckWeightsAndDomain< 3 >();
	CheckWeightsAndDomain< 6 >();
	CheckWeightsAndDomain< 12 >();
	CheckWeightsAndDomain< 24 >();
	CheckWeightsAndDomain< 32 >();
}

TEST( TriangleQuadrature , ExactUpToItsDegreeAndNotBeyond )
{
	CheckExactness< 1 >( 1 );
	CheckExactness< 3 >( 2 );
	CheckExactness< 6 >( 4 );
	CheckExactness< 12 >( 6 );
	// These two tables are stored to full double precision (observed errors ~1e-15), so a tighter bound
	// also catches a miscopied digit far down the mantissa.
	CheckExactness< 24 >( 10 , 1e-14 );
	CheckExactness< 32 >( 12 , 1e-14 );
}

TEST( TriangleQuadrature , ConstantIntegrandGivesHalfTheConstant )
{
	auto check = [&]( auto rule )
	{
		typedef decltype( rule ) Rule;
		EXPECT_NEAR( Rule::template Integrate< double >( []( double , double ){ return 3.5; } ) , 1.75 , 1.75e-14 ) << Rule::Samples;
	};
	check( TriangleQuadrature< 1 >() );
	check( TriangleQuadrature< 3 >() );
	check( TriangleQuadrature< 6 >() );
	check( TriangleQuadrature< 12 >() );
	check( TriangleQuadrature< 24 >() );
	check( TriangleQuadrature< 32 >() );
	// The single-point rule's factor is one half exactly.
	EXPECT_EQ( TriangleQuadrature< 1 >::Integrate< double >( []( double , double ){ return 3.5; } ) , 1.75 );
}

TEST( TriangleQuadrature , HighOrderRulesHaveFourBoundarySamples )
{
	EXPECT_EQ( BoundarySamples< 24 >() , "15 18 21 22" );
	EXPECT_EQ( BoundarySamples< 32 >() , "18 23 24 28" );
	EXPECT_EQ( BoundarySamples< 1 >() , "" );
	EXPECT_EQ( BoundarySamples< 12 >() , "" );
	// An integrand singular off the closed triangle is still finite on every sample.
	double q = TriangleQuadrature< 24 >::Integrate< double >( []( double s , double t ){ return std::sqrt( s ) + std::sqrt( t ) + std::sqrt( 1. - s - t ); } );
	EXPECT_TRUE( std::isfinite( q ) );
}

TEST( TriangleQuadrature , LowOrderRulesHaveTheDocumentedPoints )
{
	const double third = 0.3333333333333333 , sixth = 0.16666666666666666 , twoThirds = 0.6666666666666666;
	EXPECT_EQ( TriangleQuadrature< 1 >::Points[0][0] , third );
	EXPECT_EQ( TriangleQuadrature< 1 >::Points[0][1] , third );
	EXPECT_EQ( TriangleQuadrature< 1 >::Weights[0] , 1. );
	const double points3[3][2] = { { sixth , sixth } , { sixth , twoThirds } , { twoThirds , sixth } };
	for( int i=0 ; i<3 ; i++ )
	{
		EXPECT_EQ( TriangleQuadrature< 3 >::Points[i][0] , points3[i][0] ) << i;
		EXPECT_EQ( TriangleQuadrature< 3 >::Points[i][1] , points3[i][1] ) << i;
		EXPECT_EQ( TriangleQuadrature< 3 >::Weights[i] , third ) << i;
	}
}

// The symmetric rules visit their orbits in a fixed (s,t) order; a swap would reorder every element sum.
TEST( TriangleQuadrature , DunavantOrbitsInTheDocumentedOrder )
{
	{
		const double a = 0.816847572980459 , b = 0.0915762135097705 , c = 0.10810301816807 , d = 0.445948490915965;
		const double points[6][2] = { { a , b } , { b , a } , { b , b } , { c , d } , { d , c } , { d , d } };
		const double w[6] = { 0.109951743655322 , 0.109951743655322 , 0.109951743655322 , 0.223381589678011 , 0.223381589678011 , 0.223381589678011 };
		for( int i=0 ; i<6 ; i++ )
		{
			EXPECT_EQ( TriangleQuadrature< 6 >::Points[i][0] , points[i][0] ) << i;
			EXPECT_EQ( TriangleQuadrature< 6 >::Points[i][1] , points[i][1] ) << i;
			EXPECT_EQ( TriangleQuadrature< 6 >::Weights[i] , w[i] ) << i;
		}
	}
	{
		const double e = 0.24928674517091 , f = 0.501426509658179 , g = 0.063089014491502 , h = 0.873821971016996;
		const double j = 0.053145049844816 , k = 0.310352451033785 , m = 0.636502499121399;
		const double points[12][2] = { { e , e } , { e , f } , { f , e } , { g , g } , { g , h } , { h , g } , { k , m } , { m , j } , { j , k } , { m , k } , { k , j } , { j , m } };
		const double w1 = 0.116786275726379 , w2 = 0.050844906370207 , w3 = 0.082851075618374;
		for( int i=0 ; i<12 ; i++ )
		{
			EXPECT_EQ( TriangleQuadrature< 12 >::Points[i][0] , points[i][0] ) << i;
			EXPECT_EQ( TriangleQuadrature< 12 >::Points[i][1] , points[i][1] ) << i;
			EXPECT_EQ( TriangleQuadrature< 12 >::Weights[i] , i<3 ? w1 : ( i<6 ? w2 : w3 ) ) << i;
		}
	}
}

// A matrix integrand is summed entry by entry, in table order, with factor weight * 0.5:
// every entry must equal the scalar integral of that entry bit for bit.
TEST( TriangleQuadrature , MatrixIntegrandAccumulatesEntrywise )
{
	auto integrand = []( double s , double t )
	{
		Matrix< double , 9 , 9 > K;
		for( int c=0 ; c<9 ; c++ ) for( int r=0 ; r<9 ; r++ ) K( c , r ) = std::pow( s , c ) * std::pow( t , r ) - 0.25*c + r;
		return K;
	};
	Matrix< double , 9 , 9 > M = TriangleQuadrature< 32 >::Integrate< Matrix< double , 9 , 9 > >( integrand );
	for( int c=0 ; c<9 ; c++ ) for( int r=0 ; r<9 ; r++ )
	{
		double scalar = TriangleQuadrature< 32 >::Integrate< double >( [&]( double s , double t ){ return integrand( s , t )( c , r ); } );
		EXPECT_EQ( M( c , r ) , scalar ) << c << "," << r;
		// and the value is the integral (degree c+r <= 12 is exact)
		if( c+r<=12 ){ EXPECT_NEAR( M( c , r ) , MonomialIntegral( c , r ) + 0.5*( r - 0.25*c ) , 1e-13 ) << c << "," << r; }
	}

	// The scalar sum is ( w_i * 0.5 ) * f_i accumulated in table order, to the last bit.
	auto f = []( double s , double t ){ return std::exp( 3*s ) * std::cos( 5*t ) + 1e-3*s; };
	double forward = TriangleQuadrature< 24 >::Integrate< double >( f );
	double manual = 0;
	for( unsigned int i=0 ; i<24 ; i++ ) manual += ( TriangleQuadrature< 24 >::Weights[i]*0.5 ) * f( TriangleQuadrature< 24 >::Points[i][0] , TriangleQuadrature< 24 >::Points[i][1] );
	EXPECT_EQ( forward , manual );
}

// Exactness tests cannot see a miscopied digit beyond the 13th place. These fingerprints were computed by a
// separate script from the documented decimal values (parsed to the nearest double); any differing bit in
// any stored point or weight, or a reordered sample, changes them.
TEST( TriangleQuadrature , StoredTablesAreTheDocumentedDoubles )
{
	EXPECT_EQ( TableFingerprint< 1 >() , 0xA89F4563920FA1B8ULL );
	EXPECT_EQ( TableFingerprint< 3 >() , 0x8FFC202AFE36D8CFULL );
	EXPECT_EQ( TableFingerprint< 6 >() , 0x8D1E7767ED0D5833ULL );
	EXPECT_EQ( TableFingerprint< 12 >() , 0x4EE8EC87AF7D64BFULL );
	EXPECT_EQ( TableFingerprint< 24 >() , 0x8D9A82585AC125F1ULL );
	EXPECT_EQ( TableFingerprint< 32 >() , 0xFC31E70E468B11ECULL );
}

// Every listed count reaches its own rule; any other count is refused, naming the caller.
TEST( QuadratureDispatch , EachCountReachesItsRuleAndOthersAreRefused )
{
	for( unsigned int n : QuadratureSampleCounts )
	{
		EXPECT_TRUE( SupportedSamples( n ) );
		EXPECT_EQ( DispatchSamples( n , "caller" , []( auto N ){ return TriangleQuadrature< decltype( N )::value >::Samples; } ) , n );
	}
	EXPECT_EQ( SupportedSamplesText() , "1,3,6,12,24,32" );
	for( unsigned int n : { 0u , 2u , 5u , 33u , 4294967295u } )
	{
		EXPECT_FALSE( SupportedSamples( n ) );
		EXPECT_ERROR( DispatchSamples( n , "caller" , []( auto ){} ) , "\\[EXCEPTION\\] .*\n +caller\n +Bad quadrature option: " + std::to_string( n ) + "\n" );
	}
}
