#pragma once

// The values the tanfield library takes and returns: arrays of per-vertex vectors and of triangles, a mesh,
// the energies and the solve options.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <Eigen/Core>

#include "tanfield/Export.h"

namespace tanfield
{
	/// V x 3 doubles, one row per vertex: positions, normals or vectors, in mesh coordinates. Row-major, so a
	/// numpy (V, 3) float64 array has the same layout.
	typedef Eigen::Matrix< double , Eigen::Dynamic , 3 , Eigen::RowMajor > VectorArray;

	/// T x 3 vertex indices (0-based), one row per triangle; counter-clockwise seen from the side the normals
	/// point to.
	typedef Eigen::Matrix< std::uint32_t , Eigen::Dynamic , 3 , Eigen::RowMajor > TriangleArray;

	/// A triangle mesh held in memory.
	struct Mesh
	{
		VectorArray vertices;	///< V x 3 positions
		TriangleArray triangles;	///< T x 3 vertex indices, each below V
		/// V x 3 vertex normals of any length (normalised before use), or no rows: then each vertex gets the
		/// area-weighted average of its triangles' normals (vertexNormals), as the command line does.
		VectorArray normals;
	};

	/// The smoothness energy the field minimises.
	enum class Energy
	{
		Connection = 0 ,	///< the whole covariant derivative
		Hodge = 1 ,		///< divergence and curl
		Killing = 2		///< the symmetric part of the derivative (zero for rigid rotations along the surface)
	};

	/// "Connection", "Hodge" or "Killing".
	TANFIELD_API const char *EnergyName( Energy energy );

	/// The energy a text names: "connection", "hodge" or "killing" in any case, or its number "0", "1" or "2".
	/// Throws InvalidInputError "Unrecognized energy type: <text> (expected connection, hodge or killing in any
	/// case, or 0, 1 or 2)".
	TANFIELD_API Energy EnergyFromText( const std::string &text );

	/// How a field is computed. The defaults are those of the command line.
	struct Options
	{
		Energy energy = Energy::Connection;
		/// Quadrature points per triangle: 1, 3, 6, 12, 24 or 32.
		unsigned int samples = 3;
		/// N of an N-direction field: 1 a vector field; 2 a line field, 3, 4 a cross field, 6 (tanfield/Directions.h).
		/// Above 1 only with the Connection energy: the divergence, curl and symmetric derivative of the others are not
		/// defined for a direction known only up to a turn by 2 pi / N.
		unsigned int symmetry = 1;
		/// Threads for the per-vertex and per-triangle loops; 0: the processors this process may run on
		/// (its affinity mask). The result does not depend on it.
		unsigned int threads = 0;
		/// Called when a stage ends, with its name ("Got system": frames and assembly, "Factored system":
		/// ordering and factorisation, "Solved system": right-hand side, solve and the field) and its wall-clock
		/// seconds. With more than one thread the ordering starts beside the assembly, so "Factored system"
		/// holds only the part of it the assembly did not cover. Called on the thread that runs the stage; may be empty.
		std::function< void ( const std::string &stage , double seconds ) > progress;
		/// Runs the numeric factorisation: called once per Solver with the work to do, which it must call on the
		/// same thread. Empty: the work runs directly. Lets a host time it or run something around it; the
		/// factorisation uses Options::threads threads of its own whatever the hook does.
		std::function< void ( const std::function< void () > &factorize ) > factorization;
		/// Before the numeric factorisation, stop with InsufficientMemoryError when the factor would not fit in the
		/// memory the process can still take (MemAvailable, a memory cgroup's limit, the address-space limit), rather
		/// than be killed part-way; false: factorise anyway.
		bool memoryCheck = true;
	};
}
