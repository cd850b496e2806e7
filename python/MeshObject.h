#pragma once

// tanfield.Mesh: a triangle mesh as read_ply gives it (positions, triangles, the file's normals or None, and
// the file's encoding), which solve, Solver, energy and write_ply take whole, so the file's normals and
// encoding reach them without the caller passing each on. It unpacks like the tuple read_ply used to return:
// vertices, triangles, normals = tanfield.read_ply(path).

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "tanfield/Mesh.h"

namespace tanfield_python
{
	struct MeshObject
	{
		pybind11::array_t< double > vertices;			///< (V, 3) float64
		pybind11::array_t< std::uint32_t > triangles;	///< (T, 3) uint32, each index below V
		pybind11::object normals;						///< (V, 3) float64, or None: area-weighted normals
		bool binary = true;								///< written back in binary (false: ASCII), as the command line does
	};

	/// The mesh of arrays read from a file (normals: None when the file has none).
	MeshObject MakeMesh( tanfield::Mesh &&mesh , bool fileNormals , bool binary );

	/// Registers the class tanfield.Mesh.
	void RegisterMesh( pybind11::module_ &m );
}
