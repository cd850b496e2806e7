#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "distributed/MeshPart.h"
#include "geometry/Algebra.h"

// One rank's rows of the reduced system A y = b (vectorfield/ReducedSystem.h): the full rows of the free vertices
// it owns, assembled from its part's triangles (each owned vertex has all of its own). Block ( f , g ) sums its
// triangles' terms in increasing file order, and which of the two is the larger follows the file order, so A and b
// are the same bits for any rank count and partition. The terms are the CHOLMOD path's (ComputeTriangleBlocks); it
// adds them colour by colour instead, so an entry whose triangles it meets in another order differs by rounding.
namespace Tolvane
{
	namespace Distributed
	{
		struct PartRows
		{
			/// The local vertices of the rows: the owned free vertices, in local order.
			std::vector< uint32_t > vertices;
			/// vertices.size()+1 offsets into columns.
			std::vector< int64_t > rowStart;
			/// Local vertices of the blocks of each row, increasing; the diagonal block included.
			std::vector< uint32_t > columns;
			/// 4 values per entry of columns: the 2 x 2 block in row-major order.
			std::vector< double > values;
			/// 2 values per row.
			std::vector< double > rhs;
			/// Tangent frames of the rows' vertices (the frames of their file indices).
			std::vector< std::array< Point< double , 3 > , 2 > > frames;
			/// Triangles evaluated, and the degenerate ones left out whose first free corner (in corner order) is owned
			/// here, so that the sum over ranks counts each once.
			size_t triangles = 0 , skipped = 0;
		};

		/// Assembles the rows of the owned free vertices of part.
		/// @param constrained per local vertex: non-zero when constrained (ghosts included).
		/// @param fixedValues per local vertex: the constraint vector of a constrained vertex (others not read).
		/// @param samples 1, 3, 6, 12, 24 or 32; energy 0, 1 or 2 (others throw Exception).
		/// Triangles that DegenerateTriangle rejects are left out, as the CHOLMOD path leaves them out. Element
		/// matrices are computed on the thread pool in chunks and added on the calling thread, so the result does
		/// not depend on the thread count either.
		PartRows AssemblePartRows( unsigned int samples , const MeshPart &part , unsigned int energy , const std::vector< char > &constrained , const std::vector< Point< double , 3 > > &fixedValues );
	}
}
