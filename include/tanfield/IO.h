#pragma once

// Files: meshes (PLY in ASCII or binary with any scalar types, OBJ, OFF and STL read; PLY written with the field), constraint
// files and the text output. Every failure is thrown (IOFailure for a file that cannot be opened or
// written, InvalidInputError for content that cannot be used); warnings go to the calling thread's WarningSink.

#include <cstdint>
#include <string>
#include <vector>

#include "tanfield/Directions.h"
#include "tanfield/Export.h"
#include "tanfield/Mesh.h"
#include "tanfield/Reports.h"

namespace tanfield
{
	/// How a PLY file is encoded.
	enum class PlyFormat
	{
		Ascii = 1 ,
		BinaryBigEndian = 2 ,
		BinaryLittleEndian = 3
	};

	/// Reads a triangle mesh: the "vertex" element's x, y, z (and nx, ny, nz when all three are present:
	/// otherwise the normals are the area-weighted ones of VertexNormals), the "face" element's index lists.
	/// @param format      out, optional: the file's encoding.
	/// @param fileNormals out, optional: whether the normals are the file's (false: area-weighted).
	/// The name is opened as given; only when no such file exists and the name has no .ply ending (any case) is
	/// name.ply tried. A file that cannot be opened throws IOFailure. A file that is not PLY, corrupt input (a header
	/// fault, a word that is no whole number of its type, a record line with other words than its record), a face that
	/// is not a triangle or a face index not below the vertex count (shown as the file holds it) throws
	/// InvalidInputError naming the line or the record, property and word.
	TANFIELD_API Mesh ReadPly( const std::string &fileName , PlyFormat *format=nullptr , bool *fileNormals=nullptr );

	/// The file format ReadMesh found.
	enum class MeshFormat
	{
		PlyAscii = 1 ,
		PlyBinaryBigEndian = 2 ,
		PlyBinaryLittleEndian = 3 ,
		Obj ,
		Off ,
		StlAscii ,
		StlBinary
	};

	/// Reads a triangle mesh in the format its name's extension (any case) says: ".obj" Wavefront OBJ, ".off" ASCII
	/// OFF, ".stl" STL (ASCII or binary, told apart by the content: a binary file is 84 + 50 n bytes for its n
	/// triangles, even when it starts with "solid"); any other name is read as ReadPly reads it (with its ".ply" rule).
	/// OBJ faces may be written v, v/vt, v//vn or v/vt/vn, with 1-based or negative (relative) indices, each referring
	/// to what precedes the face. STL corners at exactly the same position are welded into one vertex, in the order
	/// of their first corner. Normals: the PLY file's (as ReadPly), the OBJ file's vn only when every vertex is a
	/// corner with a normal and all its corners give it the same one; otherwise, and for OFF and STL, the area-weighted
	/// ones of VertexNormals.
	/// @param format      out, optional: the format and encoding read.
	/// @param fileNormals out, optional: whether the normals are the file's (false: area-weighted).
	/// Throws as ReadPly does: IOFailure for a file that cannot be opened or read, InvalidInputError naming the file
	/// and the line or record for content that cannot be used (a polygon with other than 3 corners, with what to do
	/// about it; a word that is not a number; an index out of range; a file cut short). Memory is bounded by what the
	/// file holds: no declared count reserves more than the file's size can justify.
	TANFIELD_API Mesh ReadMesh( const std::string &fileName , MeshFormat *format=nullptr , bool *fileNormals=nullptr );

	/// Writes the mesh with a vector per vertex: vertex properties x, y, z, nx, ny, nz, vf_0, vf_1, vf_2 as
	/// doubles and the face list, in ASCII or binary (the host's byte order). Written and put in place as WriteText,
	/// to the name as given ("dir/field" writes dir/field; no ".ply" is added).
	/// @param normals V x 3; @param field V x 3.
	TANFIELD_API void WritePly( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary=true );

	/// Writes the mesh with a vector per vertex as VTK XML PolyData (.vtp), ready for ParaView's Glyph filter: the
	/// points, the triangles, and the point arrays "field" (the active vectors) and "normals" (the active normals),
	/// 3-component Float64, raw little-endian appended data, every double exact, and the cell array "index": the
	/// Singularities of the field (tanfield/Singularities.h) with these normals, one Float64 per triangle (NaN where a
	/// corner vector is zero). The name is used as given.
	/// @param normals V x 3; @param field V x 3. InvalidInputError for other row counts or a bad index,
	/// IOFailure when the file cannot be written (nothing is left behind then).
	TANFIELD_API void WriteVtp( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field );

	/// Writes one vector per line, its components in the shortest text that reads back to the same double.
	/// A regular file is written beside the target and put in place only when everything was written; a failure throws
	/// IOFailure naming the file and the reason and leaves the target as it was. A device or FIFO is written directly,
	/// and one that cannot take the bytes (/dev/full) throws IOFailure too.
	TANFIELD_API void WriteText( const std::string &fileName , const Eigen::Ref< const VectorArray > &field );

	/// Writes the unit directions of a field (Directions: N of them per vertex, N = directions.cols() / 3, one of 1, 2,
	/// 3, 4, 6): vertex properties x, y, z, nx, ny, nz, then vf_0 .. vf_{3N-1} (direction j at vf_{3j} .. vf_{3j+2}),
	/// and, for N > 1, the header line "comment symmetry N". Otherwise as WritePly; InvalidInputError for another
	/// column count.
	TANFIELD_API void WriteDirectionsPly( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , bool binary=true );

	/// Writes the unit directions of a field as .vtp: the point arrays "field" (direction 0, the active vectors),
	/// "field_1" .. "field_{N-1}", "normals", "magnitude" (one value per vertex: the field's magnitude, Magnitudes) and
	/// "vertex_index" (VertexSingularities of direction 0); the cell array "index" (Singularities of direction 0 with
	/// symmetry N, in fractions of a turn); for N > 1 the field-data array "symmetry" (one Int32, N). Otherwise as WriteVtp.
	TANFIELD_API void WriteDirectionsVtp( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , const Eigen::Ref< const Eigen::VectorXd > &magnitudes );

	/// Writes one line per vertex with its 3N direction components, each in the shortest text that reads back to the
	/// same double. Written and put in place as WriteText.
	TANFIELD_API void WriteDirectionsText( const std::string &fileName , const Eigen::Ref< const DirectionArray > &directions );

	/// Constraints as read from a file: vertex indices and vectors, in file order (repeats kept).
	struct Constraints
	{
		std::vector< std::uint64_t > indices;
		VectorArray vectors;	///< one row per index
	};

	/// Reads records "index x y z": a 0-based vertex index, a word of decimal digits, and three components, each a
	/// finite number, a word strtod reads whole. A record lies on one line; a line holds whole records (one or several);
	/// a line whose first word begins with '#' is a comment, and a UTF-8 byte-order mark at the start is skipped. A
	/// word that is not part of such a record, a line that ends inside a record (named with what the line holds) or a
	/// non-finite component throws InvalidInputError naming the file, the line and the word; a negative index throws
	/// IndexOutOfRangeError ("Constraint 3 has a negative vertex index: -1"); a file that cannot be opened or read (a
	/// folder, say) throws IOFailure.
	TANFIELD_API Constraints ReadConstraints( const std::string &fileName );
}
