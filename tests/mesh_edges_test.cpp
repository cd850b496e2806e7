#include <gtest/gtest.h>

#include <vector>

#include "geometry/MeshEdges.h"

// The distinct edges of a triangle list: their uses, their first two triangles and whether those agree in winding.

namespace
{
	struct Expected { uint32_t from , to , uses , first , second; bool opposite; };
}

TEST( MeshEdges , NameTheFirstTwoTrianglesAndWhetherTheirWindingsAgree )
{
	struct Case { const char *name; std::vector< Tolvane::TriangleIndex > triangles; std::vector< Expected > edges; };
	const Case cases[] =
	{
		{ "two triangles wound alike" , { Tolvane::TriangleIndex( 0 , 1 , 2 ) , Tolvane::TriangleIndex( 2 , 1 , 3 ) } ,
			{ { 0 , 1 , 1 , 0 , 0 , false } , { 2 , 0 , 1 , 0 , 0 , false } , { 1 , 2 , 2 , 0 , 1 , true } , { 1 , 3 , 1 , 1 , 1 , false } , { 3 , 2 , 1 , 1 , 1 , false } } },
		{ "the second wound the other way" , { Tolvane::TriangleIndex( 0 , 1 , 2 ) , Tolvane::TriangleIndex( 1 , 2 , 3 ) } ,
			{ { 0 , 1 , 1 , 0 , 0 , false } , { 2 , 0 , 1 , 0 , 0 , false } , { 1 , 2 , 2 , 0 , 1 , false } , { 3 , 1 , 1 , 1 , 1 , false } , { 2 , 3 , 1 , 1 , 1 , false } } },
		// Triangle 1 has a repeated corner: its two sides on edge 1-3 run against each other, so it is that edge's
		// first and second triangle.
		{ "three triangles on an edge, a repeated corner" , { Tolvane::TriangleIndex( 0 , 1 , 2 ) , Tolvane::TriangleIndex( 1 , 1 , 3 ) , Tolvane::TriangleIndex( 1 , 0 , 3 ) , Tolvane::TriangleIndex( 0 , 1 , 4 ) } ,
			{ { 0 , 1 , 3 , 0 , 2 , true } , { 2 , 0 , 1 , 0 , 0 , false } , { 0 , 3 , 1 , 2 , 2 , false } , { 4 , 0 , 1 , 3 , 3 , false } , { 1 , 2 , 1 , 0 , 0 , false } , { 1 , 3 , 3 , 1 , 1 , true } , { 1 , 4 , 1 , 3 , 3 , false } } },
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const std::vector< Tolvane::MeshEdge > edges = Tolvane::MeshEdges( Tolvane::TriangleRows( c.triangles ) , 5 );
		ASSERT_EQ( edges.size() , c.edges.size() );
		for( size_t i=0 ; i<edges.size() ; i++ )
		{
			const Tolvane::MeshEdge &e = edges[i];
			const Expected &x = c.edges[i];
			EXPECT_EQ( e.from , x.from ) << i;
			EXPECT_EQ( e.to , x.to ) << i;
			EXPECT_EQ( e.uses , x.uses ) << i;
			EXPECT_EQ( e.first , x.first ) << i;
			EXPECT_EQ( e.second , x.second ) << i;
			EXPECT_EQ( e.opposite , x.opposite ) << i;
		}
	}
}
