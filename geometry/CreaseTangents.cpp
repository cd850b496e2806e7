/*
 * Selects the edges whose dihedral angle exceeds the threshold, links them into chains and derives
 * a unit direction at the chains' vertices. The edge pass has to finish first, because the final
 * degrees and boundary flags decide which vertices a chain may run through. The walk then sets
 * previous and next so that neighbours along a chain agree on its sense, and the last pass turns
 * these links into directions for CornerDirection. The array of CreaseVertex carries the state
 * from pass to pass.
 */
#include "geometry/CreaseTangents.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/CornerDirection.h"
#include "geometry/MeshEdges.h"
#include "util/Exceptions.h"
#include "util/Plural.h"

namespace Tolvane
{
	namespace
	{
		typedef Point< double , 3 > Vector;
		const uint32_t None = ~uint32_t( 0 );

		/// A vertex's crease edges: how many, and the first two neighbours along them.
		struct CreaseVertex
		{
			// Keeps counting past 2 although only two neighbours are stored, so a junction stays
			// recognisable.
			unsigned int degree = 0;
			std::array< uint32_t , 2 > neighbours = {{ None , None }};
			bool boundary = false;
			// Where the walk along the crease came from and goes to (None at a crease's end).
			uint32_t previous = None , next = None;
			// Set once the vertex is oriented; this is also what ends the walk on a closed crease.
			bool visited = false;
		};

		Vector Unit( const Vector &d ){ return d / std::sqrt( squaredNorm( d ) ); }
	}

	std::vector< std::pair< uint64_t , Vector > > CreaseTangents( const PointRows &positions , const TriangleRows &triangles , double degrees , unsigned int symmetry )
	{
		const size_t V = positions.size();
		std::vector< CreaseVertex > vertices( V );
		size_t nonManifold = 0 , degenerate = 0;
		MeshEdge firstNonManifold{} , firstDegenerate{};
		// Left unnormalised: its length is twice the triangle's area, which serves the zero-area
		// test, and the scale cancels in the atan2 of the angle.
		auto faceNormal = [&]( uint32_t t ){ const TriangleIndex tri = triangles[t] ; return cross( positions[ tri[1] ] - positions[ tri[0] ] , positions[ tri[2] ] - positions[ tri[0] ] ); };
		for( const MeshEdge &e : MeshEdges( triangles , V ) )
		{
			// Flags both ends even when no crease reaches them, since crease edges may turn up
			// later in the list.
			if( e.uses==1 ){ vertices[ e.from ].boundary = vertices[ e.to ].boundary = true ; continue; }
			if( e.uses>2 ){ if( !nonManifold++ ) firstNonManifold = e ; continue; }
			const Vector n1 = faceNormal( e.first ) , n2 = e.opposite ? faceNormal( e.second ) : -faceNormal( e.second );
			const double l1 = squaredNorm( n1 ) , l2 = squaredNorm( n2 );
			// The negated comparisons also catch NaN, which a plain l1<=0 would let through.
			if( !( l1>0 ) || !( l2>0 ) || !std::isfinite( l1 ) || !std::isfinite( l2 ) ){ if( !degenerate++ ) firstDegenerate = e ; continue; }
			// The angle between the normals, well conditioned near 0 and 180 degrees.
			const double angle = std::atan2( norm( cross( n1 , n2 ) ) , dot( n1 , n2 ) ) * ( 180. / M_PI );
			// The comparison is strict: with a threshold of 0, an edge whose angle is exactly 0 is
			// no crease.
			if( !( angle>degrees ) ) continue;
			for( const std::pair< uint32_t , uint32_t > &ends : { std::make_pair( e.from , e.to ) , std::make_pair( e.to , e.from ) } )
			{
				CreaseVertex &c = vertices[ ends.first ];
				if( c.degree<2 ) c.neighbours[ c.degree ] = ends.second;
				c.degree++;
			}
		}

		// A vertex whose tangent is defined: on one or two crease edges, not on the boundary.
		auto onChain = [&]( uint32_t v ){ return vertices[v].degree>=1 && vertices[v].degree<=2 && !vertices[v].boundary; };
		// Walks from v away from the vertex `from`, orienting each vertex reached: forward, `from` comes before it.
		auto walk = [&]( uint32_t from , uint32_t v , bool forward )
		{
			// Stops at a crease's end, at a junction or boundary vertex, or at a vertex already
			// oriented. Junctions and boundary vertices are not marked, so several chains can stop
			// at the same one.
			while( v!=None && onChain( v ) && !vertices[v].visited )
			{
				CreaseVertex &c = vertices[v];
				c.visited = true;
				// At a crease's end the only neighbour is from, so onward is the None in the
				// second slot and the loop finishes.
				const uint32_t onward = c.neighbours[0]==from ? c.neighbours[1] : c.neighbours[0];
				( forward ? c.previous : c.next ) = from;
				( forward ? c.next : c.previous ) = onward;
				from = v , v = onward;
			}
		};
		// Seeds are tried in increasing index, so the chain's lowest-numbered eligible vertex
		// fixes its sense, whatever the order of the edges.
		for( uint32_t v=0 ; v<V ; v++ ) if( onChain( v ) && !vertices[v].visited )
		{
			CreaseVertex &c = vertices[v];
			c.visited = true;
			// With neighbours 9 and 5, previous becomes 5 and next 9: the crease runs from 5
			// through v to 9.
			const uint32_t low = c.degree==2 ? std::min( c.neighbours[0] , c.neighbours[1] ) : None;
			const uint32_t high = c.degree==2 ? std::max( c.neighbours[0] , c.neighbours[1] ) : c.neighbours[0];
			// A crease's end runs toward its neighbour when that has the higher index, else from it.
			if( c.degree==1 && high<v ) c.previous = high;
			else c.previous = low , c.next = high;
			// On a closed crease this call goes all the way round and stops at v; the backward
			// call then finds its first vertex visited and does nothing.
			walk( v , c.next , true );
			walk( v , c.previous , false );
		}

		std::vector< std::pair< uint64_t , Vector > > tangents;
		size_t junctions = 0 , onBoundary = 0 , undefined = 0 , undecided = 0;
		uint64_t firstJunction = 0 , firstOnBoundary = 0 , firstUndefined = 0 , firstUndecided = 0;
		for( uint32_t v=0 ; v<V ; v++ )
		{
			const CreaseVertex &c = vertices[v];
			if( !c.degree ) continue;
			// This test and the next leave exactly the vertices onChain accepts, so previous and
			// next have been set by the walk for those that remain.
			if( c.degree>2 ){ if( !junctions++ ) firstJunction = v ; continue; }
			if( c.boundary ){ if( !onBoundary++ ) firstOnBoundary = v ; continue; }
			// A crease's end has one edge, whose direction it takes; elsewhere the corner of the two.
			const Vector in = c.previous!=None ? Unit( positions[v] - positions[ c.previous ] ) : Vector();
			// The neighbour may be a junction or boundary vertex that gets no tangent itself; its
			// position still gives the direction here.
			const Vector out = c.next!=None ? Unit( positions[ c.next ] - positions[v] ) : Vector();
			Vector t;
			// At an end the missing side is the zero vector, so with symmetry 1 the sum is the one
			// edge's direction. A symmetry of 2 would read a zero in as a right angle, atan2(1,0),
			// and answer Undecided.
			const Corner corner = CornerDirection( in , out , c.previous!=None && c.next!=None ? symmetry : 1 , t );
			if( corner==Corner::Cancelled ){ if( !undefined++ ) firstUndefined = v ; continue; }
			if( corner==Corner::Undecided ){ if( !undecided++ ) firstUndecided = v ; continue; }
			tangents.emplace_back( v , t );
		}
		const char *function = "Tolvane::CreaseTangents";
		if( nonManifold ) Warn( __FILE__ , __LINE__ , function , Counted( nonManifold , "edge" , "edges" ) , " of more than two triangles " , nonManifold==1 ? "has" : "have" , " no dihedral angle and are not taken as creases (the first: vertices " , firstNonManifold.from , " and " , firstNonManifold.to , ")" );
		if( degenerate ) Warn( __FILE__ , __LINE__ , function , Counted( degenerate , "edge" , "edges" ) , " beside a triangle of zero area " , degenerate==1 ? "has" : "have" , " no dihedral angle and are not taken as creases (the first: vertices " , firstDegenerate.from , " and " , firstDegenerate.to , ")" );
		if( junctions ) Warn( __FILE__ , __LINE__ , function , "Left out " , Counted( junctions , "crease vertex" , "crease vertices" ) , " on three or more crease edges (the first: vertex " , firstJunction , "), where creases meet and the tangent is not defined" );
		if( onBoundary ) Warn( __FILE__ , __LINE__ , function , "Left out " , Counted( onBoundary , "crease vertex" , "crease vertices" ) , " on the boundary (the first: vertex " , firstOnBoundary , "), where a crease meets the boundary and the tangent is not defined" );
		if( undefined ) Warn( __FILE__ , __LINE__ , function , "Left out " , Counted( undefined , "crease vertex" , "crease vertices" ) , " where the crease turns back on itself or has a zero-length edge (the first: vertex " , firstUndefined , ")" );
		if( undecided ) Warn( __FILE__ , __LINE__ , function , "Left out " , Counted( undecided , "crease corner" , "crease corners" ) , " whose two edges lie midway between directions of the " , symmetry , "-direction field (the first: vertex " , firstUndecided , "), so neither edge decides its direction" );
		return tangents;
	}
}
