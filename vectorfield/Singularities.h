#pragma once

#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"

// Where a vertex field winds: the index of each triangle, measured with the transport the Phong surface uses.
namespace Tolvane
{
	/// Index of each triangle of a per-vertex tangent field.
	///
	/// For triangle ( a , b , c ), with R_pq = R( n_p -> n_q ) the minimal rotation between two vertex normals
	/// (the transport of PhongTransport.h along an edge), delta_pq the signed angle about n_q from R_pq v_p to v_q,
	/// and theta the angle about n_a of the holonomy R_ca R_bc R_ab, the index is
	///   ( delta_ab + delta_bc + delta_ca + theta ) / 2 pi,
	/// an integer (returned rounded). delta_qp = -delta_pq, so on a closed mesh the indices sum to sum theta / 2 pi,
	/// the Euler characteristic (for triangles whose holonomy lies in ( -pi , pi )).
	///
	/// @param mesh  V positions, T triangles, V unit normals (counter-clockwise triangles around them).
	/// @param field V vectors; each is projected onto its vertex's tangent plane first.
	/// @return T values: the index, or NaN when a corner's projected vector is not finite or no longer than
	/// 1e-12 times the longest projected vector of the field (a zero vector has no direction), or when the transport
	/// is undefined (opposite normals). Per triangle on the thread pool; the same for any thread count.
	std::vector< double > Singularities( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field );
}
