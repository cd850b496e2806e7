#include "geometry/PrincipalCurvatures.h"

#include <array>
#include <cmath>
#include <limits>

#include "geometry/PhongTransport.h"
#include "geometry/Quadrature.h"
#include "util/ThreadPool.h"

namespace Tolvane
{
	namespace
	{
		typedef Point< double , 3 > Vector;
		typedef TriangleQuadrature< 6 > Rule;

		/// One corner's share of a triangle: the weighted tensor in the corner vertex's frame ( M00 , M01 , M11 ) and
		/// the weight it was summed with.
		struct Share { double m00 = 0 , m01 = 0 , m11 = 0 , weight = 0; };

		/// The three corners' shares of triangle t.
		std::array< Share , 3 > TriangleShares( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , const std::array< std::array< Vector , 2 > , 3 > &frames )
		{
			using namespace PhongTransportKernels;
			std::array< Share , 3 > shares;
			const double area = mesh.areaElement( t );
			if( !( area>0 ) || !std::isfinite( area ) ) return shares;
			const std::array< Vector , 3 > p = mesh.cornerPositions( t ) , n = mesh.cornerNormals( t );
			const Vector e1 = p[1] - p[0] , e2 = p[2] - p[0];
			const Vector N = cross( e1 , e2 );
			const Matrix< double , 2 , 2 > g = mesh.metric( t );
			const double det = g( 0 , 0 ) * g( 1 , 1 ) - g( 1 , 0 ) * g( 0 , 1 );
			// g^-1, symmetric
			const double i00 = g( 1 , 1 ) / det , i01 = -g( 0 , 1 ) / det , i11 = g( 0 , 0 ) / det;
			const Vector dn_s = n[1] - n[0] , dn_t = n[2] - n[0];

			for( unsigned int q=0 ; q<Rule::Samples ; q++ )
			{
				const double s = Rule::Points[q][0] , tt = Rule::Points[q][1];
				const double phi[] = { 1. - s - tt , s , tt };
				const Target target( phi[0] * n[0] + phi[1] * n[1] + phi[2] * n[2] );
				// d n^ / d s and d n^ / d t: J = ( I - n^ n^T ) / |n~| applied to d n~.
				const Vector ds = Mul( target.J , dn_s ) , dt = Mul( target.J , dn_t );
				// The Phong frame T_i = R( N -> n~ ) e_i, with N turned over when the normals face the other way (the
				// minimal turn of the triangle's plane into the tangent plane, so T_i stay close to e_i either way).
				const M3 Rf = Pair( dot( N , target.bh )<0 ? -N : N , target ).rotation();
				const std::array< Vector , 2 > T = {{ Mul( Rf , e1 ) , Mul( Rf , e2 ) }};
				const double II00 = dot( T[0] , ds ) , II11 = dot( T[1] , dt ) , II01 = 0.5 * ( dot( T[0] , dt ) + dot( T[1] , ds ) );
				// a_i = sum_k g^-1_ik T_k: B = sum_ij II_ij a_i a_j^T takes T_i . B T_j to II_ij.
				const Vector a0 = i00 * T[0] + i01 * T[1] , a1 = i01 * T[0] + i11 * T[1];
				const double w = Rule::Weights[q] * area;
				for( unsigned int k=0 ; k<3 ; k++ )
				{
					// The tensor carried to the corner's plane, in the corner's frame: F_bi = b_b . R a_i.
					const M3 R = Pair( target.bh , Target( n[k] ) ).rotation();
					const Vector r0 = Mul( R , a0 ) , r1 = Mul( R , a1 );
					const double F00 = dot( frames[k][0] , r0 ) , F01 = dot( frames[k][0] , r1 ) , F10 = dot( frames[k][1] , r0 ) , F11 = dot( frames[k][1] , r1 );
					// ( F II F^T )_bc
					const double m00 = F00 * ( II00 * F00 + II01 * F01 ) + F01 * ( II01 * F00 + II11 * F01 );
					const double m01 = F00 * ( II00 * F10 + II01 * F11 ) + F01 * ( II01 * F10 + II11 * F11 );
					const double m11 = F10 * ( II00 * F10 + II01 * F11 ) + F11 * ( II01 * F10 + II11 * F11 );
					const double wk = w * phi[k];
					if( !std::isfinite( m00 ) || !std::isfinite( m01 ) || !std::isfinite( m11 ) ) continue;
					shares[k].m00 += wk * m00 , shares[k].m01 += wk * m01 , shares[k].m11 += wk * m11 , shares[k].weight += wk;
				}
			}
			return shares;
		}

		/// The eigen-decomposition of the symmetric [ m00 m01 ; m01 m11 ] in the frame ( b1 , b2 ) of normal n.
		VertexCurvature Decompose( double m00 , double m01 , double m11 , const std::array< Vector , 2 > &frame , const Vector &n )
		{
			VertexCurvature c;
			const double mean = 0.5 * ( m00 + m11 ) , radius = std::hypot( 0.5 * ( m00 - m11 ) , m01 );
			c.k1 = mean + radius , c.k2 = mean - radius;
			// The eigenvector of k1 is at angle theta from b1, with tan 2 theta = 2 m01 / ( m00 - m11 ).
			const double theta = 0.5 * std::atan2( 2. * m01 , m00 - m11 );
			const Vector unit = normalised( n );
			c.d1 = std::cos( theta ) * frame[0] + std::sin( theta ) * frame[1];
			// Once more orthogonal to the normal: a frame drawn nearly along the normal keeps a trace of it.
			c.d1 = normalised( c.d1 - unit * dot( unit , c.d1 ) );
			unsigned int largest = 0;
			for( unsigned int d=1 ; d<3 ; d++ ) if( std::abs( c.d1[d] )>std::abs( c.d1[largest] ) ) largest = d;
			if( c.d1[largest]<0 ) c.d1 = -c.d1;
			c.d2 = cross( unit , c.d1 );
			return c;
		}
	}

	std::vector< VertexCurvature > PrincipalCurvatures( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh )
	{
		const size_t V = mesh.normals.size() , T = mesh.triangles.size();
		std::vector< std::array< Vector , 2 > > frames( V );
		ThreadPool::ParallelFor( 0 , V , [&]( size_t a ){ frames[a] = mesh.tangentFrame( a ); } );
		std::vector< std::array< Share , 3 > > shares( T );
		ThreadPool::ParallelFor( 0 , T , [&]( size_t t )
		{
			const TriangleIndex &tri = mesh.triangles[t];
			shares[t] = TriangleShares( mesh , t , {{ frames[ tri[0] ] , frames[ tri[1] ] , frames[ tri[2] ] }} );
		} );

		std::vector< Share > sums( V );
		for( size_t t=0 ; t<T ; t++ ) for( unsigned int k=0 ; k<3 ; k++ )
		{
			Share &sum = sums[ mesh.triangles[t][k] ];
			const Share &share = shares[t][k];
			sum.m00 += share.m00 , sum.m01 += share.m01 , sum.m11 += share.m11 , sum.weight += share.weight;
		}

		const double nan = std::numeric_limits< double >::quiet_NaN();
		std::vector< VertexCurvature > curvatures( V );
		ThreadPool::ParallelFor( 0 , V , [&]( size_t a )
		{
			const Share &sum = sums[a];
			if( !( sum.weight>0 ) ){ curvatures[a] = VertexCurvature{ nan , nan , Vector( nan , nan , nan ) , Vector( nan , nan , nan ) } ; return; }
			curvatures[a] = Decompose( sum.m00 / sum.weight , sum.m01 / sum.weight , sum.m11 / sum.weight , frames[a] , mesh.normals[a] );
		} );
		return curvatures;
	}
}
