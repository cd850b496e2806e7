#pragma once

#include <functional>
#include <memory>
#include <string>

#include <mpi.h>

#include "io/OutputFile.h"

namespace Tolvane
{
	namespace Distributed
	{
		/// One run of the command line under --solver petsc.
		struct RunSettings
		{
			std::string mesh , constraints;
			/// Empty: nothing is written.
			std::string output;
			/// When set, called on rank 0 before any work to open the output (for the name the writers write), so
			/// that an unwritable target fails at once; unset, the output is opened the same way without it.
			std::function< std::unique_ptr< OutputFile > ( void ) > openOutput;
			unsigned int energy = 0 , samples = 3;
			double tolerance = 1e-10;
			/// When set, called on rank 0 with each verbose line (without its end of line).
			std::function< void ( const std::string &line ) > verbose;
		};

		/// Collective: the command line's run flow with every rank holding only its part of the mesh. Each rank reads
		/// its share of the mesh (ReadMeshShare), the mesh is partitioned and moved to its owners (PartitionMesh),
		/// rank 0 reads the constraints, checks them as the serial run flow does and sends them to their owners, the
		/// field is solved (SolvePart) and written (WritePartOutput). Messages, warnings and the verbose summary are
		/// those of the serial run flow, from rank 0; verbose adds a line per stage ("Read mesh: ", "Partitioned
		/// mesh: " with the largest part and halo, "Wrote output: ") and the peak memory of the ranks at the end.
		void RunFlowOnRanks( const RunSettings &settings , MPI_Comm comm );
	}
}
