#pragma once

#include <cstdint>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "geometry/PrincipalCurvatures.h"

namespace Tolvane
{
	/// Soft constraints that draw a line or cross field toward the directions of largest curvature.
	struct CurvatureConstraints
	{
		std::vector< uint64_t > indices;
		std::vector< Point< double , 3 > > directions;
		std::vector< double > weights;
	};

	/// Per vertex with finite curvatures (in increasing vertex order): the direction d1 of k1 and the weight
	/// l ( k1 - k2 ), l the mesh's mean edge length (MeanEdgeLength). The weight is the difference of the normal's
	/// turning, in radians, along one mean edge in the two principal directions: unchanged by scaling the mesh, zero
	/// where the surface is flat or umbilic (a plane, a sphere: there only discretisation leaves a trace). A mesh
	/// without edges gives no constraints.
	CurvatureConstraints CurvatureAlignment( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< VertexCurvature > &curvatures );
}
