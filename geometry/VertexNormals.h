#pragma once

#include <vector>

#include "geometry/Algebra.h"

namespace Tolvane
{
	/// Area-weighted vertex normals: each triangle adds ( p_b - p_a ) x ( p_c - p_a ), twice its area times its
	/// unit normal, to its three corners, in triangle order. Unnormalised; a triangle with a repeated corner adds
	/// nothing. Every index must be below positions.size().
	inline std::vector< Point< double , 3 > > AreaWeightedNormals( const std::vector< Point< double , 3 > > &positions , const std::vector< TriangleIndex > &triangles )
	{
		std::vector< Point< double , 3 > > normals( positions.size() , Point< double , 3 >() );
		for( const TriangleIndex &t : triangles )
		{
			const Point< double , 3 > n = cross( positions[ t[1] ] - positions[ t[0] ] , positions[ t[2] ] - positions[ t[0] ] );
			normals[ t[0] ] += n , normals[ t[1] ] += n , normals[ t[2] ] += n;
		}
		return normals;
	}
}
