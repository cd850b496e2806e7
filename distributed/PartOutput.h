#pragma once

#include <string>
#include <vector>

#include <mpi.h>

#include "distributed/MeshPart.h"
#include "distributed/MeshShare.h"
#include "geometry/Algebra.h"

namespace Tolvane
{
	namespace Distributed
	{
		/// The output kinds of the command line, chosen by the name's extension (A-Z lower-cased): "ply", "vtp", else text.
		std::string OutputExtension( const std::string &fileName );

		/// Collective: writes the field the bytes the serial writers write (tanfield::WritePly, WriteVtp, WriteText)
		/// without holding it whole on any rank for PLY and text: the owners send each vertex's position, unit normal
		/// and vector to the rank of its file block, and rank 0 writes the blocks rank by rank, receiving them in
		/// bounded pieces (faces from the shares as read). A VTP file is gathered on rank 0 and written by its writer.
		/// A failure (the file cannot be opened or written) is agreed between the ranks.
		/// @param field one vector per owned vertex of part. @param ascii PLY in ASCII, else binary in the host's order.
		void WritePartOutput( const std::string &fileName , const MeshShare &share , const MeshPart &part , const std::vector< Point< double , 3 > > &field , bool ascii , MPI_Comm comm );
	}
}
