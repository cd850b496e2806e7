#include "vectorfield/Energy.h"

#include <array>
#include <vector>

#include "geometry/PhongTransport.h"
#include "geometry/Quadrature.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"

namespace Tolvane
{
	namespace
	{
		typedef Point< double , 3 > Vector;
		typedef Matrix< double , 9 , 9 > ElementType;

		/// Per-triangle data read once before the quadrature loop.
		struct TriangleBlock
		{
			std::array< Vector , 3 > normals;		// n0 , n1 , n2
			std::array< Vector , 6 > faceBlock;		// N , n0 , n1 , n2 , e1 , e2
			double g[2][2];							// flat metric g( a , b ) = e_{a+1} . e_{b+1}
			double G[2][2];							// sd g^{-1}
			double sd;								// sqrt( det g )

			TriangleBlock( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t )
			{
				normals = mesh.cornerNormals( t );
				const std::array< Vector , 3 > p = mesh.cornerPositions( t );
				faceBlock = {{ mesh.faceNormal( t ) , normals[0] , normals[1] , normals[2] , p[1] - p[0] , p[2] - p[0] }};
				const Matrix< double , 2 , 2 > metric = mesh.metric( t );
				for( unsigned int a=0 ; a<2 ; a++ ) for( unsigned int b=0 ; b<2 ; b++ ) g[a][b] = metric( a , b );
				sd = mesh.areaElement( t );
				G[0][0] = g[1][1] / sd;
				G[1][1] = g[0][0] / sd;
				G[0][1] = -g[0][1] / sd;
				G[1][0] = -g[1][0] / sd;
			}
		};

		/// ( D_s V_l , D_t V_l ) of the nine basis fields at ( s , t ), and the blended normal n~ there.
		/// Basis field l = 3k + c has the unit vector of axis c at corner k and zero elsewhere, so its
		/// transported field is phi_k R_k e_c: all three axes of a corner share R_k = R( n_k -> n~ ) and its
		/// derivative, which are computed once per corner here (and n~'s normalisation once for the three
		/// corners), with the same operations as rotation and rotationDerivative. Term for term this is
		/// fieldDerivative applied to each basis field (the zero corners contribute exact zeros there).
		inline void BasisDerivatives( const std::array< Vector , 3 > &n , double s , double t , Vector dV[9][2] , Vector &nTilde )
		{
			using namespace PhongTransportKernels;
			const double phi[] = { 1. - s - t , s , t };
			nTilde = phi[0] * n[0] + phi[1] * n[1] + phi[2] * n[2];
			const Vector dn_s = n[1] - n[0] , dn_t = n[2] - n[0];
			const Target target( nTilde );

			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const Pair pair( n[k] , target );
				const M3 R = pair.rotation();
				M3 dR[3];
				pair.derivative( target , dR );
				for( unsigned int c=0 ; c<3 ; c++ )
				{
					// F = R_k e_c; G_j = ( d( R_k e_c ) / d n~ ) d n~ / dj, by the chain rule
					Vector F , G_s , G_t;
					for( unsigned int r=0 ; r<3 ; r++ )
					{
						F[r] = R( c , r );
						G_s[r] = ( ( 0. + dR[0]( c , r ) * dn_s[0] ) + dR[1]( c , r ) * dn_s[1] ) + dR[2]( c , r ) * dn_s[2];
						G_t[r] = ( ( 0. + dR[0]( c , r ) * dn_t[0] ) + dR[1]( c , r ) * dn_t[1] ) + dR[2]( c , r ) * dn_t[2];
					}
					// Weight derivatives: d phi_0 = -1 along s and t, d phi_1 / ds = 1, d phi_2 / dt = 1.
					Vector *d = dV[3*k+c];
					switch( k )
					{
						case 0: d[0] = -F + phi[0] * G_s ; d[1] = -F + phi[0] * G_t ; break;
						case 1: d[0] =  F + phi[1] * G_s ; d[1] =      phi[1] * G_t ; break;
						case 2: d[0] =      phi[2] * G_s ; d[1] =  F + phi[2] * G_t ; break;
					}
				}
			}
		}

		/// Y = G^T X G / sd for a 2 x 2 array X (G symmetric), so that < X , Z >_G / sd = sum_{k,m} Y( k , m ) Z( k , m ).
		inline void Raise( const double G[2][2] , double invSd , const double X[2][2] , double Y[2][2] )
		{
			double XG[2][2];
			for( unsigned int i=0 ; i<2 ; i++ ) for( unsigned int m=0 ; m<2 ; m++ ) XG[i][m] = G[0][m] * X[i][0] + G[1][m] * X[i][1];
			for( unsigned int k=0 ; k<2 ; k++ ) for( unsigned int m=0 ; m<2 ; m++ ) Y[k][m] = ( G[0][k] * XG[0][m] + G[1][k] * XG[1][m] ) * invSd;
		}

		inline double Frobenius( const double X[2][2] , const double Z[2][2] )
		{
			return X[0][0] * Z[0][0] + X[0][1] * Z[0][1] + X[1][0] * Z[1][0] + X[1][1] * Z[1][1];
		}

		/// Integrand B( . , . ; s , t ) of one energy: per-field quantities first, then the 81 pairings.
		template< FieldEnergy Energy >
		inline ElementType Integrand( const TriangleBlock &block , double s , double t )
		{
			Vector dV[9][2] , nTilde;
			BasisDerivatives( block.normals , s , t , dV , nTilde );
			const double invSd = 1. / block.sd;
			const double ( &g )[2][2] = block.g;
			ElementType B;

			if constexpr( Energy==FieldEnergy::Connection )
			{
				// B( l , m ) = sd sum_{j,k} g^{-1}( j , k ) a_{l,j} . a_{m,k}, a the part of the derivative tangent to n^
				const Vector n = normalised( nTilde );
				Vector a[9][2] , raised[9][2];
				for( unsigned int l=0 ; l<9 ; l++ )
				{
					for( unsigned int j=0 ; j<2 ; j++ ) a[l][j] = dV[l][j] - n * dot( n , dV[l][j] );
					raised[l][0] = ( g[1][1] * a[l][0] - g[1][0] * a[l][1] ) * invSd;
					raised[l][1] = ( g[0][0] * a[l][1] - g[0][1] * a[l][0] ) * invSd;
				}
				for( unsigned int l=0 ; l<9 ; l++ ) for( unsigned int m=0 ; m<9 ; m++ )
					B( l , m ) = dot( raised[l][0] , a[m][0] ) + dot( raised[l][1] , a[m][1] );
			}
			else
			{
				// M_l( i , j ) = T_{i+1} . D_j V_l in the rotated edge frame of the Phong tangent plane
				const std::array< Vector , 2 > T = phongFrame( block.faceBlock , s , t );
				double part[9][2][2] , partRaised[9][2][2];	// Hodge: antisymmetric part A; Killing: symmetric part S
				[[maybe_unused]] double div[9][2][2] , divRaised[9][2][2];	// Hodge only: Y, half the divergence times the metric
				for( unsigned int l=0 ; l<9 ; l++ )
				{
					double M[2][2];
					for( unsigned int i=0 ; i<2 ; i++ ) for( unsigned int j=0 ; j<2 ; j++ ) M[i][j] = dot( T[i] , dV[l][j] );
					if constexpr( Energy==FieldEnergy::Hodge )
					{
						for( unsigned int i=0 ; i<2 ; i++ ) for( unsigned int j=0 ; j<2 ; j++ ) part[l][i][j] = ( M[i][j] - M[j][i] ) * 0.5;
						// sd tr( g^{-1} M )
						const double tau = ( g[1][1] * M[0][0] - g[1][0] * M[0][1] - g[0][1] * M[1][0] + g[0][0] * M[1][1] ) / block.sd;
						for( unsigned int i=0 ; i<2 ; i++ ) for( unsigned int j=0 ; j<2 ; j++ ) div[l][i][j] = tau * ( g[i][j] / block.sd ) * 0.5;
						Raise( block.G , invSd , div[l] , divRaised[l] );
					}
					else for( unsigned int i=0 ; i<2 ; i++ ) for( unsigned int j=0 ; j<2 ; j++ ) part[l][i][j] = ( M[i][j] + M[j][i] ) * 0.5;
					Raise( block.G , invSd , part[l] , partRaised[l] );
				}
				for( unsigned int l=0 ; l<9 ; l++ ) for( unsigned int m=0 ; m<9 ; m++ )
				{
					if constexpr( Energy==FieldEnergy::Hodge ) B( l , m ) = Frobenius( partRaised[l] , part[m] ) + Frobenius( divRaised[l] , div[m] );
					else B( l , m ) = Frobenius( partRaised[l] , part[m] );
				}
			}
			return B;
		}

		template< unsigned int N , FieldEnergy Energy >
		inline ElementType Element( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t )
		{
			const TriangleBlock block( mesh , t );
			return TriangleQuadrature< N >::template Integrate< ElementType >( [&]( double s , double tt ){ return Integrand< Energy >( block , s , tt ); } );
		}

		template< unsigned int N , FieldEnergy Energy >
		Eigen::SparseMatrix< double > Assemble( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh )
		{
			const size_t T = mesh.triangles.size();
			const int dim = static_cast< int >( 3 * mesh.vertices.size() );
			std::vector< Eigen::Triplet< double , int > > triplets( 81*T );
			ThreadPool::ParallelFor( 0 , T , [&]( size_t t )
			{
				const ElementType E = Element< N , Energy >( mesh , t );
				const TriangleIndex &tri = mesh.triangles[t];
				int global[9];
				for( unsigned int l=0 ; l<9 ; l++ ) global[l] = static_cast< int >( 3 * tri[l/3] + l%3 );
				Eigen::Triplet< double , int > *slot = &triplets[81*t];
				for( unsigned int l=0 ; l<9 ; l++ ) for( unsigned int m=0 ; m<9 ; m++ )
					slot[9*l+m] = Eigen::Triplet< double , int >( global[l] , global[m] , E( l , m ) );
			} );
			Eigen::SparseMatrix< double > D;
			D.resize( dim , dim );
			D.setFromTriplets( triplets.begin() , triplets.end() );
			return D;
		}
	}

	template< unsigned int N >
	Matrix< double , 9 , 9 > ElementMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , unsigned int energy )
	{
		switch( energy )
		{
			case static_cast< unsigned int >( FieldEnergy::Connection ): return Element< N , FieldEnergy::Connection >( mesh , t );
			case static_cast< unsigned int >( FieldEnergy::Hodge      ): return Element< N , FieldEnergy::Hodge      >( mesh , t );
			case static_cast< unsigned int >( FieldEnergy::Killing    ): return Element< N , FieldEnergy::Killing    >( mesh , t );
			default: ThrowException( __FILE__ , __LINE__ , "Tolvane::ElementMatrix" , "Unrecognized energy type: " , energy );
		}
	}

	template< unsigned int N >
	Eigen::SparseMatrix< double > EnergyMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy )
	{
		switch( energy )
		{
			case static_cast< unsigned int >( FieldEnergy::Connection ): return Assemble< N , FieldEnergy::Connection >( mesh );
			case static_cast< unsigned int >( FieldEnergy::Hodge      ): return Assemble< N , FieldEnergy::Hodge      >( mesh );
			case static_cast< unsigned int >( FieldEnergy::Killing    ): return Assemble< N , FieldEnergy::Killing    >( mesh );
			default: ThrowException( __FILE__ , __LINE__ , "Tolvane::EnergyMatrix" , "Unrecognized energy type: " , energy );
		}
	}

#define TANFIELD_ENERGY_INSTANCE( N ) \
	template Matrix< double , 9 , 9 > ElementMatrix< N >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , size_t , unsigned int ); \
	template Eigen::SparseMatrix< double > EnergyMatrix< N >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , unsigned int );
	TANFIELD_ENERGY_INSTANCE( 1 )
	TANFIELD_ENERGY_INSTANCE( 3 )
	TANFIELD_ENERGY_INSTANCE( 6 )
	TANFIELD_ENERGY_INSTANCE( 12 )
	TANFIELD_ENERGY_INSTANCE( 24 )
	TANFIELD_ENERGY_INSTANCE( 32 )
#undef TANFIELD_ENERGY_INSTANCE
}
