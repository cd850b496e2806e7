/*
 * Checks the transport kernels rotation, rotationDerivative, fieldDerivative and phongFrame
 * against three kinds of evidence: cases with exact answers, geometric identities and central
 * differences, and a plain second implementation in Reference that must agree to the last bit.
 * Random tests seed their own generator with 0, so they are repeatable and do not depend on test
 * order. Corners supplies normals and vectors for the field tests, Face supplies a triangle for
 * the frame tests, and both are sampled at the shared ReferencePoints. Many tests repeat at scales
 * 1e-8 and 1e8, with tolerances scaled to match, to show that the length of the input does not
 * spoil the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongTransport.h"

using namespace Tolvane;
typedef Point< double , 3 > P3;
// Entries are addressed as ( column , row ): Reference::FieldDerivative fills W( m , r ) with
// column m and then relies on W * dns summing those columns.
typedef Matrix< double , 3 , 3 > M3;

namespace
{
	P3 RandomPoint( std::mt19937 &gen , double lo=-1 , double hi=1 )
	{
		std::uniform_real_distribution< double > u( lo , hi );
		// Drawn into named variables because the evaluation order of function arguments is
		// unspecified; drawing inside the constructor call could permute x, y and z between
		// compilers.
		double x = u( gen ) , y = u( gen ) , z = u( gen );
		return P3( x , y , z );
	}

	double MaxAbs( const M3 &m ){ double d = 0 ; for( int i=0 ; i<9 ; i++ ) d = std::max( d , std::fabs( m.coords[i] ) ) ; return d; }
	double MaxAbs( const P3 &p ){ return std::max( std::fabs( p[0] ) , std::max( std::fabs( p[1] ) , std::fabs( p[2] ) ) ); }
	// Triple product of the three vectors with a common first index. Whether these are rows or
	// columns does not matter, since transposing leaves a determinant unchanged.
	double Det( const M3 &m )
	{
		P3 c0( m( 0 , 0 ) , m( 0 , 1 ) , m( 0 , 2 ) ) , c1( m( 1 , 0 ) , m( 1 , 1 ) , m( 1 , 2 ) ) , c2( m( 2 , 0 ) , m( 2 , 1 ) , m( 2 , 2 ) );
		return dot( cross( c0 , c1 ) , c2 );
	}

	/// A smooth-surface-like corner setup: unit normals within ~0.4 rad of each other and of +z, tangent corner vectors.
	struct Corners
	{
		std::array< P3 , 3 > normals , vectors;
		Corners( std::mt19937 &gen , bool tangent=true )
		{
			for( int k=0 ; k<3 ; k++ )
			{
				normals[k] = normalised( P3( 0 , 0 , 1 ) + 0.4*RandomPoint( gen ) );
				vectors[k] = RandomPoint( gen , -2 , 2 );
				// Subtracting n ( n . v ) without dividing by n . n is right only because the
				// normal was normalised above. The flag changes no draws, so tangent and
				// non-tangent setups consume the same amount of the random sequence.
				if( tangent ) vectors[k] -= normals[k] * dot( normals[k] , vectors[k] );
			}
		}
	};

	/// The transported field V( s , t ) = sum_k phi_k R( n_k -> n~ ) v_k, built from rotation alone.
	P3 Field( const Corners &c , double s , double t )
	{
		// The weights are not clamped: the difference tests step outside the triangle, e.g. s =
		// -1e-5 at corner 0 gives phi = { 1.00001 , -1e-5 , 0 }. The blend n may stay unnormalised
		// because rotation ignores the length of its arguments.
		const double phi[] = { 1-s-t , s , t };
		P3 n = phi[0]*c.normals[0] + phi[1]*c.normals[1] + phi[2]*c.normals[2];
		P3 v;
		for( int k=0 ; k<3 ; k++ ) v += phi[k] * ( rotation( c.normals[k] , n ) * c.vectors[k] );
		return v;
	}

	/// The transport formulas written step by step with the Matrix and Point operators, as the plain
	/// reference for the unrolled kernels: both must agree to the last bit.
	namespace Reference
	{
		// Minimal rotation taking the direction of a to that of b: I + K + K K / ( 1 + cos ), with
		// K the skew matrix b a^T - a b^T of the unit vectors. Perpendicular inputs give h = 1,
		// equal ones h = 1/2 with K = 0. The grouping of the sums is part of what the bitwise
		// comparison tests, so regrouping them here can break it.
		M3 Rotation( const P3 &a , const P3 &b )
		{
			P3 ah = normalised( a ) , bh = normalised( b );
			M3 K = outer( bh , ah ) - outer( ah , bh );
			double h = 1. / ( dot( ah , bh ) + 1. );
			return ( M3::Identity() + K ) + ( K * K ) * h;
		}

		// Derivative of Rotation( a , n ) by each component of n, with a held fixed; element k of
		// the result belongs to n[k].
		std::array< M3 , 3 > RotationDerivative( const P3 &a , const P3 &n )
		{
			P3 ah = normalised( a ) , bh = normalised( n );
			// Jacobian of n / |n|: it removes the part along n, which only changes the length, and
			// divides by |n|. The result therefore scales as 1 / |n|.
			M3 J = ( M3::Identity() - outer( bh , bh ) ) * ( 1. / norm( n ) );
			M3 K = outer( bh , ah ) - outer( ah , bh );
			double c1 = dot( ah , bh ) + 1. , h = 1. / c1 , h2 = 1. / ( c1 * c1 );
			std::array< M3 , 3 > dR;
			for( int k=0 ; k<3 ; k++ )
			{
				P3 ek;
				ek[k] = 1;
				P3 delta = J * ek;
				M3 dK = outer( delta , ah ) - outer( ah , delta );
				double dc = dot( delta , ah );
				// Product rule on h K K: dK K + K dK keeps the order of the factors because
				// matrices do not commute, and the last term comes from d( 1 / c1 ) = -dc / c1^2.
				dR[k] = ( dK + h * ( dK * K + K * dK ) ) - ( K * K ) * ( dc * h2 );
			}
			return dR;
		}

		// Derivatives of the transported field along s and t, by the product rule on phi_k R_k
		// v_k. Both the weights and the blended normal nt depend on ( s , t ).
		std::array< P3 , 2 > FieldDerivative( const std::array< P3 , 3 > &n , const std::array< P3 , 3 > &v , double s , double t )
		{
			double phi[] = { 1. - s - t , s , t };
			P3 nt = phi[0] * n[0] + phi[1] * n[1] + phi[2] * n[2] , dns = n[1] - n[0] , dnt = n[2] - n[0];
			P3 F[3] , Gs[3] , Gt[3];
			for( int k=0 ; k<3 ; k++ )
			{
				F[k] = Rotation( n[k] , nt ) * v[k];
				std::array< M3 , 3 > dR = RotationDerivative( n[k] , nt );
				M3 W;
				// Column m of W is the change of R v_k per unit change of nt[m], so W times dns or
				// dnt is the chain rule through the blended normal.
				for( int m=0 ; m<3 ; m++ ){ P3 col = dR[m] * v[k] ; for( int r=0 ; r<3 ; r++ ) W( m , r ) = col[r]; }
				Gs[k] = W * dns , Gt[k] = W * dnt;
			}
			// The differences of F come from the weights: d phi is ( -1 , 1 , 0 ) along s and ( -1
			// , 0 , 1 ) along t. The G terms carry the turning of the rotations.
			return {{ ( F[1] - F[0] ) + phi[0] * Gs[0] + phi[1] * Gs[1] + phi[2] * Gs[2] , ( F[2] - F[0] ) + phi[0] * Gt[0] + phi[1] * Gt[1] + phi[2] * Gt[2] }};
		}

		// Block order is face normal, three corner normals, two edges. One rotation, from the face
		// normal to the blended normal, carries both edges, so their lengths and angle are kept.
		std::array< P3 , 2 > PhongFrame( const std::array< P3 , 6 > &f , double s , double t )
		{
			M3 Rf = Rotation( f[0] , ( 1. - s - t ) * f[1] + s * f[2] + t * f[3] );
			return {{ Rf * f[4] , Rf * f[5] }};
		}
	}

	// Stricter than ==, which treats +0 and -0 as equal; here a differing sign of zero counts as a
	// mismatch.
	bool SameBits( const M3 &a , const M3 &b ){ return !std::memcmp( a.coords , b.coords , sizeof( a.coords ) ); }
	bool SameBits( const P3 &a , const P3 &b ){ return !std::memcmp( a.coords , b.coords , sizeof( a.coords ) ); }

	// ( s , t ) samples: the three corners, the three edge midpoints and three interior points.
	const double ReferencePoints[][2] = { { 0 , 0 } , { 1 , 0 } , { 0 , 1 } , { 0.5 , 0 } , { 0 , 0.5 } , { 0.5 , 0.5 } , { 1./3 , 1./3 } , { 0.1 , 0.7 } , { 0.6 , 0.15 } };
}

TEST( PhongTransport , RotationOfADirectionOntoItselfIsTheIdentity )
{
	std::mt19937 gen{ 0 };
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales ) for( int i=0 ; i<20 ; i++ )
	{
		P3 a = scale * RandomPoint( gen );
		M3 R = rotation( a , a );
		// Exact equality is justified: with equal arguments the two outer products cancel entry by
		// entry, so K is exactly zero however the normalisation rounded.
		for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) EXPECT_EQ( R( c , r ) , c==r ? 1. : 0. ) << "scale " << scale;
	}
}

TEST( PhongTransport , RotationFromZToYIsAQuarterTurnAboutMinusX )
{
	// Here cos = 0 and h = 1, so R = I + K + K K, whose entries are just 0 and ±1. That is why the
	// images can be compared without a tolerance.
	M3 R = rotation( P3( 0 , 0 , 1 ) , P3( 0 , 1 , 0 ) );
	EXPECT_EQ( R * P3( 0 , 0 , 1 ) , P3( 0 , 1 , 0 ) );
	EXPECT_EQ( R * P3( 1 , 0 , 0 ) , P3( 1 , 0 , 0 ) );
	EXPECT_EQ( R * P3( 0 , 1 , 0 ) , P3( 0 , 0 , -1 ) );
	// Unnormalised arguments of any length give the same rotation.
	M3 S = rotation( P3( 0 , 0 , 1e-8 ) , P3( 0 , 3e8 , 0 ) );
	for( int i=0 ; i<9 ; i++ ) EXPECT_EQ( S.coords[i] , R.coords[i] );
}

TEST( PhongTransport , RotationTakesAToBAndIsProperOrthogonal )
{
	std::mt19937 gen{ 0 };
	const double scales[][2] = { { 1 , 1 } , { 1e-8 , 1 } , { 1 , 1e8 } , { 1e-8 , 1e8 } , { 1e8 , 1e-8 } };
	for( auto &scale : scales ) for( int i=0 ; i<50 ; i++ )
	{
		P3 a = scale[0] * RandomPoint( gen ) , b = scale[1] * RandomPoint( gen );
		P3 ah = normalised( a ) , bh = normalised( b );
		// At the cut 1 / ( 1 + cos ) reaches 10 and beyond it grows without bound, magnifying
		// rounding past the 1e-14 tolerances below.
		if( dot( ah , bh )<-0.9 ) continue;   // near-antipodal pairs lose accuracy by design
		M3 R = rotation( a , b );
		EXPECT_LE( MaxAbs( R*ah - bh ) , 1e-14 ) << i;
		EXPECT_LE( MaxAbs( R.transpose()*R - M3::Identity() ) , 1e-14 ) << i;
		// Orthogonality alone would also accept a reflection; determinant +1 excludes it.
		EXPECT_NEAR( Det( R ) , 1. , 1e-14 ) << i;
		// the axis a x b stays fixed: the rotation is the minimal one
		P3 axis = normalised( cross( ah , bh ) );
		EXPECT_LE( MaxAbs( R*axis - axis ) , 1e-14 ) << i;
	}
}

TEST( PhongTransport , OppositeDirectionsGiveNonFiniteRotation )
{
	// The unit vectors are exactly opposite, so 1 + cos is 0 and h infinite, while K is zero; zero
	// times infinity gives NaN. No axis is preferred in this case, and the kernel signals it
	// through the values.
	M3 R = rotation( P3( 0 , 0 , 1 ) , P3( 0 , 0 , -2 ) );
	bool finite = true;
	for( int i=0 ; i<9 ; i++ ) finite = finite && std::isfinite( R.coords[i] );
	EXPECT_FALSE( finite );
}

TEST( PhongTransport , RotationDerivativeMatchesCentralDifferences )
{
	std::mt19937 gen{ 0 };
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales ) for( int i=0 ; i<30 ; i++ )
	{
		P3 a = RandomPoint( gen );
		// n within ~70 degrees of a, of length ~scale; the last cases put n exactly along a
		P3 n = ( i<25 ? normalised( a ) + 0.7*RandomPoint( gen ) : normalised( a ) * 1.3 ) * scale;
		std::array< M3 , 3 > dR = rotationDerivative( a , n );
		// The step follows |n| so that the direction turns by about 1e-5 at every scale; a fixed
		// step would swamp a normal of length 1e-8 and vanish in rounding at 1e8.
		const double h = 1e-5 * norm( n );
		for( int k=0 ; k<3 ; k++ )
		{
			P3 np = n , nm = n;
			np[k] += h , nm[k] -= h;
			M3 fd = ( rotation( a , np ) - rotation( a , nm ) ) * ( 1. / ( 2*h ) );
			// dR ~ 1 / |n|; central differences are accurate to O( h^2 ) relative plus rounding ~1e-16 / h
			EXPECT_LE( MaxAbs( dR[k] - fd ) * norm( n ) , 1e-8 ) << "scale " << scale << " i=" << i << " k=" << k;
			EXPECT_GT( MaxAbs( dR[k] ) * norm( n ) , 1e-3 ) << "a derivative that vanishes everywhere would pass the comparison trivially";
		}
	}
}

TEST( PhongTransport , FieldDerivativeMatchesCentralDifferencesOfTheTransportedField )
{
	std::mt19937 gen{ 0 };
	for( int i=0 ; i<20 ; i++ )
	{
		Corners c( gen , i%4!=3 );   // every fourth setup has non-tangent corner vectors: the formula does not need tangency
		for( auto &xi : ReferencePoints )
		{
			// An absolute step is enough here because s and t are of order one and the corner
			// normals have unit length.
			const double s = xi[0] , t = xi[1] , h = 1e-5;
			std::array< P3 , 2 > D = fieldDerivative( c.normals , c.vectors , s , t );
			P3 fds = ( Field( c , s+h , t ) - Field( c , s-h , t ) ) * ( 1. / ( 2*h ) );
			P3 fdt = ( Field( c , s , t+h ) - Field( c , s , t-h ) ) * ( 1. / ( 2*h ) );
			EXPECT_LE( MaxAbs( D[0] - fds ) , 1e-8 ) << "i=" << i << " s=" << s << " t=" << t;
			EXPECT_LE( MaxAbs( D[1] - fdt ) , 1e-8 ) << "i=" << i << " s=" << s << " t=" << t;
		}
	}
}

// With tangent corner vectors V stays orthogonal to n~, so d( V . n~ ) = 0 along s and t:
// D V . n~ = - V . d n~. This checks the exact derivative with no step size involved.
TEST( PhongTransport , FieldDerivativeKeepsTheFieldTangent )
{
	std::mt19937 gen{ 0 };
	for( int i=0 ; i<20 ; i++ )
	{
		Corners c( gen );
		for( auto &xi : ReferencePoints )
		{
			const double s = xi[0] , t = xi[1];
			// Left unnormalised on purpose: its derivatives are then exactly n_1 - n_0 and n_2 -
			// n_0, the vectors used on the right-hand sides below.
			P3 n = ( 1-s-t )*c.normals[0] + s*c.normals[1] + t*c.normals[2];
			P3 V = Field( c , s , t );
			EXPECT_LE( std::fabs( dot( V , n ) ) , 1e-14 );
			std::array< P3 , 2 > D = fieldDerivative( c.normals , c.vectors , s , t );
			EXPECT_NEAR( dot( D[0] , n ) , -dot( V , c.normals[1] - c.normals[0] ) , 1e-14 ) << i;
			EXPECT_NEAR( dot( D[1] , n ) , -dot( V , c.normals[2] - c.normals[0] ) , 1e-14 ) << i;
		}
	}
}

TEST( PhongTransport , EqualCornerNormalsGiveTheLinearBlendDerivative )
{
	std::mt19937 gen{ 0 };
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales ) for( int i=0 ; i<10 ; i++ )
	{
		P3 n = normalised( RandomPoint( gen ) );
		std::array< P3 , 3 > normals = {{ n , n , n }} , vectors;
		for( int k=0 ; k<3 ; k++ ) vectors[k] = scale * RandomPoint( gen );
		for( auto &xi : ReferencePoints )
		{
			// With equal normals the blend does not move, so the rotation terms vanish and each
			// rotation is the identity; only the change of the weights remains.
			std::array< P3 , 2 > D = fieldDerivative( normals , vectors , xi[0] , xi[1] );
			EXPECT_LE( MaxAbs( D[0] - ( vectors[1] - vectors[0] ) ) , 1e-14 * scale );
			EXPECT_LE( MaxAbs( D[1] - ( vectors[2] - vectors[0] ) ) , 1e-14 * scale );
		}
	}
}

// At a corner the field is that corner's vector, but its derivative still turns with the normals.
TEST( PhongTransport , DerivativeAtACornerIncludesTheRotationTerms )
{
	std::mt19937 gen{ 0 };
	Corners c( gen );
	std::array< P3 , 2 > D = fieldDerivative( c.normals , c.vectors , 0 , 0 );
	// Two effects separate the result from the plain difference: v_1 is first rotated from n_1 to
	// n_0, and the rotation of v_0 itself changes as the blend moves. The lower bound fails if
	// both were dropped.
	EXPECT_GT( MaxAbs( D[0] - ( c.vectors[1] - c.vectors[0] ) ) , 1e-3 );
	EXPECT_GT( MaxAbs( D[1] - ( c.vectors[2] - c.vectors[0] ) ) , 1e-3 );
	EXPECT_LE( MaxAbs( Field( c , 0 , 0 ) - c.vectors[0] ) , 1e-15 );
}

namespace
{
	// One triangle with a normal per corner. N is the unnormalised cross product, so its length is
	// twice the area and grows with the square of the scale.
	struct Face
	{
		std::array< P3 , 3 > p , n;
		P3 e1( void ) const { return p[1] - p[0]; }
		P3 e2( void ) const { return p[2] - p[0]; }
		P3 N( void ) const { return cross( e1() , e2() ); }
		// This order must match what phongFrame expects; swapping entries would still compile, as
		// all six have the same type.
		std::array< P3 , 6 > block( void ) const { return {{ N() , n[0] , n[1] , n[2] , e1() , e2() }}; }
	};
}

TEST( PhongTransport , PhongFrameWithNormalsAlongTheFaceNormalIsTheEdgeFrame )
{
	std::mt19937 gen{ 0 };
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales ) for( int i=0 ; i<10 ; i++ )
	{
		Face f;
		for( int k=0 ; k<3 ; k++ ) f.p[k] = scale * RandomPoint( gen );
		P3 nHat = normalised( f.N() );
		f.n = {{ nHat , nHat , nHat }};
		for( auto &xi : ReferencePoints )
		{
			std::array< P3 , 2 > T = phongFrame( f.block() , xi[0] , xi[1] );
			// The tolerance is relative to the edge, since at scale 1e-8 an absolute 1e-15 would
			// hardly constrain anything.
			EXPECT_LE( MaxAbs( T[0] - f.e1() ) , 1e-15 * MaxAbs( f.e1() ) ) << "scale " << scale;
			EXPECT_LE( MaxAbs( T[1] - f.e2() ) , 1e-15 * MaxAbs( f.e2() ) ) << "scale " << scale;
		}
	}
}

// T1, T2 span the Phong tangent plane, keep the flat metric and the face orientation;
// at each corner the plane is that corner's, which pins down the order of the block.
TEST( PhongTransport , PhongFrameIsTangentIsometricAndOriented )
{
	std::mt19937 gen{ 0 };
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales ) for( int i=0 ; i<20 ; i++ )
	{
		Face f;
		for( int k=0 ; k<3 ; k++ ) f.p[k] = scale * RandomPoint( gen );
		P3 nHat = normalised( f.N() );
		// The offset is at most 0.4 sqrt( 3 ), about 0.69, so each normal stays within about 44
		// degrees of the face normal and the rotation keeps clear of the antipodal case.
		for( int k=0 ; k<3 ; k++ ) f.n[k] = normalised( nHat + 0.4*RandomPoint( gen ) );
		const double g[2][2] = { { dot( f.e1() , f.e1() ) , dot( f.e1() , f.e2() ) } , { dot( f.e2() , f.e1() ) , dot( f.e2() , f.e2() ) } };
		// Largest squared edge length, the natural size of the metric entries; its square root
		// bounds quantities linear in T.
		const double g2 = std::max( g[0][0] , g[1][1] );
		for( auto &xi : ReferencePoints )
		{
			const double s = xi[0] , t = xi[1];
			std::array< P3 , 2 > T = phongFrame( f.block() , s , t );
			P3 n = normalised( ( 1-s-t )*f.n[0] + s*f.n[1] + t*f.n[2] );
			for( int a=0 ; a<2 ; a++ )
			{
				EXPECT_LE( std::fabs( dot( T[a] , n ) ) , 1e-14 * std::sqrt( g2 ) ) << "scale " << scale << " i=" << i;
				for( int b=0 ; b<2 ; b++ ) EXPECT_LE( std::fabs( dot( T[a] , T[b] ) - g[a][b] ) , 1e-14 * g2 ) << "scale " << scale << " i=" << i;
			}
			// The metric check would also pass for a mirrored frame. The signed triple product
			// fixes the orientation, and its size must be twice the face area.
			EXPECT_NEAR( dot( cross( T[0] , T[1] ) , n ) , norm( f.N() ) , 1e-14 * g2 );
		}
	}
}

TEST( PhongTransport , PhongFrameIsNonFiniteForNormalsFacingAway )
{
	Face f;
	f.p = {{ P3( 0 , 0 , 0 ) , P3( 1 , 0 , 0 ) , P3( 0 , 1 , 0 ) }};
	f.n = {{ P3( 0 , 0 , -1 ) , P3( 0 , 0 , -1 ) , P3( 0 , 0 , -1 ) }};
	// The face normal is ( 0 , 0 , 1 ) and the weights 0.5, 0.25, 0.25 blend to exactly ( 0 , 0 ,
	// -1 ), so the antipodal case is hit without rounding.
	std::array< P3 , 2 > T = phongFrame( f.block() , 0.25 , 0.25 );
	EXPECT_FALSE( std::isfinite( T[0][0] ) && std::isfinite( T[0][1] ) && std::isfinite( T[0][2] ) );
}

// The kernels are unrolled for speed but must keep the rounding of the step-by-step formulas exactly,
// including at tiny and huge scales, on the boundary of the reference triangle and for equal normals.
TEST( PhongTransport , KernelsMatchTheStepByStepFormulasBitForBit )
{
	std::mt19937 gen{ 0 };
	const double scales[] = { 1 , 1e-8 , 1e8 };
	for( double scale : scales ) for( int i=0 ; i<40 ; i++ )
	{
		Corners c( gen , i%3!=0 );
		// Since 3 and 5 share no factor, equal normals occur with both tangent and non-tangent
		// vectors, e.g. i = 5 and i = 15.
		if( i%5==0 ) c.normals[1] = c.normals[2] = c.normals[0];
		for( P3 &v : c.vectors ) v *= scale;
		// The two lengths scale in opposite directions, e.g. 1e-8 against 1e8, so one pair covers
		// both extremes.
		P3 a = scale * RandomPoint( gen ) , b = RandomPoint( gen ) / scale;
		ASSERT_TRUE( SameBits( rotation( a , b ) , Reference::Rotation( a , b ) ) ) << i;
		std::array< M3 , 3 > dR = rotationDerivative( a , b ) , dRref = Reference::RotationDerivative( a , b );
		for( int k=0 ; k<3 ; k++ ) ASSERT_TRUE( SameBits( dR[k] , dRref[k] ) ) << i << " " << k;

		// The edges need not be perpendicular to the first entry, because the kernel only rotates
		// them. That entry points close to +z, as the corner normals do, and has the squared scale
		// of a real cross product.
		std::array< P3 , 6 > block = {{ scale*scale*P3( 0.1 , -0.2 , 1 ) , c.normals[0] , c.normals[1] , c.normals[2] , scale*RandomPoint( gen ) , scale*RandomPoint( gen ) }};
		for( auto &xi : ReferencePoints )
		{
			std::array< P3 , 2 > D = fieldDerivative( c.normals , c.vectors , xi[0] , xi[1] ) , Dref = Reference::FieldDerivative( c.normals , c.vectors , xi[0] , xi[1] );
			ASSERT_TRUE( SameBits( D[0] , Dref[0] ) && SameBits( D[1] , Dref[1] ) ) << i << " at " << xi[0] << "," << xi[1];
			std::array< P3 , 2 > T = phongFrame( block , xi[0] , xi[1] ) , Tref = Reference::PhongFrame( block , xi[0] , xi[1] );
			ASSERT_TRUE( SameBits( T[0] , Tref[0] ) && SameBits( T[1] , Tref[1] ) ) << i << " at " << xi[0] << "," << xi[1];
		}
	}
}
