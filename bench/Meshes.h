#pragma once

// Synthetic meshes for the benchmarks: icospheres, tori and noisy irregular spheres with
// per-vertex normals, all deterministic (seeded generators only).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry/Algebra.h"

namespace Tolvane
{
	namespace Bench
	{
		struct Mesh
		{
			std::vector< Point< double , 3 > > positions , normals;
			std::vector< TriangleIndex > triangles;
		};

		inline uint64_t EdgeKey( unsigned int a , unsigned int b ){ return a<b ? ( uint64_t( a )<<32 ) | b : ( uint64_t( b )<<32 ) | a; }

		/// Unit icosphere: the icosahedron, each triangle split into four `level` times, vertices pushed to the sphere.
		/// 10 * 4^level + 2 vertices, 20 * 4^level triangles, outward orientation; normals = positions.
		inline Mesh Icosphere( unsigned int level )
		{
			Mesh mesh;
			const double t = ( 1. + std::sqrt( 5. ) ) / 2.;
			const double v[12][3] = { {-1,t,0} , {1,t,0} , {-1,-t,0} , {1,-t,0} , {0,-1,t} , {0,1,t} , {0,-1,-t} , {0,1,-t} , {t,0,-1} , {t,0,1} , {-t,0,-1} , {-t,0,1} };
			const unsigned int f[20][3] = { {0,11,5} , {0,5,1} , {0,1,7} , {0,7,10} , {0,10,11} , {1,5,9} , {5,11,4} , {11,10,2} , {10,7,6} , {7,1,8} ,
				{3,9,4} , {3,4,2} , {3,2,6} , {3,6,8} , {3,8,9} , {4,9,5} , {2,4,11} , {6,2,10} , {8,6,7} , {9,8,1} };
			for( auto &p : v ) mesh.positions.push_back( normalised( Point< double , 3 >( p[0] , p[1] , p[2] ) ) );
			for( auto &tri : f ){ TriangleIndex ti ; ti[0] = tri[0] , ti[1] = tri[1] , ti[2] = tri[2] ; mesh.triangles.push_back( ti ); }

			for( unsigned int l=0 ; l<level ; l++ )
			{
				std::unordered_map< uint64_t , unsigned int > midpoints;
				midpoints.reserve( mesh.triangles.size()*3/2 );
				std::vector< TriangleIndex > finer;
				finer.reserve( mesh.triangles.size()*4 );
				auto midpoint = [&]( unsigned int a , unsigned int b )
				{
					auto inserted = midpoints.emplace( EdgeKey( a , b ) , static_cast< unsigned int >( mesh.positions.size() ) );
					if( inserted.second ) mesh.positions.push_back( normalised( mesh.positions[a] + mesh.positions[b] ) );
					return inserted.first->second;
				};
				for( const TriangleIndex &tri : mesh.triangles )
				{
					unsigned int a = tri[0] , b = tri[1] , c = tri[2];
					unsigned int ab = midpoint( a , b ) , bc = midpoint( b , c ) , ca = midpoint( c , a );
					const unsigned int sub[4][3] = { {a,ab,ca} , {b,bc,ab} , {c,ca,bc} , {ab,bc,ca} };
					for( auto &s : sub ){ TriangleIndex ti ; ti[0] = s[0] , ti[1] = s[1] , ti[2] = s[2] ; finer.push_back( ti ); }
				}
				mesh.triangles.swap( finer );
			}
			mesh.normals = mesh.positions;
			return mesh;
		}

		/// Torus of radii 1 (tube centre) and 1/3 (tube) with about `vertices` vertices on a regular grid,
		/// each grid quad split into two triangles; analytic unit normals.
		inline Mesh Torus( size_t vertices )
		{
			Mesh mesh;
			const double R = 1. , r = 1./3 , pi = 3.14159265358979323846;
			// Square-ish cells: the long way round is R/r times the short way.
			size_t nu = std::max< size_t >( 3 , static_cast< size_t >( std::lround( std::sqrt( vertices * R / r ) ) ) );
			size_t nv = std::max< size_t >( 3 , static_cast< size_t >( std::lround( double( vertices ) / nu ) ) );
			for( size_t i=0 ; i<nu ; i++ ) for( size_t j=0 ; j<nv ; j++ )
			{
				double u = 2*pi*i/nu , w = 2*pi*j/nv;
				Point< double , 3 > n( std::cos( w )*std::cos( u ) , std::cos( w )*std::sin( u ) , std::sin( w ) );
				mesh.positions.push_back( Point< double , 3 >( R*std::cos( u ) , R*std::sin( u ) , 0. ) + n*r );
				mesh.normals.push_back( n );
			}
			auto index = [&]( size_t i , size_t j ){ return static_cast< unsigned int >( ( i%nu )*nv + ( j%nv ) ); };
			for( size_t i=0 ; i<nu ; i++ ) for( size_t j=0 ; j<nv ; j++ )
			{
				TriangleIndex t1 , t2;
				t1[0] = index( i , j ) , t1[1] = index( i+1 , j ) , t1[2] = index( i+1 , j+1 );
				t2[0] = index( i , j ) , t2[1] = index( i+1 , j+1 ) , t2[2] = index( i , j+1 );
				mesh.triangles.push_back( t1 ) , mesh.triangles.push_back( t2 );
			}
			return mesh;
		}

		/// Area-weighted vertex normals (normalised).
		inline void AreaWeightedNormals( Mesh &mesh )
		{
			mesh.normals.assign( mesh.positions.size() , Point< double , 3 >() );
			for( const TriangleIndex &t : mesh.triangles )
			{
				Point< double , 3 > n = cross( mesh.positions[ t[1] ] - mesh.positions[ t[0] ] , mesh.positions[ t[2] ] - mesh.positions[ t[0] ] );
				for( int k=0 ; k<3 ; k++ ) mesh.normals[ t[k] ] += n;
			}
			for( auto &n : mesh.normals ) n = normalised( n );
		}

		/// An irregular, noisy sphere with the vertex count of Icosphere( level ): about a quarter of the
		/// edges flipped (valences from 4 to about 11), vertices jittered tangentially by up to 0.15 and
		/// radially by up to 0.1 of the mean edge length; area-weighted normals.
		inline Mesh NoisySphere( unsigned int level , unsigned int seed=0 )
		{
			Mesh mesh = Icosphere( level );
			std::mt19937 rng( seed );
			std::uniform_real_distribution< double > unit( -1. , 1. );

			// Random edge flips, each triangle touched at most once so the half-edge map stays valid.
			std::unordered_map< uint64_t , unsigned int > halfEdge;	// directed ( a , b ) -> triangle holding it
			halfEdge.reserve( mesh.triangles.size()*3 );
			std::unordered_set< uint64_t > edges;
			edges.reserve( mesh.triangles.size()*3/2 );
			std::vector< unsigned int > valence( mesh.positions.size() , 0 );
			for( unsigned int t=0 ; t<mesh.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ )
			{
				unsigned int a = mesh.triangles[t][k] , b = mesh.triangles[t][(k+1)%3];
				halfEdge[ ( uint64_t( a )<<32 ) | b ] = t;
				if( edges.insert( EdgeKey( a , b ) ).second ) valence[a]++ , valence[b]++;
			}
			std::vector< uint64_t > candidates( edges.begin() , edges.end() );
			std::sort( candidates.begin() , candidates.end() );
			std::shuffle( candidates.begin() , candidates.end() , rng );
			std::vector< char > touched( mesh.triangles.size() , 0 );
			for( size_t e=0 ; e<candidates.size()/4 ; e++ )
			{
				unsigned int a = static_cast< unsigned int >( candidates[e]>>32 ) , b = static_cast< unsigned int >( candidates[e] & 0xffffffffu );
				auto ab = halfEdge.find( ( uint64_t( a )<<32 ) | b ) , ba = halfEdge.find( ( uint64_t( b )<<32 ) | a );
				if( ab==halfEdge.end() || ba==halfEdge.end() ) continue;
				unsigned int t1 = ab->second , t2 = ba->second;
				if( touched[t1] || touched[t2] || valence[a]<=4 || valence[b]<=4 ) continue;
				// t1 = ( a , b , c ), t2 = ( b , a , d ) up to rotation.
				auto opposite = [&]( unsigned int t , unsigned int x , unsigned int y ){ for( int k=0 ; k<3 ; k++ ) if( mesh.triangles[t][k]!=x && mesh.triangles[t][k]!=y ) return mesh.triangles[t][k] ; return x; };
				unsigned int c = opposite( t1 , a , b ) , d = opposite( t2 , a , b );
				if( c==d || edges.count( EdgeKey( c , d ) ) ) continue;
				edges.erase( EdgeKey( a , b ) ) , edges.insert( EdgeKey( c , d ) );
				valence[a]-- , valence[b]-- , valence[c]++ , valence[d]++;
				mesh.triangles[t1][0] = a , mesh.triangles[t1][1] = d , mesh.triangles[t1][2] = c;
				mesh.triangles[t2][0] = b , mesh.triangles[t2][1] = c , mesh.triangles[t2][2] = d;
				touched[t1] = touched[t2] = 1;
			}

			// Jitter: mean edge length of the icosphere is about 1.1 * sqrt( 4 pi / ( V sqrt( 3 ) / 2 * 2 ) ).
			double h = std::sqrt( 8. * 3.14159265358979323846 / ( std::sqrt( 3. ) * mesh.positions.size() ) );
			for( auto &p : mesh.positions )
			{
				Point< double , 3 > n = normalised( p );
				Point< double , 3 > a = normalised( cross( n , std::fabs( n[0] )<0.9 ? Point< double , 3 >( 1. , 0. , 0. ) : Point< double , 3 >( 0. , 1. , 0. ) ) );
				Point< double , 3 > b = cross( n , a );
				p = n * ( 1. + 0.1*h*unit( rng ) ) + a * ( 0.15*h*unit( rng ) ) + b * ( 0.15*h*unit( rng ) );
			}
			AreaWeightedNormals( mesh );
			return mesh;
		}

		/// A smooth tangent field: ( 1 , 0.5 , 0.25 ) plus a rotation about z, projected onto the plane of unit normal n.
		inline Point< double , 3 > SmoothTangentField( const Point< double , 3 > &p , const Point< double , 3 > &n )
		{
			Point< double , 3 > v = Point< double , 3 >( 1. , 0.5 , 0.25 ) + cross( Point< double , 3 >( 0. , 0. , 1. ) , p ) * 0.5;
			return v - n * dot( v , n );
		}

		/// `count` distinct vertex indices below V, in increasing order, chosen with a seeded generator.
		inline std::vector< unsigned int > SampleVertices( size_t V , size_t count , unsigned int seed=0 )
		{
			std::vector< unsigned int > all( V );
			for( size_t i=0 ; i<V ; i++ ) all[i] = static_cast< unsigned int >( i );
			std::mt19937 rng( seed );
			count = std::min( count , V );
			for( size_t i=0 ; i<count ; i++ ) std::swap( all[i] , all[ i + rng()%( V-i ) ] );
			all.resize( count );
			std::sort( all.begin() , all.end() );
			return all;
		}
	}
}
