#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "vectorfield/ReducedSystem.h"

// One rank's share of the reduced system A y = b (vectorfield/ReducedSystem.h): the full rows of the free vertices
// it owns, assembled from every triangle with an owned free corner. Nothing is exchanged between ranks, and each
// entry sums its triangles' terms in increasing triangle order, so A and b are the same bits for any rank count.
namespace Tolvane
{
	namespace Distributed
	{
		/// Which rank owns each free vertex, and the unknowns' order across ranks.
		struct Partition
		{
			/// F entries: the rank owning free vertex f.
			std::vector< int > part;
			/// F entries: the global block number of free vertex f; rank r's vertices are numbered consecutively from
			/// blockStart[r], in increasing free number.
			std::vector< int > block;
			/// R+1 offsets: rank r owns blocks blockStart[r] ... blockStart[r+1]-1.
			std::vector< int > blockStart;
			/// F entries: the free vertex of each global block (the inverse of block).
			std::vector< int > freeOfBlock;
		};

		/// Splits the free-vertex graph into R parts with METIS's k-way partition (fixed seed, so the same graph gives
		/// the same parts on every call); one part per free vertex at most (with R > F some ranks own nothing); R = 1,
		/// or a graph without edges, gives contiguous slices of the free numbering.
		/// Throws Exception when METIS fails.
		std::vector< int > PartitionGraph( const FreeVertexGraph &graph , int R );

		/// The numbering of a part array: rank by rank, increasing free number within each.
		Partition NumberParts( std::vector< int > part , int R );

		/// The rows of one rank.
		struct RankRows
		{
			/// The owned free vertices, increasing (so their global blocks are consecutive).
			std::vector< int > owned;
			/// owned.size()+1 offsets into columns.
			std::vector< int64_t > rowStart;
			/// Free numbers of the blocks of each row, increasing; the diagonal block included.
			std::vector< int > columns;
			/// 4 values per entry of columns: the 2 x 2 block in row-major order.
			std::vector< double > values;
			/// 2 values per owned vertex.
			std::vector< double > rhs;
			/// Tangent frames of the owned vertices.
			std::vector< std::array< Point< double , 3 > , 2 > > frames;
			/// Triangles with an owned free corner that were evaluated; the degenerate ones left out whose first free
			/// corner (in corner order) is owned, so that the sum over ranks counts each once.
			size_t triangles = 0 , skipped = 0;
		};

		/// Assembles the rows of the free vertices with part[f] == rank.
		/// Block ( f , g ) is the sum over the triangles holding f and g, in increasing triangle order, of
		/// F_h^T E_hl F_l for the larger free number h and the smaller l (transposed when f < g), so A is exactly
		/// symmetric and its lower triangle has the terms of AssembleReducedSystem; b_f sums -F_f^T E_fm x_m over
		/// the constrained corners m in the same order. Triangles that DegenerateTriangle (vectorfield/ReducedSystem.h)
		/// rejects are left out, as AssembleReducedSystem leaves them out. Element matrices are computed on the thread
		/// pool in chunks and added on the calling thread, so the result does not depend on the thread count either.
		/// @param energy 0, 1 or 2 (others throw Exception). N: the quadrature sample count.
		template< unsigned int N >
		RankRows AssembleRankRows( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< int > &part , int rank , const std::vector< Point< double , 3 > > &fixedValues );

		/// AssembleRankRows for a run-time sample count (1, 3, 6, 12, 24, 32; others throw Exception).
		RankRows AssembleRankRows( unsigned int samples , const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< int > &part , int rank , const std::vector< Point< double , 3 > > &fixedValues );
	}
}
