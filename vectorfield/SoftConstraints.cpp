/*
 * Turns soft constraint weights into per-vertex penalties. SoftPenalties returns zeros without
 * measuring the mesh when no weight is finite and positive; otherwise MeanEdgeLength gives the
 * scale and VertexAreas the areas it multiplies in. The functions share no state, so the mesh is
 * measured afresh at each call.
 */
#include "vectorfield/SoftConstraints.h"

#include <cmath>

#include "geometry/MeshEdges.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	std::vector< double > VertexAreas( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh )
	{
		std::vector< double > areas( mesh.vertices.size() , 0. );
		for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
		{
			// areaElement is twice the area.
			const double third = mesh.areaElement( t ) / 6.;
			if( !std::isfinite( third ) ) continue;
			for( unsigned int k=0 ; k<3 ; k++ ) areas[ mesh.triangles[t][k] ] += third;
		}
		return areas;
	}

	double MeanEdgeLength( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh )
	{
		const std::vector< MeshEdge > edges = MeshEdges( mesh.triangles , mesh.vertices.size() );
		if( edges.empty() ) return 0;
		double sum = 0;
		for( const MeshEdge &e : edges ) sum += std::sqrt( squaredNorm( mesh.vertices[ e.to ] - mesh.vertices[ e.from ] ) );
		return sum / static_cast< double >( edges.size() );
	}

	std::vector< double > SoftPenalties( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< double > &weights )
	{
		std::vector< double > penalties( weights.size() , 0. );
		bool any = false;
		for( double w : weights ) if( std::isfinite( w ) && w>0 ) any = true;
		if( !any ) return penalties;
		const double l = MeanEdgeLength( mesh );
		// Written as a negated comparison so that a NaN length fails it too, before 1 / l^2 is
		// formed.
		if( !( l>0 ) || !std::isfinite( l ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::SoftPenalties" , "The mesh's mean edge length is " , l , ", so soft constraint weights have no scale" );
		const std::vector< double > areas = VertexAreas( mesh );
		const double scale = 1. / ( l*l );
		// Weight 2, area 0.5 and l = 0.1 give 2 * 0.5 * 100 = 100. An infinite weight marks a hard
		// vertex and keeps its 0.
		for( size_t v=0 ; v<weights.size() ; v++ ) if( std::isfinite( weights[v] ) && weights[v]>0 ) penalties[v] = weights[v] * areas[v] * scale;
		return penalties;
	}
}
