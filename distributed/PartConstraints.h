#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <mpi.h>

#include "distributed/MeshPart.h"
#include "geometry/Algebra.h"
#include "io/Constraints.h"

namespace Tolvane
{
	namespace Distributed
	{
		/// The constraints of one rank's part, per local vertex (ghosts included).
		struct PartConstraints
		{
			std::vector< char > constrained;
			/// The constraint vector of a constrained vertex, zero elsewhere.
			std::vector< Point< double , 3 > > fixed;
		};

		/// Collective: sends the constraints held by rank 0 (file index, vector; indices checked below V; other ranks
		/// pass none) through the vertices' file blocks to their owners; the later of repeated indices wins.
		/// @param project when set, each owner replaces a vector c by c - ( c . n ) n with its vertex's unit normal.
		/// @param projected when not null, receives on rank 0 the vectors as used, one per constraint in input order.
		PartConstraints DistributeConstraints( const MeshPart &part , const std::vector< Constraint > &constraints , bool project , MPI_Comm comm , std::vector< Point< double , 3 > > *projected=nullptr );
	}
}
