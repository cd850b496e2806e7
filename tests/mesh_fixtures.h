#pragma once

// Small triangle meshes built in code, with exact unit normals oriented like the triangle winding.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"

namespace TestSupport
{
	typedef Tolvane::Point< double , 3 > Vec3;

	/// Arrays owned by the test; view() is the mesh the library works on.
	struct MeshData
	{
		std::vector< Vec3 > vertices , normals;
		std::vector< Tolvane::TriangleIndex > triangles;

		Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > view( void ) const { return Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 >( vertices , triangles , normals ); }
		size_t size( void ) const { return vertices.size(); }
	};

	/// ( n+1 )^2 vertices on [ 0 , scale ]^2 in the plane z = 0, normals ( 0 , 0 , 1 ), 2n^2 counter-clockwise triangles.
	/// jitter > 0 moves interior vertices by up to jitter * scale / n in x and y (seeded), making the triangles irregular.
	inline MeshData FlatGrid( unsigned int n , double scale=1. , double jitter=0. )
	{
		MeshData mesh;
		std::mt19937 generator{ 0 };
		std::uniform_real_distribution< double > offset( -1. , 1. );
		for( unsigned int j=0 ; j<=n ; j++ ) for( unsigned int i=0 ; i<=n ; i++ )
		{
			double x = double( i ) / n , y = double( j ) / n;
			if( jitter>0 && i>0 && i<n && j>0 && j<n ) x += offset( generator ) * jitter / n , y += offset( generator ) * jitter / n;
			mesh.vertices.push_back( Vec3( x*scale , y*scale , 0. ) );
			mesh.normals.push_back( Vec3( 0. , 0. , 1. ) );
		}
		auto index = [n]( unsigned int i , unsigned int j ){ return static_cast< uint32_t >( j*( n+1 ) + i ); };
		for( unsigned int j=0 ; j<n ; j++ ) for( unsigned int i=0 ; i<n ; i++ )
		{
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( i , j ) , index( i+1 , j ) , index( i+1 , j+1 ) ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( i , j ) , index( i+1 , j+1 ) , index( i , j+1 ) ) );
		}
		return mesh;
	}

	/// Height field z = 0.3 ( x^2 - y^2 ) + 0.2 x y over [ -1 , 1 ]^2 on an n x n grid, with the surface's exact unit normals.
	inline MeshData CurvedPatch( unsigned int n )
	{
		MeshData mesh = FlatGrid( n );
		for( size_t a=0 ; a<mesh.vertices.size() ; a++ )
		{
			const double x = 2.*mesh.vertices[a][0] - 1. , y = 2.*mesh.vertices[a][1] - 1.;
			mesh.vertices[a] = Vec3( x , y , 0.3*( x*x - y*y ) + 0.2*x*y );
			mesh.normals[a] = Tolvane::normalised( Vec3( -( 0.6*x + 0.2*y ) , -( -0.6*y + 0.2*x ) , 1. ) );
		}
		return mesh;
	}

	/// Unit icosphere: the icosahedron split `level` times, outward counter-clockwise triangles, normals = positions.
	inline MeshData Icosphere( unsigned int level )
	{
		MeshData mesh;
		const double p = ( 1. + std::sqrt( 5. ) ) / 2.;
		const double corners[12][3] = { {-1,p,0} , {1,p,0} , {-1,-p,0} , {1,-p,0} , {0,-1,p} , {0,1,p} , {0,-1,-p} , {0,1,-p} , {p,0,-1} , {p,0,1} , {-p,0,-1} , {-p,0,1} };
		for( const auto &c : corners ) mesh.vertices.push_back( Tolvane::normalised( Vec3( c[0] , c[1] , c[2] ) ) );
		const uint32_t faces[20][3] =
		{
			{0,11,5} , {0,5,1} , {0,1,7} , {0,7,10} , {0,10,11} , {1,5,9} , {5,11,4} , {11,10,2} , {10,7,6} , {7,1,8} ,
			{3,9,4} , {3,4,2} , {3,2,6} , {3,6,8} , {3,8,9} , {4,9,5} , {2,4,11} , {6,2,10} , {8,6,7} , {9,8,1}
		};
		for( const auto &f : faces ) mesh.triangles.push_back( Tolvane::TriangleIndex( f[0] , f[1] , f[2] ) );
		for( unsigned int l=0 ; l<level ; l++ )
		{
			std::map< std::pair< uint32_t , uint32_t > , uint32_t > midpoints;
			auto midpoint = [&]( uint32_t a , uint32_t b )
			{
				const std::pair< uint32_t , uint32_t > key( std::min( a , b ) , std::max( a , b ) );
				auto it = midpoints.find( key );
				if( it!=midpoints.end() ) return it->second;
				mesh.vertices.push_back( Tolvane::normalised( mesh.vertices[a] + mesh.vertices[b] ) );
				return midpoints[key] = static_cast< uint32_t >( mesh.vertices.size()-1 );
			};
			std::vector< Tolvane::TriangleIndex > refined;
			for( const Tolvane::TriangleIndex &t : mesh.triangles )
			{
				const uint32_t a = midpoint( t[0] , t[1] ) , b = midpoint( t[1] , t[2] ) , c = midpoint( t[2] , t[0] );
				refined.push_back( Tolvane::TriangleIndex( t[0] , a , c ) );
				refined.push_back( Tolvane::TriangleIndex( t[1] , b , a ) );
				refined.push_back( Tolvane::TriangleIndex( t[2] , c , b ) );
				refined.push_back( Tolvane::TriangleIndex( a , b , c ) );
			}
			mesh.triangles = refined;
		}
		mesh.normals = mesh.vertices;
		return mesh;
	}

	/// Flat annulus in z = 0 between radii inner and outer: rings+1 circles of `segments` evenly spaced vertices
	/// (ring j at radius inner + ( outer - inner ) j / rings, vertex i at angle 2 pi i / segments), counter-clockwise
	/// triangles, normals ( 0 , 0 , 1 ). inner = 0 gives a disc: one centre vertex (index 0) instead of ring 0.
	inline MeshData Annulus( double inner , double outer , unsigned int rings , unsigned int segments )
	{
		MeshData mesh;
		const bool disc = inner==0;
		if( disc ) mesh.vertices.push_back( Vec3( 0. , 0. , 0. ) );
		const unsigned int first = disc ? 1 : 0;
		for( unsigned int j=first ; j<=rings ; j++ ) for( unsigned int i=0 ; i<segments ; i++ )
		{
			const double r = inner + ( outer - inner ) * j / rings , angle = 2. * M_PI * i / segments;
			mesh.vertices.push_back( Vec3( r * std::cos( angle ) , r * std::sin( angle ) , 0. ) );
		}
		mesh.normals.assign( mesh.vertices.size() , Vec3( 0. , 0. , 1. ) );
		auto index = [&]( unsigned int j , unsigned int i ){ return static_cast< uint32_t >( ( disc ? 1 : 0 ) + ( j-first )*segments + i%segments ); };
		if( disc ) for( unsigned int i=0 ; i<segments ; i++ ) mesh.triangles.push_back( Tolvane::TriangleIndex( 0 , index( 1 , i ) , index( 1 , i+1 ) ) );
		for( unsigned int j=first ; j<rings ; j++ ) for( unsigned int i=0 ; i<segments ; i++ )
		{
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( j , i ) , index( j+1 , i ) , index( j+1 , i+1 ) ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( j , i ) , index( j+1 , i+1 ) , index( j , i+1 ) ) );
		}
		return mesh;
	}

	/// A spherical cap fanned around its pole: `rim` triangles share vertex 0, so no two of them may be
	/// scattered together (more than the 64 colours the assembly runs in parallel). Normals = positions.
	inline MeshData PoleFan( unsigned int rim )
	{
		MeshData mesh;
		mesh.vertices.push_back( Vec3( 0. , 0. , 1. ) );
		for( unsigned int i=0 ; i<rim ; i++ )
		{
			const double phi = 6.283185307179586 * i / rim , theta = 0.4 + 0.1 * std::sin( 3. * phi );
			mesh.vertices.push_back( Vec3( std::sin( theta ) * std::cos( phi ) , std::sin( theta ) * std::sin( phi ) , std::cos( theta ) ) );
		}
		for( unsigned int i=0 ; i<rim ; i++ ) mesh.triangles.push_back( Tolvane::TriangleIndex( 0 , 1+i , 1+( i+1 )%rim ) );
		mesh.normals = mesh.vertices;
		return mesh;
	}

	/// The field as 3V doubles, vertex a at 3a .. 3a+2.
	inline Eigen::VectorXd Flatten( const std::vector< Vec3 > &field )
	{
		Eigen::VectorXd v( 3*field.size() );
		for( size_t a=0 ; a<field.size() ; a++ ) for( unsigned int c=0 ; c<3 ; c++ ) v[3*a+c] = field[a][c];
		return v;
	}

	/// Row-major 3 x 3 rotation from a seeded random unit quaternion.
	inline std::array< std::array< double , 3 > , 3 > RandomRotation( std::mt19937 &generator )
	{
		std::normal_distribution< double > gauss;
		double q[4];
		double n2 = 0;
		for( double &c : q ) c = gauss( generator ) , n2 += c*c;
		for( double &c : q ) c /= std::sqrt( n2 );
		const double w = q[0] , x = q[1] , y = q[2] , z = q[3];
		return {{ {{ 1-2*(y*y+z*z) , 2*(x*y-w*z) , 2*(x*z+w*y) }} , {{ 2*(x*y+w*z) , 1-2*(x*x+z*z) , 2*(y*z-w*x) }} , {{ 2*(x*z-w*y) , 2*(y*z+w*x) , 1-2*(x*x+y*y) }} }};
	}

	inline Vec3 Apply( const std::array< std::array< double , 3 > , 3 > &R , const Vec3 &p )
	{
		return Vec3( R[0][0]*p[0] + R[0][1]*p[1] + R[0][2]*p[2] , R[1][0]*p[0] + R[1][1]*p[1] + R[1][2]*p[2] , R[2][0]*p[0] + R[2][1]*p[1] + R[2][2]*p[2] );
	}
}
