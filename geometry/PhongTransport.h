#pragma once

#include <array>

#include "geometry/Algebra.h"

// Carrying vertex vectors into a triangle along the Phong normal field, and the exact derivatives
// of the carried field. Everything is fixed-size stack arithmetic: these run at every quadrature
// point of every triangle, for each of the nine basis fields of an element.
// Nothing is validated: zero or opposite directions give non-finite results.
namespace Tolvane
{
	/// Minimal rotation R( a -> b ) = I + K + K K / ( 1 + a^.b^ ), K = b^ a^T - a^ b^T, taking a^ = a/|a| to b^ = b/|b|.
	/// a, b: non-zero 3-vectors, not necessarily unit. Returns the 3 x 3 rotation about a^ x b^;
	/// the identity when a^ = b^, non-finite when a^ = -b^.
	inline Matrix< double , 3 , 3 > rotation( const Point< double , 3 > &a , const Point< double , 3 > &b )
	{
		const Point< double , 3 > ah = normalised( a ) , bh = normalised( b );
		const Matrix< double , 3 , 3 > K = outer( bh , ah ) - outer( ah , bh );
		const double h = 1. / ( dot( ah , bh ) + 1. );
		return ( Matrix< double , 3 , 3 >::Identity() + K ) + ( K * K ) * h;
	}

	/// Exact derivatives of R( a -> n ) with respect to the components of the unnormalised n.
	/// Returns { dR/dn_x , dR/dn_y , dR/dn_z }, each 3 x 3; a is held fixed.
	inline std::array< Matrix< double , 3 , 3 > , 3 > rotationDerivative( const Point< double , 3 > &a , const Point< double , 3 > &n )
	{
		const Point< double , 3 > ah = normalised( a ) , bh = normalised( n );
		// d b^ / d n = ( I - b^ b^T ) / |n|
		const Matrix< double , 3 , 3 > J = ( Matrix< double , 3 , 3 >::Identity() - outer( bh , bh ) ) * ( 1. / norm( n ) );

		const Matrix< double , 3 , 3 > K = outer( bh , ah ) - outer( ah , bh );
		const Matrix< double , 3 , 3 > KK = K * K;
		const double c1 = dot( ah , bh ) + 1.;
		const double h = 1. / c1 , h2 = 1. / ( c1 * c1 );

		std::array< Matrix< double , 3 , 3 > , 3 > dR;
		for( unsigned int k=0 ; k<3 ; k++ )
		{
			// delta = J e_k, the derivative of b^ along n_k
			const Point< double , 3 > delta( J( k , 0 ) , J( k , 1 ) , J( k , 2 ) );
			const Matrix< double , 3 , 3 > dK = outer( delta , ah ) - outer( ah , delta );
			const double dc = dot( delta , ah );
			// d( I + K + K K h ) = dK + h ( dK K + K dK ) - K K dc / c1^2
			dR[k] = ( dK + h * ( dK * K + K * dK ) ) - KK * ( dc * h2 );
		}
		return dR;
	}

	/// Partial derivatives at reference point ( s , t ) of the transported field
	///   V = sum_k phi_k R( n_k -> n~ ) v_k , phi = ( 1-s-t , s , t ) , n~ = sum_k phi_k n_k.
	/// normals: the three unit corner normals; vectors: the three corner vectors, in corner order.
	/// Returns { D_s V , D_t V }: the exact derivative, not a finite difference.
	inline std::array< Point< double , 3 > , 2 > fieldDerivative( const std::array< Point< double , 3 > , 3 > &normals , const std::array< Point< double , 3 > , 3 > &vectors , double s , double t )
	{
		const double phi[] = { 1. - s - t , s , t };
		const Point< double , 3 > n = phi[0] * normals[0] + phi[1] * normals[1] + phi[2] * normals[2];
		const Point< double , 3 > dn_s = normals[1] - normals[0] , dn_t = normals[2] - normals[0];

		Point< double , 3 > F[3] , G_s[3] , G_t[3];
		for( unsigned int k=0 ; k<3 ; k++ )
		{
			F[k] = rotation( normals[k] , n ) * vectors[k];
			const std::array< Matrix< double , 3 , 3 > , 3 > dR = rotationDerivative( normals[k] , n );
			// Column m of W is d( R_k v_k ) / d n~_m; the chain rule then follows n~ along s and t.
			Matrix< double , 3 , 3 > W;
			for( unsigned int m=0 ; m<3 ; m++ )
			{
				const Point< double , 3 > column = dR[m] * vectors[k];
				for( unsigned int r=0 ; r<3 ; r++ ) W( m , r ) = column[r];
			}
			G_s[k] = W * dn_s;
			G_t[k] = W * dn_t;
		}

		// d phi_0 = -1 along s and t, d phi_1 / ds = 1, d phi_2 / dt = 1
		std::array< Point< double , 3 > , 2 > D;
		D[0] = ( F[1] - F[0] ) + phi[0] * G_s[0] + phi[1] * G_s[1] + phi[2] * G_s[2];
		D[1] = ( F[2] - F[0] ) + phi[0] * G_t[0] + phi[1] * G_t[1] + phi[2] * G_t[2];
		return D;
	}

	/// Phong tangent frame at reference point ( s , t ): T_i = R( N -> n~ ) e_i, with n~ = ( 1-s-t ) n0 + s n1 + t n2.
	/// faceBlock = { N , n0 , n1 , n2 , e1 , e2 }: face normal e1 x e2, the three corner normals, the two edge vectors.
	/// Returns { T1 , T2 }, orthogonal to n~, with T_i . T_j equal to the flat metric entry g( i-1 , j-1 ).
	/// Non-finite when the corner normals face away from N.
	inline std::array< Point< double , 3 > , 2 > phongFrame( const std::array< Point< double , 3 > , 6 > &faceBlock , double s , double t )
	{
		const Point< double , 3 > n = ( 1. - s - t ) * faceBlock[1] + s * faceBlock[2] + t * faceBlock[3];
		const Matrix< double , 3 , 3 > Rf = rotation( faceBlock[0] , n );
		return {{ Rf * faceBlock[4] , Rf * faceBlock[5] }};
	}
}
