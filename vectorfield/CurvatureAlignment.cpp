/*
 * Turns per-vertex principal curvatures into weighted direction constraints, leaving out vertices
 * whose values are not finite.
 */
#include "vectorfield/CurvatureAlignment.h"

#include <cmath>

#include "vectorfield/SoftConstraints.h"

namespace Tolvane
{
	CurvatureConstraints CurvatureAlignment( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< VertexCurvature > &curvatures )
	{
		CurvatureConstraints constraints;
		const double l = MeanEdgeLength( mesh );
		// The negated comparison also catches a NaN length.
		if( !( l>0 ) || !std::isfinite( l ) ) return constraints;
		for( size_t v=0 ; v<curvatures.size() ; v++ )
		{
			const VertexCurvature &c = curvatures[v];
			const double weight = l * ( c.k1 - c.k2 );
			// Skipping before the first push keeps the three arrays the same length.
			if( !std::isfinite( weight ) || !std::isfinite( squaredNorm( c.d1 ) ) ) continue;
			constraints.indices.push_back( v );
			constraints.directions.push_back( c.d1 );
			constraints.weights.push_back( weight );
		}
		return constraints;
	}
}
