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
	///
	/// For a direction field of symmetry N > 1 (field: one of each vertex's N directions, any of them), delta_pq is the
	/// angle to the nearest of q's N directions, in [ -pi / N , pi / N ], and the index, a multiple of 1 / N, is
	/// returned in fractions of a turn (0.25 for a +1/4 singularity of a cross field).
	std::vector< double > Singularities( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field , unsigned int symmetry=1 );

	/// Index of each vertex: the winding of the field around the vertex's one-ring (its triangles' opposite edges, in
	/// counter-clockwise order), measured as for a triangle with the ring's vertices in place of the corners, so it
	/// is defined where the vertex's own vector is zero (a singularity exactly on the vertex). The holonomy, which the
	/// carried vector gives only up to whole turns, is taken nearest the solid angle the ring's normals enclose around
	/// the vertex's normal (what tells the turn apart at a sharp vertex).
	/// @return V values in fractions of a turn; NaN for a vertex whose triangles do not form one closed fan (a
	/// boundary or non-manifold vertex, one in fewer than three triangles) or with a ring vector that is zero or
	/// not finite (as for Singularities). Per vertex on the thread pool; the same for any thread count.
	std::vector< double > VertexSingularities( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const PointRows &field , unsigned int symmetry=1 );
}
