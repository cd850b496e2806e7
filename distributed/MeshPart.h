#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <mpi.h>

#include "distributed/Exchange.h"
#include "distributed/MeshShare.h"
#include "geometry/Algebra.h"

// One rank's part of the mesh after the partition: the vertices it owns, every triangle that touches one of them,
// and the other corners of those triangles (the ghosts, a one-layer halo) with their owners' values.
namespace Tolvane
{
	namespace Distributed
	{
		struct MeshPart
		{
			uint64_t vertexCount = 0 , faceCount = 0;
			/// Local vertices 0 ... owned-1 are this rank's (in space-filling-curve order); the rest are ghosts.
			size_t owned = 0;
			/// Per local vertex: its index in the file, and the rank owning it.
			std::vector< uint64_t > global;
			std::vector< int > owner;
			/// Per local vertex: position and unit normal (the file's normal or the area-weighted one, normalised).
			std::vector< Point< double , 3 > > positions , normals;
			/// The triangles with an owned corner, in local indices, in increasing file order.
			std::vector< TriangleIndex > triangles;
			/// Per triangle: its index in the file.
			std::vector< uint64_t > triangleIds;

			/// Collective: overwrites the ghosts' entries of a per-local-vertex array with their owners' entries.
			template< typename Value >
			void updateGhosts( std::vector< Value > &values , MPI_Comm comm ) const;

			/// Which rank owns each vertex of this rank's file block (the directory the constraints go through).
			uint64_t blockFirst = 0;
			std::vector< int > blockOwner;

			// Ghost exchange: owned local vertices sent to each rank (grouped by rank), ghosts received (grouped by owner).
			std::vector< int > sendCounts , receiveCounts;
			std::vector< uint32_t > sendLocal;
		};

		/// How the vertices are split among the ranks.
		struct PartitionStatistics
		{
			/// Vertices on the rank with the most, ghosts on the rank with the most, and ghosts in all.
			uint64_t largestPart = 0 , largestHalo = 0 , halo = 0;
		};

		/// Collective: splits the vertices into one part per rank, in equal counts (to one vertex), along a Morton
		/// curve through the bounding box of the positions (ties in the curve broken by file index), so the parts are
		/// compact and the same for a given rank count; then moves vertices and triangles to their owners and fetches
		/// the ghosts. Computes the area-weighted normals owner-side when the file has none (each owner holds all the
		/// triangles of its vertices, summed in file order, so the bits are those of the serial reader).
		/// The share's vertex arrays are released; its faces stay, for the output.
		/// @param parts when not null, the part of each vertex of the share's block (GraphParts) instead of the curve's;
		/// each part still keeps its vertices in curve order.
		MeshPart PartitionMesh( MeshShare &share , MPI_Comm comm , PartitionStatistics *statistics=nullptr , const std::vector< int > *parts=nullptr );

		///////////////////////////////////////////

		template< typename Value >
		void MeshPart::updateGhosts( std::vector< Value > &values , MPI_Comm comm ) const
		{
			std::vector< Value > send( sendLocal.size() );
			for( size_t i=0 ; i<sendLocal.size() ; i++ ) send[i] = values[ sendLocal[i] ];
			const std::vector< Value > received = Exchange( send , sendCounts , comm );
			std::copy( received.begin() , received.end() , values.begin() + owned );
		}
	}
}
