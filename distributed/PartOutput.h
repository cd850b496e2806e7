#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mpi.h>

#include "distributed/MeshPart.h"
#include "distributed/MeshShare.h"
#include "geometry/Algebra.h"
#include "io/OutputFile.h"

namespace Tolvane
{
	namespace Distributed
	{
		/// Collective: writes the field the bytes the serial writers write (tanfield::WritePly, WriteVtp, WriteText)
		/// without holding it whole on any rank for PLY and text: the owners send each vertex's position, unit normal
		/// and vector to the rank of its file block; then, for a binary PLY (on a little-endian host, into a regular
		/// file), every rank writes its vertex and face records at their offsets with MPI-IO, into the temporary file
		/// rank 0 opened and puts in place once all succeeded; otherwise rank 0 writes the blocks rank by rank,
		/// receiving them in bounded pieces (faces from the shares as read). A VTP file is gathered on rank 0.
		/// A failure (the file cannot be opened or written) is agreed between the ranks.
		/// @param field one vector per owned vertex of part. @param ascii PLY in ASCII, else binary in the host's order.
		/// @param opened on rank 0, the output opened before the work (for the name the PLY writer writes); null to
		/// open it here.
		void WritePartOutput( const std::string &fileName , const MeshShare &share , const MeshPart &part , const std::vector< Point< double , 3 > > &field , bool ascii , MPI_Comm comm , std::unique_ptr< OutputFile > opened=nullptr );
	}
}
