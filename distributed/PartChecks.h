#pragma once

#include <vector>

#include <mpi.h>

#include "distributed/MeshPart.h"

// The serial run's checks of the mesh and its constraints, made on the parts with the serial run's messages.
namespace Tolvane
{
	namespace Distributed
	{
		/// Collective: throws RankFailure on every rank, with the serial check's message, when a corner of a triangle
		/// has a non-finite position (the first such corner in file order, as the serial check names it).
		void RequireFinitePositions( const MeshPart &part , MPI_Comm comm );

		/// Collective: the connected components of the mesh (vertices joined by triangles) that no constrained vertex
		/// holds, and their vertices in all; on rank 0 only (zero on the others).
		struct UnheldComponents { uint64_t components = 0 , vertices = 0; };
		/// @param held per local vertex (ghosts included): whether a constraint holds it.
		UnheldComponents UnconstrainedComponents( const MeshPart &part , const std::vector< char > &held , MPI_Comm comm );
	}
}
