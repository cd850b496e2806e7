#pragma once

#include <vector>

#include <mpi.h>

#include "distributed/MeshShare.h"

namespace Tolvane
{
	namespace Distributed
	{
		/// Collective: the part of each vertex of this rank's file block, from PETSc's MatPartitioning with PT-Scotch
		/// on the vertex graph (vertices joined by a triangle edge), built from the shares' faces without any rank
		/// holding more than its block's rows. One part per rank. Throws Exception when PETSc fails.
		/// The alternative to the curve split of PartitionMesh, chosen with the PETSc option
		/// "-tanfield_partition ptscotch" (see docs/benchmarks.md for how the two compare).
		std::vector< int > GraphParts( const MeshShare &share , MPI_Comm comm );

		/// Whether PETSc's options database asks for GraphParts ("-tanfield_partition ptscotch").
		bool GraphPartsRequested( void );
	}
}
