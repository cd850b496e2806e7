#pragma once

// Triangle meshes with a vector field to VTK XML PolyData (.vtp), the form ParaView and VTK open with
// the field ready for glyphs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/OutputFile.h"
#include "util/Rows.h"

namespace Tolvane
{
	namespace VTK
	{
		/// Writes a VTK XML PolyData file: the points, the triangles as polygons, and two 3-component Float64 point
		/// arrays, "field" (the active vectors) and "normals" (the active normals). The arrays are raw appended binary,
		/// little-endian whatever the host, with UInt64 block sizes and Int64 connectivity and offsets, so every double
		/// is kept exactly. The name is used as given (no ending is appended).
		/// @param positions, normals, field one entry per vertex (V each).
		/// @param triangles vertex indices, each below V.
		/// @param cellIndex optional, one value per triangle: written as the Float64 cell array "index" (the active
		/// scalars), after the other blocks; without it the file has no cell data.
		/// Throws InvalidInputError when the arrays differ in length, IndexOutOfRangeError when a triangle names a vertex
		/// that does not exist, IOFailure when the file cannot be opened or written (the name and the reason; an existing file is left as
		/// it was and no partial file behind: io/OutputFile.h).
		void WriteVtp( const std::string &fileName , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex=nullptr );
		/// WriteVtp into an output the caller opened already, which it then owns.
		void WriteVtp( std::unique_ptr< OutputFile > out , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex=nullptr );

		/// A Float64 point array beyond "field" and "normals": V rows of components values, row i at data + stride i.
		struct PointArray
		{
			std::string name;
			unsigned int components = 1;
			const double *data = nullptr;
			size_t stride = 1;
		};

		/// What a file of a direction field adds: point arrays listed after "normals" in the header and appended after
		/// the cell array, in order, and, when symmetry > 0, the field-data array "symmetry" (one Int32, written as
		/// text) of the data set. With none of them the file is WriteVtp's byte for byte.
		struct Extras
		{
			std::vector< PointArray > pointArrays;
			int symmetry = 0;
		};

		/// WriteVtp with extras, into an output the caller opened, which it then owns. Throws as WriteVtp, and
		/// InvalidInputError for an extra array without data or components.
		void WriteVtp( std::unique_ptr< OutputFile > out , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex , const Extras &extras );
		/// The same into a file opened for the name.
		void WriteVtp( const std::string &fileName , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex , const Extras &extras );
	}
}
