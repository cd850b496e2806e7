#pragma once

#include <array>

#include "geometry/Algebra.h"

// Carrying vertex vectors into a triangle along the Phong normal field, and the exact derivatives
// of the carried field. Everything is fixed-size stack arithmetic: these run at every quadrature
// point of every triangle, for each of the nine basis fields of an element.
// Nothing is validated: zero or opposite directions give non-finite results.
namespace Tolvane
{
	/// Unrolled 3 x 3 arithmetic behind the transport kernels. Every entry is formed with exactly the
	/// operations, in exactly the order, of the Matrix / Point operators of Algebra.h (products summed from 0
	/// in index order, column-major entry ( c , r ) at 3c + r), so results are bit-identical to the
	/// step-by-step formulas; it only avoids the generic loops and the virtual-table stores of Matrix temporaries.
	namespace PhongTransportKernels
	{
		typedef Point< double , 3 > P3;
		struct M3 { double m[9]; double operator()( int c , int r ) const { return m[3*c+r]; } };

		/// A B
		inline M3 Mul( const M3 &A , const M3 &B )
		{
			M3 P;
			for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) P.m[3*c+r] = ( ( 0. + A( 0 , r ) * B( c , 0 ) ) + A( 1 , r ) * B( c , 1 ) ) + A( 2 , r ) * B( c , 2 );
			return P;
		}
		/// A p
		inline P3 Mul( const M3 &A , const P3 &p )
		{
			P3 q;
			for( int r=0 ; r<3 ; r++ ) q[r] = ( ( 0. + A( 0 , r ) * p[0] ) + A( 1 , r ) * p[1] ) + A( 2 , r ) * p[2];
			return q;
		}
		/// u v^T - v u^T: entry ( c , r ) = u_r v_c - v_r u_c
		inline M3 Wedge( const P3 &u , const P3 &v )
		{
			M3 W;
			for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) W.m[3*c+r] = u[r] * v[c] - v[r] * u[c];
			return W;
		}
		inline Matrix< double , 3 , 3 > ToMatrix( const M3 &A ){ Matrix< double , 3 , 3 > M ; for( int i=0 ; i<9 ; i++ ) M.coords[i] = A.m[i] ; return M; }

		/// The target side of R( a -> b ): b^ = b ( 1/|b| ) and J = d b^ / d b = ( I - b^ b^T ) ( 1/|b| ).
		struct Target
		{
			P3 bh;
			M3 J;
			explicit Target( const P3 &b )
			{
				const double inv = 1. / norm( b );
				bh = b * inv;
				for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) J.m[3*c+r] = ( ( c==r ? 1. : 0. ) - bh[r] * bh[c] ) * inv;
			}
		};

		/// The pair a -> b: a^, K = b^ a^T - a^ b^T, K K, and h = 1 / ( a^.b^ + 1 ).
		struct Pair
		{
			P3 ah;
			M3 K , KK;
			double c1 , h;
			Pair( const P3 &a , const Target &target ) : ah( normalised( a ) )
			{
				K = Wedge( target.bh , ah );
				KK = Mul( K , K );
				c1 = dot( ah , target.bh ) + 1.;
				h = 1. / c1;
			}
			/// ( I + K ) + ( K K ) h
			M3 rotation( void ) const
			{
				M3 R;
				for( int c=0 ; c<3 ; c++ ) for( int r=0 ; r<3 ; r++ ) R.m[3*c+r] = ( ( c==r ? 1. : 0. ) + K( c , r ) ) + KK( c , r ) * h;
				return R;
			}
			/// dR_k = dK + h ( dK K + K dK ) - K K ( dc / c1^2 ), with delta = J e_k, dK = delta a^T - a^ delta^T, dc = delta.a^.
			void derivative( const Target &target , M3 dR[3] ) const
			{
				const double h2 = 1. / ( c1 * c1 );
				for( int k=0 ; k<3 ; k++ )
				{
					const P3 delta( target.J( k , 0 ) , target.J( k , 1 ) , target.J( k , 2 ) );
					const M3 dK = Wedge( delta , ah );
					const double dc = dot( delta , ah );
					const M3 A = Mul( dK , K ) , B = Mul( K , dK );
					const double s = dc * h2;
					for( int i=0 ; i<9 ; i++ ) dR[k].m[i] = ( dK.m[i] + ( A.m[i] + B.m[i] ) * h ) - KK.m[i] * s;
				}
			}
		};
	}

	/// Minimal rotation R( a -> b ) = I + K + K K / ( 1 + a^.b^ ), K = b^ a^T - a^ b^T, taking a^ = a/|a| to b^ = b/|b|.
	/// a, b: non-zero 3-vectors, not necessarily unit. Returns the 3 x 3 rotation about a^ x b^;
	/// the identity when a^ = b^, non-finite when a^ = -b^.
	inline Matrix< double , 3 , 3 > rotation( const Point< double , 3 > &a , const Point< double , 3 > &b )
	{
		using namespace PhongTransportKernels;
		return ToMatrix( Pair( a , Target( b ) ).rotation() );
	}

	/// Exact derivatives of R( a -> n ) with respect to the components of the unnormalised n.
	/// Returns { dR/dn_x , dR/dn_y , dR/dn_z }, each 3 x 3; a is held fixed.
	inline std::array< Matrix< double , 3 , 3 > , 3 > rotationDerivative( const Point< double , 3 > &a , const Point< double , 3 > &n )
	{
		using namespace PhongTransportKernels;
		const Target target( n );
		M3 dR[3];
		Pair( a , target ).derivative( target , dR );
		return {{ ToMatrix( dR[0] ) , ToMatrix( dR[1] ) , ToMatrix( dR[2] ) }};
	}

	/// Partial derivatives at reference point ( s , t ) of the transported field
	///   V = sum_k phi_k R( n_k -> n~ ) v_k , phi = ( 1-s-t , s , t ) , n~ = sum_k phi_k n_k.
	/// normals: the three unit corner normals; vectors: the three corner vectors, in corner order.
	/// Returns { D_s V , D_t V }: the exact derivative, not a finite difference.
	inline std::array< Point< double , 3 > , 2 > fieldDerivative( const std::array< Point< double , 3 > , 3 > &normals , const std::array< Point< double , 3 > , 3 > &vectors , double s , double t )
	{
		using namespace PhongTransportKernels;
		const double phi[] = { 1. - s - t , s , t };
		const P3 n = phi[0] * normals[0] + phi[1] * normals[1] + phi[2] * normals[2];
		const P3 dn_s = normals[1] - normals[0] , dn_t = normals[2] - normals[0];
		// n~ and d n~^ / d n~ are shared by the three corners.
		const Target target( n );

		P3 F[3] , G_s[3] , G_t[3];
		for( int k=0 ; k<3 ; k++ )
		{
			const Pair pair( normals[k] , target );
			F[k] = Mul( pair.rotation() , vectors[k] );
			M3 dR[3];
			pair.derivative( target , dR );
			// Column m of W is d( R_k v_k ) / d n~_m; the chain rule then follows n~ along s and t.
			M3 W;
			for( int m=0 ; m<3 ; m++ )
			{
				const P3 column = Mul( dR[m] , vectors[k] );
				for( int r=0 ; r<3 ; r++ ) W.m[3*m+r] = column[r];
			}
			G_s[k] = Mul( W , dn_s );
			G_t[k] = Mul( W , dn_t );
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
		using namespace PhongTransportKernels;
		const P3 n = ( 1. - s - t ) * faceBlock[1] + s * faceBlock[2] + t * faceBlock[3];
		const M3 Rf = Pair( faceBlock[0] , Target( n ) ).rotation();
		return {{ Mul( Rf , faceBlock[4] ) , Mul( Rf , faceBlock[5] ) }};
	}
}
