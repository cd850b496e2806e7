/*
 * Turns the mesh edges that have a single use into one unit direction per boundary vertex. A pass
 * over the edges tallies how many of them touch, enter and leave each vertex and keeps their unit
 * directions. A pass over the vertices then filters on those tallies and hands the surviving pairs
 * to CornerDirection. Rejected vertices are only counted, with the first index kept, so each kind
 * gives at most one warning.
 */
#include "geometry/BoundaryTangents.h"

#include <cmath>

#include "geometry/CornerDirection.h"
#include "geometry/MeshEdges.h"
#include "util/Exceptions.h"
#include "util/Plural.h"

namespace Tolvane
{
	std::vector< std::pair< uint64_t , Point< double , 3 > > > BoundaryTangents( const PointRows &positions , const TriangleRows &triangles , unsigned int symmetry )
	{
		typedef Point< double , 3 > Vector;
		const size_t V = positions.size();
		// Per vertex: its boundary edges, and the unit directions of the arriving and the leaving one.
		std::vector< unsigned int > count( V , 0 ) , arriving( V , 0 ) , leaving( V , 0 );
		std::vector< Vector > in( V ) , out( V );
		for( const MeshEdge &e : MeshEdges( triangles , V ) )
		{
			if( e.uses!=1 ) continue;
			Vector d = positions[ e.to ] - positions[ e.from ];
			// A zero-length edge gives non-finite components here; they carry through the sum in
			// CornerDirection, which answers Cancelled.
			d /= std::sqrt( squaredNorm( d ) );
			count[ e.from ]++ , count[ e.to ]++;
			// A second leaving edge overwrites out, as a second arriving one does in; the loop
			// below reads them only where both tallies are exactly 1.
			leaving[ e.from ]++ , out[ e.from ] = d;
			arriving[ e.to ]++ , in[ e.to ] = d;
		}

		std::vector< std::pair< uint64_t , Vector > > tangents;
		size_t junctions = 0 , unpaired = 0 , undefined = 0 , undecided = 0;
		uint64_t firstJunction = 0 , firstUnpaired = 0 , firstUndefined = 0 , firstUndecided = 0;
		for( size_t v=0 ; v<V ; v++ )
		{
			if( !count[v] ) continue;
			// Tested before the pairing, so a vertex with two arriving and two leaving edges
			// counts as a junction.
			if( count[v]>2 ){ if( !junctions++ ) firstJunction = v ; continue; }
			if( arriving[v]!=1 || leaving[v]!=1 ){ if( !unpaired++ ) firstUnpaired = v ; continue; }
			Vector t;
			// For in = (1,0,0) and out = (0,1,0), symmetry 1 gives the bisector at 45 degrees;
			// symmetry 4 adds 180/4 = 45 and gives (0,1,0).
			const Corner corner = CornerDirection( in[v] , out[v] , symmetry , t );
			if( corner==Corner::Cancelled ){ if( !undefined++ ) firstUndefined = v ; continue; }
			if( corner==Corner::Undecided ){ if( !undecided++ ) firstUndecided = v ; continue; }
			tangents.emplace_back( v , t );
		}
		if( junctions ) Warn( __FILE__ , __LINE__ , "Tolvane::BoundaryTangents" , "Left out " , Counted( junctions , "boundary vertex" , "boundary vertices" ) , " on more than two boundary edges (the first: vertex " , firstJunction , "), where boundary loops touch and the tangent is not defined" );
		if( unpaired ) Warn( __FILE__ , __LINE__ , "Tolvane::BoundaryTangents" , "Left out " , Counted( unpaired , "boundary vertex" , "boundary vertices" ) , " whose boundary edges do not continue one another (the first: vertex " , firstUnpaired , "): a single boundary edge, or triangles wound inconsistently" );
		if( undefined ) Warn( __FILE__ , __LINE__ , "Tolvane::BoundaryTangents" , "Left out " , Counted( undefined , "boundary vertex" , "boundary vertices" ) , " where the boundary turns back on itself or has a zero-length edge (the first: vertex " , firstUndefined , ")" );
		if( undecided ) Warn( __FILE__ , __LINE__ , "Tolvane::BoundaryTangents" , "Left out " , Counted( undecided , "boundary corner" , "boundary corners" ) , " whose two edges lie midway between directions of the " , symmetry , "-direction field (the first: vertex " , firstUndecided , "), so neither edge decides its direction" );
		return tangents;
	}
}
