#pragma once

#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"

namespace Tolvane
{
	/// The principal curvatures and directions of the Phong surface at one vertex.
	struct VertexCurvature
	{
		/// k1 >= k2, in inverse length units; positive where the surface bends away from the normal (a sphere with
		/// outward normals has k1 = k2 = 1 / r).
		double k1 , k2;
		/// Unit tangents of the vertex's plane: d1 of k1, d2 = n x d1 of k2, so ( d1 , d2 , n ) is right-handed. d1 is a
		/// line direction: its sign is fixed only to make it reproducible (its component of largest magnitude is positive).
		Point< double , 3 > d1 , d2;
	};

	/// The shape operator of the Phong surface at each vertex, eigen-decomposed in the vertex's tangent plane.
	///
	/// On triangle t the normal field is n^( s , t ) = n~ / |n~|, n~ = ( 1-s-t ) n0 + s n1 + t n2, and the Phong frame
	/// T_i = R( N -> n~ ) e_i (geometry/PhongTransport.h; -N when the normals face away from N = e1 x e2, so normals
	/// against the winding only turn the curvatures' sign) stands for the coordinate tangents, with the flat metric g.
	/// At a point, II_ij = ( T_i . d_j n^ + T_j . d_i n^ ) / 2 (symmetrised; d_j n^ = ( I - n^ n^T ) d_j n~ / |n~|), and
	/// the shape tensor is B = sum_ij II_ij a_i a_j^T with a_i = sum_k g^-1_ik T_k. Vertex v averages
	/// R( n^ -> n_v ) B R( n^ -> n_v )^T over its triangles with the weights phi_v w_q sqrt( det g ) of the 6-point
	/// rule (phi_v: v's barycentric weight, so the points near v count most), written in v's tangentFrame.
	/// Triangles of zero area and contributions that are not finite (normals opposite to each other) are left out; a
	/// vertex in no usable triangle gets NaN throughout. The triangle loop runs on the thread pool, the per-vertex
	/// sums in triangle order: the result does not depend on the thread count.
	/// @return V values, one per normal of the view.
	std::vector< VertexCurvature > PrincipalCurvatures( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh );
}
