#pragma once

#include <algorithm>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"

namespace Tolvane
{
	/// Area-weighted vertex normals: each triangle adds ( p_b - p_a ) x ( p_c - p_a ), twice its area times its
	/// unit normal, to its three corners, in triangle order. Unnormalised; a triangle with a repeated corner adds
	/// nothing. Every index must be below positions.size().
	/// @param add called as add( vertex , n ) for each corner of each triangle, in that order.
	template< typename Add >
	inline void AddAreaWeightedNormals( const PointRows &positions , const TriangleRows &triangles , Add add )
	{
		for( const TriangleIndex &t : triangles )
		{
			const Point< double , 3 > n = cross( positions[ t[1] ] - positions[ t[0] ] , positions[ t[2] ] - positions[ t[0] ] );
			add( t[0] , n ) , add( t[1] , n ) , add( t[2] , n );
		}
	}

	/// AddAreaWeightedNormals summed from zero: V normals.
	inline std::vector< Point< double , 3 > > AreaWeightedNormals( const PointRows &positions , const TriangleRows &triangles )
	{
		std::vector< Point< double , 3 > > normals( positions.size() , Point< double , 3 >() );
		AddAreaWeightedNormals( positions , triangles , [&]( uint32_t v , const Point< double , 3 > &n ){ normals[v] += n; } );
		return normals;
	}

	/// The same written as V rows of three doubles at rows (row-major, packed), with the same sums.
	inline void AreaWeightedNormals( const PointRows &positions , const TriangleRows &triangles , double *rows )
	{
		std::fill( rows , rows + 3*positions.size() , 0. );
		AddAreaWeightedNormals( positions , triangles , [&]( uint32_t v , const Point< double , 3 > &n ){ for( unsigned int d=0 ; d<3 ; d++ ) rows[ 3*size_t( v ) + d ] += n[d]; } );
	}
}
