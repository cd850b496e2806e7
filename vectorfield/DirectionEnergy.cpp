/*
 * Builds the smoothness energy of a power field on one triangle as a small dense matrix. Integrand
 * evaluates the pairings of the six corner basis values at one sample point,
 * DirectionTangentElement sums them over the quadrature rule, and DirectionElementMatrix spreads
 * the result to 3D coordinates per corner. The element functions do not test the symmetry
 * themselves, so CheckSymmetry has to run first, as the FieldSolver constructor does.
 */
#include "vectorfield/DirectionEnergy.h"

#include "geometry/PhongTransport.h"
#include "geometry/Quadrature.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		typedef Point< double , 3 > Vector;
		typedef Matrix< double , 6 , 6 > Element6;

		/// A complex number as two doubles, multiplied by hand (no library complex arithmetic, whose NaN handling
		/// and fused operations vary between builds).
		struct Complex
		{
			double re , im;
			Complex operator * ( const Complex &c ) const { return Complex{ re * c.re - im * c.im , re * c.im + im * c.re }; }
		};

		Complex Power( const Complex &c , unsigned int n )
		{
			// Starts from c, so n must be at least 1: n = 0 would give c too, not 1.
			Complex p = c;
			for( unsigned int i=1 ; i<n ; i++ ) p = p * c;
			return p;
		}

		/// Integrand at ( s , t ): sd sum_{j,k} g^{-1}( j , k ) Re( D_j w_l conj( D_k w_m ) ) for the six basis values.
		/// D_j w of basis b1_k is ( d_j phi_k + i N phi_k beta_kj ) c_k^N, with u_k = R( n_k -> n~ ) b1_k, beta_kj =
		/// ( n^ x u_k ) . d_j u_k the rate at which u_k turns against parallel transport, and c_k the unit complex
		/// number of u_k in the frame ( u_0 , n^ x u_0 ); of basis b2_k, i times that.
		Element6 Integrand( const std::array< Vector , 3 > &n , const std::array< Vector , 3 > &b1 , const double g[2][2] , double sd , unsigned int symmetry , double s , double t )
		{
			using namespace PhongTransportKernels;
			const double phi[] = { 1. - s - t , s , t };
			const double dphi[3][2] = { { -1. , -1. } , { 1. , 0. } , { 0. , 1. } };
			const Vector nTilde = phi[0] * n[0] + phi[1] * n[1] + phi[2] * n[2];
			// n~ is linear in s and t, so its derivatives are the same at each sample point.
			const Vector dn[2] = { n[1] - n[0] , n[2] - n[0] };
			const Target target( nTilde );
			const Vector &nh = target.bh;
			const double N = static_cast< double >( symmetry );

			Vector u[3];
			double beta[3][2];
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const Pair pair( n[k] , target );
				u[k] = Mul( pair.rotation() , b1[k] );
				M3 dR[3];
				pair.derivative( target , dR );
				// column[i] is the derivative of u_k by component i of n~; the chain rule with
				// dn[j] then gives d_j u_k.
				const Vector column[3] = { Mul( dR[0] , b1[k] ) , Mul( dR[1] , b1[k] ) , Mul( dR[2] , b1[k] ) };
				const Vector turned = cross( nh , u[k] );
				for( unsigned int j=0 ; j<2 ; j++ ) beta[k][j] = dot( turned , column[0] * dn[j][0] + column[1] * dn[j][1] + column[2] * dn[j][2] );
			}
			// The corner 0 vector is the shared reference, so its own c is 1 and the others are
			// measured against it. With N = 4, a u_k at 30 degrees from u_0 gets a power at 120
			// degrees.
			const Vector e1 = u[0] , e2 = cross( nh , u[0] );
			double a[6][2][2];	// a[l][j] = D_j w of basis l as ( re , im )
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const Complex c = Power( Complex{ dot( u[k] , e1 ) , dot( u[k] , e2 ) } , symmetry );
				for( unsigned int j=0 ; j<2 ; j++ )
				{
					// Product rule: the real part is the change of the weight, the imaginary part
					// the turning of the carried value, N times as fast as u_k itself.
					const Complex d = Complex{ dphi[k][j] , N * phi[k] * beta[k][j] } * c;
					a[2*k+0][j][0] = d.re , a[2*k+0][j][1] = d.im;
					// Multiplying by i takes ( re , im ) to ( -im , re ), so the b2 basis value
					// needs no second transport.
					a[2*k+1][j][0] = -d.im , a[2*k+1][j][1] = d.re;
				}
			}
			const double invSd = 1. / sd;
			double raised[6][2][2];
			for( unsigned int l=0 ; l<6 ; l++ ) for( unsigned int r=0 ; r<2 ; r++ )
			{
				// This is sd g^{-1} a. The inverse is the adjugate over det g = sd^2, so one
				// factor sd cancels and a single division by sd remains; sd must not be zero.
				raised[l][0][r] = ( g[1][1] * a[l][0][r] - g[1][0] * a[l][1][r] ) * invSd;
				raised[l][1][r] = ( g[0][0] * a[l][1][r] - g[0][1] * a[l][0][r] ) * invSd;
			}
			Element6 B;
			for( unsigned int l=0 ; l<6 ; l++ ) for( unsigned int m=0 ; m<6 ; m++ )
				B( l , m ) = raised[l][0][0] * a[m][0][0] + raised[l][0][1] * a[m][0][1] + raised[l][1][0] * a[m][1][0] + raised[l][1][1] * a[m][1][1];
			return B;
		}
	}

	bool SupportedSymmetry( unsigned int symmetry ){ return symmetry==1 || symmetry==2 || symmetry==3 || symmetry==4 || symmetry==6; }

	const char *SymmetryChoicesText( void ){ return "1, 2, 3, 4 or 6"; }

	void CheckSymmetry( unsigned int symmetry , unsigned int energy , const char *function )
	{
		if( !SupportedSymmetry( symmetry ) )
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Unsupported symmetry: " , symmetry , " (expected " , SymmetryChoicesText() , ": 1 a vector field, 2 a line field, 4 a cross field)" );
		// Symmetry 1 passes with any energy number. The message words each nonzero energy other
		// than 1 as Killing, so the number itself is to be checked beforehand.
		if( symmetry>1 && energy!=0 )
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "The " , energy==1 ? "Hodge" : "Killing" , " energy is not defined for symmetry " , symmetry , ": it measures the " , energy==1 ? "divergence and curl" : "symmetric part of the derivative" , " of a vector, which a direction known only up to a turn by 2 pi / " , symmetry , " does not have; use the Connection energy (--energy 0)" );
	}

	template< unsigned int Q >
	Matrix< double , 6 , 6 > DirectionTangentElement( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , const std::array< Vector , 3 > &b1 , unsigned int symmetry )
	{
		const std::array< Vector , 3 > n = mesh.cornerNormals( t );
		const Matrix< double , 2 , 2 > metric = mesh.metric( t );
		double g[2][2];
		for( unsigned int a=0 ; a<2 ; a++ ) for( unsigned int b=0 ; b<2 ; b++ ) g[a][b] = metric( a , b );
		const double sd = mesh.areaElement( t );
		// The corner normals, metric and area element are constant over the triangle, so they are
		// read once, outside the sample loop.
		return TriangleQuadrature< Q >::template Integrate< Element6 >( [&]( double s , double tt ){ return Integrand( n , b1 , g , sd , symmetry , s , tt ); } );
	}

	template< unsigned int Q >
	Matrix< double , 9 , 9 > DirectionElementMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , unsigned int symmetry )
	{
		std::array< std::array< Vector , 2 > , 3 > F;
		std::array< Vector , 3 > b1;
		// E6 takes n^_k x b1_k as the second basis value of a corner, so the frame's second vector
		// must be that same one, sign included.
		for( unsigned int k=0 ; k<3 ; k++ ) F[k] = mesh.tangentFrame( mesh.triangles[t][k] ) , b1[k] = F[k][0];
		const Element6 E6 = DirectionTangentElement< Q >( mesh , t , b1 , symmetry );
		Matrix< double , 9 , 9 > E;
		for( unsigned int k=0 ; k<3 ; k++ ) for( unsigned int m=0 ; m<3 ; m++ ) for( unsigned int c=0 ; c<3 ; c++ ) for( unsigned int d=0 ; d<3 ; d++ )
		{
			double sum = 0;
			// For example k = 1, c = 2, m = 0, d = 1 fills E( 5 , 1 ) from rows 2 and 3 and
			// columns 0 and 1 of E6. A part of a corner's vector along its normal meets only frame
			// vectors perpendicular to it and so adds no energy.
			for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int q=0 ; q<2 ; q++ ) sum += F[k][r][c] * E6( 2*k+r , 2*m+q ) * F[m][q][d];
			E( 3*k+c , 3*m+d ) = sum;
		}
		return E;
	}

// The templates are defined in this source file, so other files can link only to the sample counts
// instantiated here; a new quadrature rule needs its own line below.
#define TANFIELD_DIRECTION_ENERGY_INSTANCE( Q ) \
	template Matrix< double , 6 , 6 > DirectionTangentElement< Q >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , size_t , const std::array< Vector , 3 > & , unsigned int ); \
	template Matrix< double , 9 , 9 > DirectionElementMatrix< Q >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , size_t , unsigned int );
	TANFIELD_DIRECTION_ENERGY_INSTANCE( 1 )
	TANFIELD_DIRECTION_ENERGY_INSTANCE( 3 )
	TANFIELD_DIRECTION_ENERGY_INSTANCE( 6 )
	TANFIELD_DIRECTION_ENERGY_INSTANCE( 12 )
	TANFIELD_DIRECTION_ENERGY_INSTANCE( 24 )
	TANFIELD_DIRECTION_ENERGY_INSTANCE( 32 )
#undef TANFIELD_DIRECTION_ENERGY_INSTANCE
}
