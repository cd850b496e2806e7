#pragma once

#include <cstddef>

#include "geometry/RowView.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	/// IndexOutOfRangeError "Face t has vertex index i, not below the vertex count V" for the first corner, in triangle
	/// and corner order, that is not below vertexCount.
	inline void CheckTriangleIndices( const TriangleRows &triangles , size_t vertexCount , const char *function )
	{
		for( size_t t=0 ; t<triangles.size() ; t++ )
		{
			const TriangleIndex tri = triangles[t];
			for( unsigned int k=0 ; k<3 ; k++ ) if( tri[k]>=vertexCount )
				ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , function , "Face " , t , " has vertex index " , tri[k] , ", not below the vertex count " , vertexCount );
		}
	}
}
