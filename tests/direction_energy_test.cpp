#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/PhongTransport.h"
#include "geometry/Quadrature.h"
#include "geometry/QuadratureDispatch.h"
#include "vectorfield/DirectionEncoding.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/Energy.h"
#include "expect_error.h"
#include "mesh_fixtures.h"

using namespace Tolvane;
using namespace TestSupport;

namespace
{
	const unsigned int Symmetries[] = { 1 , 2 , 3 , 4 , 6 };
	typedef std::array< Vec3 , 2 > Frame;

	/// sum over the triangles of u^T E9 u, E9 the direction element of the power vectors u (one per vertex).
	template< unsigned int Q >
	double PowerEnergy( const MeshData &mesh , const std::vector< Vec3 > &u , unsigned int symmetry )
	{
		const SimplicialMesh::EmbeddedPhongMesh< 2 > view = mesh.view();
		double sum = 0;
		for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
		{
			const Matrix< double , 9 , 9 > E = DirectionElementMatrix< Q >( view , t , symmetry );
			for( unsigned int l=0 ; l<9 ; l++ ) for( unsigned int m=0 ; m<9 ; m++ ) sum += u[ mesh.triangles[t][l/3] ][l%3] * E( l , m ) * u[ mesh.triangles[t][m/3] ][m%3];
		}
		return sum;
	}

	/// The power vectors of per-vertex directions in the mesh's frames.
	std::vector< Vec3 > Encode( const MeshData &mesh , const std::vector< Vec3 > &directions , unsigned int symmetry )
	{
		std::vector< Vec3 > u( directions.size() );
		for( size_t a=0 ; a<u.size() ; a++ ) u[a] = PowerVector( mesh.view().tangentFrame( a ) , directions[a] , symmetry );
		return u;
	}

	/// A unit tangent direction per vertex, at a seeded random angle in the vertex's frame.
	std::vector< Vec3 > RandomDirections( const MeshData &mesh , unsigned int seed )
	{
		std::mt19937 generator( seed );
		std::uniform_real_distribution< double > angle( -M_PI , M_PI );
		std::vector< Vec3 > d( mesh.size() );
		for( size_t a=0 ; a<d.size() ; a++ ){ const Frame f = mesh.view().tangentFrame( a ) ; const double t = angle( generator ) ; d[a] = f[0] * std::cos( t ) + f[1] * std::sin( t ); }
		return d;
	}

	struct MeshCase { const char *name ; MeshData mesh; };
	std::vector< MeshCase > CurvedMeshes( void ){ return { { "curved patch" , CurvedPatch( 4 ) } , { "icosphere" , Icosphere( 1 ) } , { "jittered flat grid" , FlatGrid( 4 , 2. , 0.3 ) } }; }
}

// With N = 1 the power vector is the vector itself: the kernel in the corner frames is F^T E F of the Connection
// element, for every quadrature rule.
TEST( DirectionEnergy , SymmetryOneIsTheConnectionElementInTheCornerFrames )
{
	for( unsigned int samples : QuadratureSampleCounts ) for( const MeshCase &c : CurvedMeshes() )
	{
		const SimplicialMesh::EmbeddedPhongMesh< 2 > view = c.mesh.view();
		for( size_t t=0 ; t<c.mesh.triangles.size() ; t++ )
		{
			std::array< Frame , 3 > F;
			std::array< Vec3 , 3 > b1;
			for( unsigned int k=0 ; k<3 ; k++ ) F[k] = view.tangentFrame( c.mesh.triangles[t][k] ) , b1[k] = F[k][0];
			Matrix< double , 9 , 9 > E;
			Matrix< double , 6 , 6 > D;
			DispatchSamples( samples , "test" , [&]( auto Q ){ E = ElementMatrix< decltype( Q )::value >( view , t , 0 ) , D = DirectionTangentElement< decltype( Q )::value >( view , t , b1 , 1 ); } );
			double largest = 0;
			for( unsigned int i=0 ; i<36 ; i++ ) largest = std::max( largest , std::fabs( D.coords[i] ) );
			ASSERT_GT( largest , 0 ) << c.name;
			for( unsigned int k=0 ; k<3 ; k++ ) for( unsigned int m=0 ; m<3 ; m++ ) for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int q=0 ; q<2 ; q++ )
			{
				double expected = 0;
				for( unsigned int a=0 ; a<3 ; a++ ) for( unsigned int b=0 ; b<3 ; b++ ) expected += F[k][r][a] * E( 3*k+a , 3*m+b ) * F[m][q][b];
				EXPECT_NEAR( D( 2*k+r , 2*m+q ) , expected , 1e-12 * largest ) << c.name << " samples " << samples << " triangle " << t << " entry " << 2*k+r << "," << 2*m+q;
			}
		}
	}
}

// On a flat patch (face normals), one direction everywhere is parallel: zero energy for every N, although the
// vertices' frames, and so their power vectors, all differ. A field turning across the patch is not.
TEST( DirectionEnergy , ConstantDirectionsOnAFlatPatchHaveZeroEnergy )
{
	const MeshData mesh = FlatGrid( 5 , 3. , 0.35 );
	for( unsigned int N : Symmetries ) for( double angle : { 0. , 0.7 , 2.5 } )
	{
		const std::vector< Vec3 > constant( mesh.size() , Vec3( std::cos( angle ) , std::sin( angle ) , 0. ) );
		std::vector< Vec3 > turning( mesh.size() );
		for( size_t a=0 ; a<mesh.size() ; a++ ){ const double t = angle + 0.4 * mesh.vertices[a][0] ; turning[a] = Vec3( std::cos( t ) , std::sin( t ) , 0. ); }
		const double turningEnergy = PowerEnergy< 3 >( mesh , Encode( mesh , turning , N ) , N );
		EXPECT_GT( turningEnergy , 1e-3 ) << "N = " << N;
		EXPECT_NEAR( PowerEnergy< 3 >( mesh , Encode( mesh , constant , N ) , N ) , 0. , 1e-13 * turningEnergy ) << "N = " << N << ", angle " << angle;
	}
}

// A power field linear in the plane's own frame, Z = alpha + beta x + gamma y (complex), interpolates exactly, so its
// energy is ( |beta|^2 + |gamma|^2 ) times the area for every N, once each vertex holds Z turned into its frame:
// z_a = Z conj( e^{ i phi_a } )^N, phi_a the angle of b1_a.
TEST( DirectionEnergy , LinearPowerFieldsOnAFlatPatchHaveTheirExactEnergy )
{
	const MeshData mesh = FlatGrid( 4 , 2. , 0.3 );
	const double alpha[2] = { 0.3 , -0.2 } , beta[2] = { 0.5 , 0.25 } , gamma[2] = { -0.1 , 0.7 };
	const double exact = ( beta[0]*beta[0] + beta[1]*beta[1] + gamma[0]*gamma[0] + gamma[1]*gamma[1] ) * 4.;
	for( unsigned int N : Symmetries )
	{
		std::vector< Vec3 > u( mesh.size() );
		for( size_t a=0 ; a<mesh.size() ; a++ )
		{
			const Frame f = mesh.view().tangentFrame( a );
			const double x = mesh.vertices[a][0] , y = mesh.vertices[a][1];
			const double Zr = alpha[0] + beta[0] * x + gamma[0] * y , Zi = alpha[1] + beta[1] * x + gamma[1] * y;
			const double phi = -std::atan2( f[0][1] , f[0][0] ) * N;
			const double zr = Zr * std::cos( phi ) - Zi * std::sin( phi ) , zi = Zr * std::sin( phi ) + Zi * std::cos( phi );
			u[a] = f[0] * zr + f[1] * zi;
		}
		EXPECT_NEAR( PowerEnergy< 1 >( mesh , u , N ) , exact , 1e-12 * exact ) << "N = " << N;
	}
}

// Any of a vertex's N directions names the same field: turning one vertex's direction by 2 pi j / N leaves the
// energy as it is; a turn by a quarter of that does not.
TEST( DirectionEnergy , TurningADirectionByAMultipleOfTheSymmetryAngleKeepsTheEnergy )
{
	for( const MeshCase &c : CurvedMeshes() ) for( unsigned int N : Symmetries )
	{
		const std::vector< Vec3 > d = RandomDirections( c.mesh , 7 );
		const double energy = PowerEnergy< 6 >( c.mesh , Encode( c.mesh , d , N ) , N );
		for( size_t a : { size_t( 0 ) , c.mesh.size() / 2 } )
		{
			for( unsigned int j=1 ; j<N ; j++ )
			{
				std::vector< Vec3 > turned = d;
				turned[a] = TurnedDirection( c.mesh.normals[a] , d[a] , j , N );
				EXPECT_NEAR( PowerEnergy< 6 >( c.mesh , Encode( c.mesh , turned , N ) , N ) , energy , 1e-12 * energy ) << c.name << " N = " << N << " j = " << j;
			}
			std::vector< Vec3 > quarter = d;
			quarter[a] = TurnedDirection( c.mesh.normals[a] , d[a] , 1 , 4*N );
			EXPECT_GT( std::fabs( PowerEnergy< 6 >( c.mesh , Encode( c.mesh , quarter , N ) , N ) - energy ) , 1e-6 * energy ) << c.name << " N = " << N;
		}
	}
}

// The energy of given directions does not depend on the corners' frames: the element in frames turned by any
// angles, applied to the power values in those frames, gives the same value.
TEST( DirectionEnergy , TheEnergyOfDirectionsDoesNotDependOnTheCornerFrames )
{
	std::mt19937 generator( 3 );
	std::uniform_real_distribution< double > angle( -M_PI , M_PI );
	for( const MeshCase &c : CurvedMeshes() ) for( unsigned int N : Symmetries )
	{
		const SimplicialMesh::EmbeddedPhongMesh< 2 > view = c.mesh.view();
		const std::vector< Vec3 > d = RandomDirections( c.mesh , 11 );
		for( size_t t=0 ; t<c.mesh.triangles.size() ; t+=3 )
		{
			double energies[2];
			for( unsigned int trial=0 ; trial<2 ; trial++ )
			{
				std::array< Vec3 , 3 > b1;
				double z[6];
				for( unsigned int k=0 ; k<3 ; k++ )
				{
					Frame f = view.tangentFrame( c.mesh.triangles[t][k] );
					if( trial ){ const double a = angle( generator ) ; f = Frame{{ f[0] * std::cos( a ) + f[1] * std::sin( a ) , f[1] * std::cos( a ) - f[0] * std::sin( a ) }}; }
					b1[k] = f[0];
					const Vec3 u = PowerVector( f , d[ c.mesh.triangles[t][k] ] , N );
					z[2*k] = dot( u , f[0] ) , z[2*k+1] = dot( u , f[1] );
				}
				const Matrix< double , 6 , 6 > D = DirectionTangentElement< 3 >( view , t , b1 , N );
				double e = 0;
				for( unsigned int l=0 ; l<6 ; l++ ) for( unsigned int m=0 ; m<6 ; m++ ) e += z[l] * D( l , m ) * z[m];
				energies[trial] = e;
			}
			EXPECT_NEAR( energies[1] , energies[0] , 1e-12 * ( energies[0] + 1e-300 ) + 1e-15 ) << c.name << " N = " << N << " triangle " << t;
		}
	}
}

TEST( DirectionEnergy , UnsupportedSymmetriesAndVectorOnlyEnergiesAreRefused )
{
	struct Case { unsigned int symmetry , energy ; const char *pattern; };
	const Case cases[] =
	{
		{ 5 , 0 , "Unsupported symmetry: 5 \\(expected 1, 2, 3, 4 or 6" } ,
		{ 0 , 0 , "Unsupported symmetry: 0 " } ,
		{ 8 , 0 , "Unsupported symmetry: 8 " } ,
		{ 2 , 1 , "The Hodge energy is not defined for symmetry 2: it measures the divergence and curl of a vector" } ,
		{ 4 , 2 , "The Killing energy is not defined for symmetry 4: it measures the symmetric part of the derivative" } ,
	};
	for( const Case &c : cases ) EXPECT_ERROR( CheckSymmetry( c.symmetry , c.energy , "test" ) , c.pattern );
	for( unsigned int N : Symmetries ) EXPECT_NO_THROW( CheckSymmetry( N , 0 , "test" ) );
	EXPECT_NO_THROW( CheckSymmetry( 1 , 1 , "test" ) );
	EXPECT_NO_THROW( CheckSymmetry( 1 , 2 , "test" ) );
}

// Encoding round trip: the representative of a direction's power vector is one of its N directions.
TEST( DirectionEncoding , TheRepresentativeIsOneOfTheNDirections )
{
	const MeshData mesh = Icosphere( 1 );
	const std::vector< Vec3 > d = RandomDirections( mesh , 5 );
	for( unsigned int N : Symmetries ) for( size_t a=0 ; a<mesh.size() ; a++ )
	{
		const Frame f = mesh.view().tangentFrame( a );
		const Vec3 r = RepresentativeDirection( f , PowerVector( f , d[a] * 2.5 , N ) , N );
		EXPECT_NEAR( norm( r ) , 1. , 1e-14 );
		double closest = 4;
		for( unsigned int j=0 ; j<N ; j++ ) closest = std::min( closest , norm( TurnedDirection( mesh.normals[a] , d[a] , j , N ) - r ) );
		EXPECT_LT( closest , 1e-13 ) << "N = " << N << " vertex " << a;
	}
	EXPECT_EQ( norm( PowerVector( mesh.view().tangentFrame( 0 ) , mesh.normals[0] , 4 ) ) , 0. );
}

// A unit field V that turns at rate omega has a power field V^N turning at N omega: on a fine mesh the energy of the
// N-field of V's directions tends to N^2 times that of V itself, on a curved surface as on a flat one.
TEST( DirectionEnergy , PowerFieldEnergyIsNSquaredTimesTheVectorEnergyOfAUnitField )
{
	const MeshData mesh = CurvedPatch( 24 );
	std::vector< Vec3 > d( mesh.size() );
	for( size_t a=0 ; a<mesh.size() ; a++ )
	{
		// The x axis turned by an angle growing along y, projected onto the tangent plane and normalised.
		const double t = 0.5 * mesh.vertices[a][1];
		const Vec3 v( std::cos( t ) , std::sin( t ) , 0. );
		d[a] = normalised( v - mesh.normals[a] * dot( mesh.normals[a] , v ) );
	}
	const double vectorEnergy = PowerEnergy< 6 >( mesh , Encode( mesh , d , 1 ) , 1 );
	for( unsigned int N : { 2u , 3u , 4u , 6u } )
	{
		const double ratio = PowerEnergy< 6 >( mesh , Encode( mesh , d , N ) , N ) / ( N * N * vectorEnergy );
		EXPECT_NEAR( ratio , 1. , 0.02 ) << "N = " << N;
	}
}

namespace
{
	/// The energy of one triangle's power values the long way: w( s , t ) = sum_k phi_k c_k^N z_k with c_k the
	/// transported b1_k in the smooth Phong frame ( T1 / |T1| , n^ x T1 / |T1| ), its covariant derivative
	/// d_j w + i N omega_j w with omega_j = e2 . d_j e1, every derivative a central difference.
	template< unsigned int Q >
	double PlainTriangleEnergy( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , const std::array< Vec3 , 3 > &b1 , const double z[6] , unsigned int N )
	{
		const std::array< Vec3 , 3 > n = mesh.cornerNormals( t ) , p = mesh.cornerPositions( t );
		const std::array< Vec3 , 6 > faceBlock = {{ mesh.faceNormal( t ) , n[0] , n[1] , n[2] , p[1] - p[0] , p[2] - p[0] }};
		auto frame = [&]( double s , double tt , Vec3 &e1 , Vec3 &e2 )
		{
			const Vec3 nh = mesh.phongNormal( t , s , tt );
			e1 = normalised( phongFrame( faceBlock , s , tt )[0] );
			e2 = cross( nh , e1 );
		};
		auto w = [&]( double s , double tt , double out[2] )
		{
			Vec3 e1 , e2;
			frame( s , tt , e1 , e2 );
			const double phi[] = { 1. - s - tt , s , tt };
			const Vec3 nTilde = phi[0] * n[0] + phi[1] * n[1] + phi[2] * n[2];
			out[0] = out[1] = 0;
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const Vec3 u = rotation( n[k] , nTilde ) * b1[k];
				const double angle = std::atan2( dot( u , e2 ) , dot( u , e1 ) ) * N;
				out[0] += phi[k] * ( std::cos( angle ) * z[2*k] - std::sin( angle ) * z[2*k+1] );
				out[1] += phi[k] * ( std::sin( angle ) * z[2*k] + std::cos( angle ) * z[2*k+1] );
			}
		};
		const Matrix< double , 2 , 2 > g = mesh.metric( t );
		const double sd = mesh.areaElement( t ) , h = 1e-6;
		return TriangleQuadrature< Q >::template Integrate< double >( [&]( double s , double tt )
		{
			double D[2][2] , centre[2];
			w( s , tt , centre );
			Vec3 e1 , e2 , e1p , e1m , unused;
			frame( s , tt , e1 , e2 );
			for( unsigned int j=0 ; j<2 ; j++ )
			{
				const double ds = j==0 ? h : 0 , dt = j==1 ? h : 0;
				double plus[2] , minus[2];
				w( s+ds , tt+dt , plus ) , w( s-ds , tt-dt , minus );
				frame( s+ds , tt+dt , e1p , unused ) , frame( s-ds , tt-dt , e1m , unused );
				const double omega = dot( e2 , ( e1p - e1m ) / ( 2*h ) );
				D[j][0] = ( plus[0] - minus[0] ) / ( 2*h ) - N * omega * centre[1];
				D[j][1] = ( plus[1] - minus[1] ) / ( 2*h ) + N * omega * centre[0];
			}
			double e = 0;
			for( unsigned int r=0 ; r<2 ; r++ ) e += g( 1 , 1 ) * D[0][r] * D[0][r] - 2 * g( 1 , 0 ) * D[0][r] * D[1][r] + g( 0 , 0 ) * D[1][r] * D[1][r];
			return e / sd;
		} );
	}
}

// The kernel against the long way on a coarse, strongly curved mesh, where the turning of the transported frames
// inside a triangle (the N omega and N beta terms) weighs most.
TEST( DirectionEnergy , KernelMatchesTheCovariantDerivativeOfTheCarriedPowerField )
{
	const MeshData mesh = Icosphere( 0 );
	const SimplicialMesh::EmbeddedPhongMesh< 2 > view = mesh.view();
	std::mt19937 generator( 5 );
	std::uniform_real_distribution< double > value( -1. , 1. );
	for( unsigned int N : Symmetries ) for( size_t t=0 ; t<mesh.triangles.size() ; t+=4 )
	{
		std::array< Vec3 , 3 > b1;
		for( unsigned int k=0 ; k<3 ; k++ ) b1[k] = view.tangentFrame( mesh.triangles[t][k] )[0];
		double z[6];
		for( double &v : z ) v = value( generator );
		const Matrix< double , 6 , 6 > D = DirectionTangentElement< 6 >( view , t , b1 , N );
		double e = 0;
		for( unsigned int l=0 ; l<6 ; l++ ) for( unsigned int m=0 ; m<6 ; m++ ) e += z[l] * D( l , m ) * z[m];
		const double plain = PlainTriangleEnergy< 6 >( view , t , b1 , z , N );
		EXPECT_NEAR( e , plain , 1e-6 * plain ) << "N = " << N << " triangle " << t;
	}
}
