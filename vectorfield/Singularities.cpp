#include "vectorfield/Singularities.h"

#include <algorithm>
#include <cmath>
#include <utility>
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

		/// The turning from a carried direction to one of the N directions of v: the angle to the nearest of them,
		/// in [ -pi / N , pi / N ]; the angle itself for N = 1.
		double Turning( const Vector &carried , const Vector &v , const Vector &n , unsigned int symmetry )
		{
			const double angle = Angle( carried , v , n );
			if( symmetry==1 ) return angle;
			const double step = 2. * M_PI / static_cast< double >( symmetry );
			return angle - step * std::round( angle / step );
		}

		/// Turning plus holonomy over 2 pi, to the nearest multiple of 1 / N; -0 turned into 0.
		double Index( double turns , unsigned int symmetry )
		{
			const double N = static_cast< double >( symmetry );
			const double index = symmetry==1 ? std::round( turns / ( 2. * M_PI ) ) : std::round( turns * N / ( 2. * M_PI ) ) / N;
			return std::isfinite( index ) ? index + 0. : std::numeric_limits< double >::quiet_NaN();
		}

		/// The field projected onto the vertices' planes, and the length below which a vector counts as zero.
		struct TangentField
		{
			std::vector< Vector > v;
			double zero = 0 , longest = 0;

			TangentField( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field ) : v( field.size() )
			{
				for( size_t i=0 ; i<v.size() ; i++ )
				{
					const Vector &n = mesh.normals[i];
					v[i] = field[i] - n * dot( n , field[i] );
					const double length = norm( v[i] );
					if( std::isfinite( length ) && length>longest ) longest = length;
				}
				zero = ZeroFraction * longest;
			}
			/// Whether vertex i's vector has a direction.
			bool directed( size_t i ) const
			{
				const double length = norm( v[i] );
				return std::isfinite( length ) && length>zero && longest!=0;
			}
		};
	}

	std::vector< double > Singularities( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field , unsigned int symmetry )
	{
		const TangentField tangentField( mesh , field );
		const std::vector< Vector > &tangent = tangentField.v;

		std::vector< double > indices( mesh.triangles.size() );
		ThreadPool::ParallelFor( 0 , mesh.triangles.size() , [&]( size_t t )
		{
			const TriangleIndex &tri = mesh.triangles[t];
			Vector v[3] , n[3];
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				v[k] = tangent[ tri[k] ] , n[k] = mesh.normals[ tri[k] ];
				if( !tangentField.directed( tri[k] ) ){ indices[t] = std::numeric_limits< double >::quiet_NaN() ; return; }
			}
			// The field's turning along the three edges, each measured in the tangent plane of the edge's end.
			double turning = 0;
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const unsigned int q = ( k+1 ) % 3;
				turning += Turning( Transport( n[k] , n[q] , v[k] ) , v[q] , n[q] , symmetry );
			}
			// The holonomy of the transport around the triangle, a rotation about n_0, read off v_0.
			const Vector around = Transport( n[2] , n[0] , Transport( n[1] , n[2] , Transport( n[0] , n[1] , v[0] ) ) );
			const double holonomy = Angle( v[0] , around , n[0] );
			indices[t] = Index( turning + holonomy , symmetry );
		} );
		return indices;
	}

	std::vector< double > VertexSingularities( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field , unsigned int symmetry )
	{
		const TangentField tangentField( mesh , field );
		const size_t V = field.size() , T = mesh.triangles.size();
		// The triangles of each vertex, with the vertex's corner, in triangle order.
		std::vector< size_t > start( V+1 , 0 );
		for( size_t t=0 ; t<T ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) start[ mesh.triangles[t][k]+1 ]++;
		for( size_t i=0 ; i<V ; i++ ) start[i+1] += start[i];
		std::vector< std::pair< size_t , unsigned int > > corners( start[V] );
		{
			std::vector< size_t > next( start.begin() , start.end()-1 );
			for( size_t t=0 ; t<T ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) corners[ next[ mesh.triangles[t][k] ]++ ] = std::make_pair( t , k );
		}
		std::vector< double > indices( V , std::numeric_limits< double >::quiet_NaN() );
		ThreadPool::ParallelFor( 0 , V , [&]( size_t i )
		{
			// The ring edges a -> b of the counter-clockwise triangles ( i , a , b ); a closed fan has each ring vertex
			// once as a start and once as an end, and one cycle through all of them.
			const size_t first = start[i] , count = start[i+1] - start[i];
			if( count<3 ) return;
			std::vector< std::pair< uint32_t , uint32_t > > edges( count );
			for( size_t c=0 ; c<count ; c++ )
			{
				const TriangleIndex &tri = mesh.triangles[ corners[first+c].first ];
				const unsigned int k = corners[first+c].second;
				edges[c] = std::make_pair( tri[(k+1)%3] , tri[(k+2)%3] );
				if( edges[c].first==i || edges[c].second==i || edges[c].first==edges[c].second ) return;
			}
			std::sort( edges.begin() , edges.end() );
			for( size_t c=1 ; c<count ; c++ ) if( edges[c].first==edges[c-1].first ) return;
			auto successor = [&]( uint32_t a ) -> long
			{
				const auto it = std::lower_bound( edges.begin() , edges.end() , std::make_pair( a , uint32_t( 0 ) ) );
				return it!=edges.end() && it->first==a ? static_cast< long >( it->second ) : -1;
			};
			std::vector< uint32_t > ring;
			ring.reserve( count );
			const uint32_t begin = edges[0].first;
			uint32_t a = begin;
			do
			{
				if( !tangentField.directed( a ) ) return;
				ring.push_back( a );
				const long b = successor( a );
				if( b<0 || ring.size()>count ) return;
				a = static_cast< uint32_t >( b );
			}
			while( a!=begin );
			if( ring.size()!=count ) return;

			double turning = 0;
			Vector around = tangentField.v[ ring[0] ];
			for( size_t c=0 ; c<count ; c++ )
			{
				const uint32_t p = ring[c] , q = ring[ (c+1)%count ];
				turning += Turning( Transport( mesh.normals[p] , mesh.normals[q] , tangentField.v[p] ) , tangentField.v[q] , mesh.normals[q] , symmetry );
				around = Transport( mesh.normals[p] , mesh.normals[q] , around );
			}
			double holonomy = Angle( tangentField.v[ ring[0] ] , around , mesh.normals[ ring[0] ] );
			// The carried vector knows the holonomy only up to whole turns; it equals, up to whole turns, the solid angle
			// the ring's normals enclose around the vertex's own (the spherical triangles ( n_i , n_p , n_q ), by Van
			// Oosterom and Strackee's formula), which tells the turn apart around a sharp vertex, whose normals spread
			// over more than half a turn (a source at a steep cone's apex).
			const Vector &centre = mesh.normals[i];
			double area = 0;
			for( size_t c=0 ; c<count ; c++ )
			{
				const Vector &np = mesh.normals[ ring[c] ] , &nq = mesh.normals[ ring[ (c+1)%count ] ];
				area += 2 * std::atan2( dot( centre , cross( np , nq ) ) , 1 + dot( centre , np ) + dot( np , nq ) + dot( nq , centre ) );
			}
			holonomy += 2 * M_PI * std::round( ( area - holonomy ) / ( 2 * M_PI ) );
			indices[i] = Index( turning + holonomy , symmetry );
		} );
		return indices;
	}
}
