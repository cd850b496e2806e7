#pragma once

// Meshes and conversions shared by the smoothest-field and singularity tests.

#include <cmath>
#include <cstdint>

#include "mesh_fixtures.h"
#include "tanfield/Mesh.h"

namespace TestSupport
{
	/// Torus of radii R and r around the z axis: n x m vertices, 2nm counter-clockwise triangles, exact outward normals.
	inline MeshData Torus( unsigned int n , unsigned int m , double R=1. , double r=0.4 )
	{
		MeshData mesh;
		for( unsigned int i=0 ; i<n ; i++ ) for( unsigned int j=0 ; j<m ; j++ )
		{
			const double u = 2.*M_PI*i/n , v = 2.*M_PI*j/m;
			mesh.vertices.push_back( Vec3( ( R + r*std::cos( v ) )*std::cos( u ) , ( R + r*std::cos( v ) )*std::sin( u ) , r*std::sin( v ) ) );
			// This has length 1 without normalising and does not depend on R or r: the squares sum
			// to cos²v + sin²v.
			mesh.normals.push_back( Vec3( std::cos( v )*std::cos( u ) , std::cos( v )*std::sin( u ) , std::sin( v ) ) );
		}
		// Both indices wrap, so the last strip joins the first and no boundary remains. With n=4
		// and m=3, index( 3 , 3 ) is 9 and index( 4 , 3 ) is 0.
		auto index = [n,m]( unsigned int i , unsigned int j ){ return static_cast< uint32_t >( ( i%n )*m + j%m ); };
		for( unsigned int i=0 ; i<n ; i++ ) for( unsigned int j=0 ; j<m ; j++ )
		{
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( i , j ) , index( i+1 , j ) , index( i+1 , j+1 ) ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( i , j ) , index( i+1 , j+1 ) , index( i , j+1 ) ) );
		}
		return mesh;
	}

	/// Open cylinder of radius r around the z axis, height 2: `segments` vertices per circle, rings + 1 circles,
	/// counter-clockwise triangles seen from outside, exact radial normals. Circle j holds vertices j segments ...
	inline MeshData Cylinder( unsigned int segments , unsigned int rings , double r=1. )
	{
		MeshData mesh;
		for( unsigned int j=0 ; j<=rings ; j++ ) for( unsigned int i=0 ; i<segments ; i++ )
		{
			const double angle = 2. * M_PI * i / segments;
			mesh.vertices.push_back( Vec3( r * std::cos( angle ) , r * std::sin( angle ) , -1. + 2. * j / rings ) );
			mesh.normals.push_back( Vec3( std::cos( angle ) , std::sin( angle ) , 0. ) );
		}
		auto index = [&]( unsigned int j , unsigned int i ){ return static_cast< uint32_t >( j*segments + i%segments ); };
		for( unsigned int j=0 ; j<rings ; j++ ) for( unsigned int i=0 ; i<segments ; i++ )
		{
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( j , i ) , index( j , i+1 ) , index( j+1 , i+1 ) ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( index( j , i ) , index( j+1 , i+1 ) , index( j+1 , i ) ) );
		}
		return mesh;
	}

	/// The mesh with a sliver flap on boundary edge ( a , b ): a new vertex at height h outside the edge's midpoint,
	/// in one triangle. Its area is about h |ab| / 2, its energy about |ab| / h: the largest eigenvalue bound of a
	/// row grows as 1 / h^2, while the smallest eigenvalue hardly moves.
	inline MeshData WithSliverFlap( MeshData mesh , uint32_t a , uint32_t b , double h )
	{
		const Vec3 edge = mesh.vertices[b] - mesh.vertices[a] , normal = Tolvane::normalised( mesh.normals[a] + mesh.normals[b] );
		const Vec3 outward = Tolvane::normalised( Tolvane::cross( edge , normal ) );
		mesh.vertices.push_back( ( mesh.vertices[a] + mesh.vertices[b] ) * 0.5 + outward * h );
		mesh.normals.push_back( normal );
		mesh.triangles.push_back( Tolvane::TriangleIndex( b , a , static_cast< uint32_t >( mesh.size()-1 ) ) );
		return mesh;
	}

	/// Two separate icospheres: the unit one (vertices 0 .. V-1) and one of radius 2 about ( 10 , 0 , 0 ) (V .. 2V-1).
	inline MeshData ApartSpheres( unsigned int level )
	{
		const MeshData small = Icosphere( level );
		MeshData both = small;
		const uint32_t V = static_cast< uint32_t >( small.size() );
		for( size_t i=0 ; i<V ; i++ ) both.vertices.push_back( small.vertices[i] * 2. + Vec3( 10 , 0 , 0 ) ) , both.normals.push_back( small.normals[i] );
		for( const Tolvane::TriangleIndex &t : small.triangles ) both.triangles.push_back( Tolvane::TriangleIndex( t[0]+V , t[1]+V , t[2]+V ) );
		return both;
	}

	/// Six vertices in the plane z = 0 (normals given): two triangles of sides 1e-60 by 1e-100 (areas near 1e-160,
	/// their squares near the bottom of the doubles), one with a vertex at x = -6.9e274 (its area overflows), one
	/// with a repeated vertex and one with a vertex at denormal coordinates (no area).
	inline MeshData OutOfRangeMesh( void )
	{
		MeshData mesh;
		mesh.vertices = { Vec3( 0 , 0 , 0 ) , Vec3( 1e-60 , 0 , 0 ) , Vec3( 0 , 1e-100 , 0 ) , Vec3( 1e-60 , 1e-100 , 0 ) , Vec3( -6.9e274 , 0 , 0 ) , Vec3( 4.9e-324 , 2.2e-310 , 0 ) };
		mesh.normals.assign( 6 , Vec3( 0 , 0 , 1 ) );
		mesh.triangles = { Tolvane::TriangleIndex( 0 , 1 , 2 ) , Tolvane::TriangleIndex( 1 , 3 , 2 ) , Tolvane::TriangleIndex( 4 , 0 , 2 ) , Tolvane::TriangleIndex( 5 , 5 , 0 ) , Tolvane::TriangleIndex( 0 , 5 , 1 ) };
		return mesh;
	}

	inline tanfield::Mesh ToPublicMesh( const MeshData &data )
	{
		tanfield::Mesh mesh;
		// The arrays must have their full size before the loops, which assign entries and never
		// grow them.
		mesh.vertices.resize( data.size() , 3 );
		mesh.normals.resize( data.size() , 3 );
		mesh.triangles.resize( data.triangles.size() , 3 );
		for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = data.vertices[i][k] , mesh.normals( i , k ) = data.normals[i][k];
		for( size_t t=0 ; t<data.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = data.triangles[t][k];
		return mesh;
	}

	inline tanfield::VectorArray ToRows( const std::vector< Vec3 > &field )
	{
		tanfield::VectorArray rows( field.size() , 3 );
		for( size_t i=0 ; i<field.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) rows( i , k ) = field[i][k];
		return rows;
	}
}
