#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mpi.h>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"

// One rank's share of a triangle mesh as the file holds it: a contiguous block of the vertex records and one of
// the face records, so that no rank ever holds the whole mesh.
namespace Tolvane
{
	namespace Distributed
	{
		/// First item of rank's block when count items are split among size ranks: floor( count * rank / size ).
		uint64_t BlockStart( uint64_t count , int rank , int size );
		/// The rank whose block holds item i (i < count).
		int BlockOwner( uint64_t i , uint64_t count , int size );

		struct MeshShare
		{
			/// V and T of the whole mesh.
			uint64_t vertexCount = 0 , faceCount = 0;
			/// Global index of this rank's first vertex and first face.
			uint64_t firstVertex = 0 , firstFace = 0;
			/// The block's positions, and its normals when the file has "nx", "ny" and "nz" (else empty).
			std::vector< Point< double , 3 > > positions , normals;
			bool fileNormals = false;
			/// Set when normals are unit normals already (given by a caller, not read from a file): used as they are.
			bool unitNormals = false;
			/// The block's faces, global vertex indices.
			std::vector< TriangleIndex > triangles;
			/// 1 ASCII, 2 binary big-endian, 3 binary little-endian.
			int fileType = 0;
			/// How the share was read: true when each rank read its own records, false when rank 0 read and sent them.
			bool eachRankRead = false;
		};

		/// Collective: reads this rank's block of a PLY triangle mesh, with the values and the failures of
		/// PLY::ReadTriangleMesh (the header parser and record conversions of ply/ are used; a failure is agreed
		/// between the ranks and thrown on each as RankFailure). A binary file whose records all have one fixed size
		/// (scalar properties, and a face list of exactly 3 indices in every record) is read by each rank at its own
		/// offsets; any other file (ASCII, lists of other lengths, a repeated vertex or face element, a size that does
		/// not match the header) is read by rank 0 in bounded blocks that go to their ranks as they are read.
		/// Area-weighted normals are not computed here: they need each vertex's triangles (MeshPart does it).
		MeshShare ReadMeshShare( const std::string &fileName , MPI_Comm comm );

		/// This rank's block of a mesh every rank holds whole (normals: V entries, or empty to compute them).
		MeshShare SliceMeshShare( const PointRows &positions , const PointRows &normals , const TriangleRows &triangles , MPI_Comm comm );
	}
}
