#pragma once

#include <array>
#include <cstddef>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"

// The Connection energy of an N-direction field (N directions per vertex, a turn of 2 pi / N apart) in the power
// representation: in the tangent frame ( b1 , b2 ) of its vertex, the directions at angles theta + 2 pi j / N are
// stored as the one tangent vector z = cos( N theta ) b1 + sin( N theta ) b2, a single value for all N of them.
// Inside a triangle z is carried from each corner as a vector is (the Phong transport), except that it turns by
// N times the angle the vector turns; the energy is the squared norm of the covariant derivative of the carried
// z, integrated with the same quadrature as the vector energies. With N = 1 it is the Connection energy.
// docs/direction-fields.md derives the kernel.
namespace Tolvane
{
	/// The symmetries with a direction-field energy: 1, 2, 3, 4 and 6.
	bool SupportedSymmetry( unsigned int symmetry );

	/// "1, 2, 3, 4 or 6", as messages list them.
	const char *SymmetryChoicesText( void );

	/// InvalidInputError naming function when symmetry is not supported, or when it is above 1 with another energy
	/// than Connection (0): the divergence, curl and symmetric derivative those measure are not defined for a
	/// direction known only up to a turn by 2 pi / N.
	void CheckSymmetry( unsigned int symmetry , unsigned int energy , const char *function );

	/// Element matrix of triangle t for the power field of symmetry N, in the corners' own tangent coordinates:
	/// row / column 2k + r is the basis value z_k = b1_k (r = 0) or b2_k (r = 1) at corner k, zero at the others,
	/// b2_k = n^_k x b1_k with n^_k the corner's normalised normal.
	/// @param b1 per corner, a unit vector tangent to its normal (any; the energy of a field does not depend on the
	///           choice once each z_k is given in its corner's frame).
	/// Q is the quadrature sample count (1, 3, 6, 12, 24 or 32). Symmetric to rounding, positive semi-definite.
	template< unsigned int Q >
	Matrix< double , 6 , 6 > DirectionTangentElement( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , const std::array< Point< double , 3 > , 3 > &b1 , unsigned int symmetry );

	/// The same in the 9 x 9 layout of ElementMatrix (vectorfield/Energy.h), for power vectors written as 3D vectors
	/// in the vertices' frames (mesh.tangentFrame): E9 = F E6 F^T, F the block diagonal of the corners' 3 x 2 frames,
	/// so that F^T E9 F = E6 to rounding and the reduced system is formed from it as from a vector energy.
	template< unsigned int Q >
	Matrix< double , 9 , 9 > DirectionElementMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , unsigned int symmetry );
}
