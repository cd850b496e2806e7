#include "vectorfield/Singularities.h"

#include <cmath>
#include <limits>

#include "geometry/PhongTransport.h"
#include "util/ThreadPool.h"

namespace Tolvane
{
	namespace
	{
		typedef Point< double , 3 > Vector;

		// Below this fraction of the longest vector a vector counts as zero: solves leave rounding-sized vectors where
		// the field should vanish, and their direction means nothing.
		const double ZeroFraction = 1e-12;

		/// Signed angle from u to v about the unit axis n (both orthogonal to n), in [ -pi , pi ].
		double Angle( const Vector &u , const Vector &v , const Vector &n )
		{
			return std::atan2( dot( n , cross( u , v ) ) , dot( u , v ) );
		}

		/// R( n_p -> n_q ) u.
		Vector Transport( const Vector &np , const Vector &nq , const Vector &u )
		{
			using namespace PhongTransportKernels;
			return Mul( Pair( np , Target( nq ) ).rotation() , u );
		}
	}

	std::vector< double > Singularities( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field )
	{
		const size_t V = field.size();
		std::vector< Vector > tangent( V );
		double longest = 0;
		for( size_t i=0 ; i<V ; i++ )
		{
			const Vector &n = mesh.normals[i];
			tangent[i] = field[i] - n * dot( n , field[i] );
			const double length = norm( tangent[i] );
			if( std::isfinite( length ) && length>longest ) longest = length;
		}
		const double zero = ZeroFraction * longest;
		const double twoPi = 2. * M_PI;

		std::vector< double > indices( mesh.triangles.size() );
		ThreadPool::ParallelFor( 0 , mesh.triangles.size() , [&]( size_t t )
		{
			const TriangleIndex &tri = mesh.triangles[t];
			Vector v[3] , n[3];
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				v[k] = tangent[ tri[k] ] , n[k] = mesh.normals[ tri[k] ];
				const double length = norm( v[k] );
				if( !std::isfinite( length ) || length<=zero || longest==0 ){ indices[t] = std::numeric_limits< double >::quiet_NaN() ; return; }
			}
			// The field's turning along the three edges, each measured in the tangent plane of the edge's end.
			double turning = 0;
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const unsigned int q = ( k+1 ) % 3;
				turning += Angle( Transport( n[k] , n[q] , v[k] ) , v[q] , n[q] );
			}
			// The holonomy of the transport around the triangle, a rotation about n_0, read off v_0.
			const Vector around = Transport( n[2] , n[0] , Transport( n[1] , n[2] , Transport( n[0] , n[1] , v[0] ) ) );
			const double holonomy = Angle( v[0] , around , n[0] );
			const double index = std::round( ( turning + holonomy ) / twoPi );
			// + 0. turns a rounded -0 into 0.
			indices[t] = std::isfinite( index ) ? index + 0. : std::numeric_limits< double >::quiet_NaN();
		} );
		return indices;
	}
}
