#pragma once

// N-direction fields: N unit tangent directions per vertex, a turn of 2 pi / N apart (Options::symmetry).
//
// With symmetry N > 1 the library's fields (Solver::solve, SmoothestField) hold one representative direction per
// vertex, direction 0 of its N, with the field's magnitude as its length: 1 at hard constraints, below 1 where the
// directions around disagree, 0 at a singularity on the vertex. Internally the field is solved in the power
// representation (docs/direction-fields.md): in vertex a's tangent frame the directions at angles theta + 2 pi j / N
// are the one value e^{ i N theta }, so constraints, energy and solve are those of a vector field of it.

#include <Eigen/Core>

#include "tanfield/Export.h"
#include "tanfield/Mesh.h"

namespace tanfield
{
	/// V x 3N doubles, row-major: vertex i's direction j at columns 3j, 3j+1, 3j+2.
	typedef Eigen::Matrix< double , Eigen::Dynamic , Eigen::Dynamic , Eigen::RowMajor > DirectionArray;

	/// The N unit directions of each vertex of a field: row i's representative (projected onto the vertex's tangent
	/// plane and normalised) and its turns by 2 pi j / N about the unit normal, j = 1 .. N-1. A vector that is not
	/// finite, or no longer than 1e-12 times the longest projected vector of the field, has no direction: its row is
	/// zero. symmetry = 1 gives the unit vectors of a vector field (zero where it is zero).
	/// @param unitNormals V x 3 (UnitNormals, or Solver::normals); @param field V x 3.
	/// Throws InvalidInputError for a symmetry other than 1, 2, 3, 4 or 6, or for other row counts.
	TANFIELD_API DirectionArray Directions( const Eigen::Ref< const VectorArray > &unitNormals , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry );

	/// The length of each row of field: the magnitude a unit output leaves out. V values.
	TANFIELD_API Eigen::VectorXd Magnitudes( const Eigen::Ref< const VectorArray > &field );
}
