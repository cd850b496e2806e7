#pragma once

#include <vector>

#include "geometry/PhongMesh.h"

// Soft constraints: a soft constrained vertex c is an unknown like a free one, and the energy gains
//   w_c ( A_c / l^2 ) | v_c - x_c |^2 ,
// A_c the vertex's area (a third of its triangles' areas), l the mesh's mean edge length, so that a weight means
// the same on a mesh of any size or resolution. In tangent coordinates v_c = F_c y_c (F_c orthonormal), the
// minimum's condition gains k_c y_c on the left and k_c F_c^T x_c on the right, k_c = w_c A_c / l^2.
namespace Tolvane
{
	/// A third of the area of each vertex's triangles, summed in triangle order; triangles of non-finite area add
	/// nothing. V entries.
	std::vector< double > VertexAreas( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh );

	/// The mean length of the mesh's distinct edges (MeshEdges); 0 for a mesh without edges.
	double MeanEdgeLength( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh );

	/// The penalties k_c = w_c A_c / l^2 of the soft constrained vertices.
	/// @param weights V entries: a finite w >= 0 at a soft vertex, infinity at a hard one, 0 at a free one.
	/// @return V entries: k at soft vertices, 0 elsewhere.
	/// Throws InvalidInputError when a finite weight is positive and l is not a positive finite length.
	std::vector< double > SoftPenalties( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< double > &weights );
}
