#include "geometry/MeshEdges.h"

#include <algorithm>

namespace Tolvane
{
	std::vector< MeshEdge > MeshEdges( const TriangleRows &triangles , size_t vertexCount )
	{
		// Sides grouped by their lower vertex with a counting sort, then sorted within each group: linear in the
		// mesh but for the short per-vertex sorts.
		struct Side
		{
			uint32_t other;		// the higher vertex
			uint32_t order;		// position among the sides, for the first triangle's direction
			uint32_t triangle;	// the triangle it is a side of
			bool forward;		// runs lower -> higher in its triangle
		};
		std::vector< size_t > start( vertexCount+1 , 0 );
		for( const TriangleIndex &t : triangles ) for( unsigned int k=0 ; k<3 ; k++ )
		{
			const uint32_t a = t[k] , b = t[(k+1)%3];
			if( a!=b ) start[ std::min( a , b )+1 ]++;
		}
		for( size_t v=0 ; v<vertexCount ; v++ ) start[v+1] += start[v];
		std::vector< Side > sides( start[ vertexCount ] );
		{
			std::vector< size_t > next( start.begin() , start.end()-1 );
			uint32_t order = 0;
			for( size_t i=0 ; i<triangles.size() ; i++ ) for( unsigned int k=0 ; k<3 ; k++ )
			{
				const TriangleIndex t = triangles[i];
				const uint32_t a = t[k] , b = t[(k+1)%3];
				if( a==b ) continue;
				sides[ next[ std::min( a , b ) ]++ ] = Side{ std::max( a , b ) , order++ , static_cast< uint32_t >( i ) , a<b };
			}
		}
		std::vector< MeshEdge > edges;
		for( size_t v=0 ; v<vertexCount ; v++ )
		{
			Side *first = sides.data() + start[v] , *last = sides.data() + start[v+1];
			std::sort( first , last , []( const Side &s1 , const Side &s2 ){ return s1.other<s2.other || ( s1.other==s2.other && s1.order<s2.order ); } );
			for( Side *s=first ; s<last ; )
			{
				Side *end = s;
				while( end<last && end->other==s->other ) end++;
				const uint32_t lower = static_cast< uint32_t >( v );
				const Side &second = end-s>1 ? s[1] : s[0];
				edges.push_back( MeshEdge{ s->forward ? lower : s->other , s->forward ? s->other : lower , static_cast< uint32_t >( end-s ) , s->triangle , second.triangle , second.forward!=s->forward } );
				s = end;
			}
		}
		return edges;
	}
}
