#pragma once

// Array-likes from Python (lists, numpy arrays of any numeric dtype and order) turned into the arrays the
// library takes, with the checks the library cannot make on Python objects: shapes, element kinds, negative
// and overflowing indices, non-finite values. Every check raises a Python exception (pybind11's
// value_error / index_error / type_error); call with the GIL held.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "tanfield/Mesh.h"

namespace tanfield_python
{
	/// A float64, C-ordered (N, 3) numpy array and a map of it; keeps the array alive, so the map may be used
	/// without the GIL.
	struct VectorRows
	{
		typedef pybind11::array_t< double , pybind11::array::c_style | pybind11::array::forcecast > Array;
		Array array;
		Eigen::Map< const tanfield::VectorArray > map;

		VectorRows( Array a , Eigen::Index n ) : array( std::move( a ) ) , map( array.data() , n , 3 ) {}
		Eigen::Index rows( void ) const { return map.rows(); }
	};

	/// Any array-like of shape (N, 3) (an empty sequence counts as (0, 3)), converted to float64 when needed.
	/// Row counts are the library's to check. @param name what the caller calls it, for messages.
	VectorRows ToVectorRows( pybind11::handle object , const char *name );

	/// Triangles from any integer array-like of shape (T, 3); raises IndexError for an index that is negative or
	/// not below vertexCount (with the library's text for the latter), TypeError for a non-integer array.
	tanfield::TriangleArray ToTriangles( pybind11::handle object , std::size_t vertexCount );

	/// Constrained vertex indices from any 1-D integer array-like; raises IndexError for a negative index
	/// (indices not below the vertex count are the library's to report) and TypeError for a non-integer array.
	std::vector< std::uint64_t > ToConstrained( pybind11::handle object );

	/// A (N, 3) float64 array owning the moved-in rows (no copy).
	pybind11::array_t< double > ToNumpy( tanfield::VectorArray &&rows );

	/// A (N, 3) uint32 array owning the moved-in rows (no copy).
	pybind11::array_t< std::uint32_t > ToNumpy( tanfield::TriangleArray &&rows );
}
