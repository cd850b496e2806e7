#pragma once

#include <cstddef>

#include <Eigen/SparseCore>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"

// Quadratic smoothness energies of a vertex vector field on a Phong mesh.
// A field is 3V doubles, vertex a's x, y, z at 3a, 3a+1, 3a+2; each energy is E( v ) = v^T D v.
// Inside a triangle the field is the Phong transport of its corner vectors; the energies measure
// the derivative of that field against the flat metric of the triangle.
namespace Tolvane
{
	/// The three energies, numbered as on the command line.
	enum struct FieldEnergy : unsigned int
	{
		Connection = 0 ,	///< squared norm of the tangential derivative
		Hodge = 1 ,			///< ( curl^2 + divergence^2 ) / 2
		Killing = 2			///< squared norm of the symmetric part of the derivative
	};

	/// Element matrix of one triangle for one energy, integrated with the N-point rule.
	/// Row / column l = 3k + c is the basis field equal to the unit vector of axis c at corner k
	/// and zero at the other corners; it maps to global index 3 * triangles[t][k] + c.
	/// E( l , m ) (first index l) = sum_q ( w_q / 2 ) B( l , m ; xi_q ), where B is the energy's integrand
	/// weighted by the area element; E is symmetric to rounding and positive semi-definite.
	/// @param energy 0 Connection, 1 Hodge, 2 Killing; any other value throws Exception.
	/// N is one of 1, 3, 6, 12, 24, 32. Nothing else is validated: degenerate triangles or normals
	/// facing away from the Phong normal give non-finite entries. No allocation.
	template< unsigned int N >
	Matrix< double , 9 , 9 > ElementMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , unsigned int energy );

	/// Energy matrix D of the whole mesh: the element matrices scattered to global indices, duplicates summed.
	/// @return 3V x 3V (V = mesh.vertices.size()), column-major; symmetric to rounding, positive semi-definite.
	/// The element kernels run on the thread pool into 81 triplets per triangle (slot 81t + 9l + m holds
	/// ( global( l ) , global( m ) , E( l , m ) )), then setFromTriplets runs on the calling thread, so the
	/// result is the same for any thread count.
	/// @param energy 0 Connection, 1 Hodge, 2 Killing; any other value throws Exception before any work.
	template< unsigned int N >
	Eigen::SparseMatrix< double > EnergyMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy );
}
