// tanfield.Mesh: the arrays of a mesh kept together, checked once on the way in.

#include "MeshObject.h"

#include "ArrayInput.h"

namespace py = pybind11;

namespace tanfield_python
{
	// Turns mesh arrays into the Python object tanfield.Mesh, from two sources. MakeMesh takes a
	// tanfield::Mesh apart, moving each array out to numpy and recording whether there are normals
	// and which encoding to write. The Python constructor goes through FromArrays, which checks
	// shapes, indices and counts before it calls MakeMesh, so both sources fill a MeshObject in
	// one place. RegisterMesh publishes the class, and its tuple behaviour rests on AsTuple.
	MeshObject MakeMesh( tanfield::Mesh &&mesh , bool fileNormals , bool binary )
	{
		MeshObject result;
		result.vertices = ToNumpy( std::move( mesh.vertices ) );
		result.triangles = ToNumpy( std::move( mesh.triangles ) );
		// The flag decides, not the size of the array: a mesh of 0 vertices given empty normals
		// keeps an array here instead of None. The cast to py::object gives both branches one
		// type.
		result.normals = fileNormals ? py::object( ToNumpy( std::move( mesh.normals ) ) ) : py::none();
		result.binary = binary;
		return result;
	}

	namespace
	{
		/// From array-likes, with the shapes and indices checked here (finiteness is checked where it matters, by
		/// the solve), so that a Mesh in hand has arrays of the right kinds.
		MeshObject FromArrays( py::handle verticesObject , py::handle trianglesObject , py::handle normalsObject , bool binary )
		{
			// Vertices come first because their row count is the bound for the triangle indices:
			// with 4 rows, index 3 passes and 4 does not.
			const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
			tanfield::Mesh mesh;
			mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
			mesh.vertices = vertices.map;
			const bool hasNormals = !normalsObject.is_none();
			if( hasNormals )
			{
				const VectorRows normals = ToVectorRows( normalsObject , "normals" );
				// The counts are compared here because a Mesh keeps its arrays for later calls: 4
				// normals for 5 vertices raise ValueError at construction.
				if( normals.rows()!=vertices.rows() ) throw py::value_error( "Got " + std::to_string( normals.rows() ) + " normals for " + std::to_string( vertices.rows() ) + " vertices" );
				mesh.normals = normals.map;
			}
			return MakeMesh( std::move( mesh ) , hasNormals , binary );
		}

		// The tuple refers to the same arrays, without copying them. Iteration and indexing go
		// through it, so mesh[-1] is the normals and slices work as on any tuple.
		py::tuple AsTuple( const MeshObject &mesh ){ return py::make_tuple( mesh.vertices , mesh.triangles , mesh.normals ); }
	}

	void RegisterMesh( py::module_ &m )
	{
		py::class_< MeshObject >( m , "Mesh" ,
			"A triangle mesh: vertices (V, 3) float64, triangles (T, 3) uint32, normals (V, 3) float64 or None.\n"
			"\n"
			"read_ply returns one; solve, Solver, energy and write_ply take it in place of the separate arrays, so\n"
			"the file's normals (and, for write_ply, its encoding) are used as the command line uses them. It\n"
			"unpacks like a tuple: vertices, triangles, normals = tanfield.read_ply(path)." )
			.def( py::init( &FromArrays ) , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "normals" )=py::none() , py::arg( "binary" )=true ,
				"A mesh from array-likes (copied): vertices (V, 3), triangles (T, 3) with indices in [0, V), normals\n"
				"(V, 3) of any length or None (the area-weighted normals), binary: how write_ply writes it by default.\n"
				"Raises ValueError for wrong shapes, IndexError for an index outside the mesh, TypeError for\n"
				"non-integer triangles." )
			.def_readonly( "vertices" , &MeshObject::vertices , "(V, 3) float64 positions." )
			.def_readonly( "triangles" , &MeshObject::triangles , "(T, 3) uint32 vertex indices." )
			.def_readonly( "normals" , &MeshObject::normals , "(V, 3) float64 normals as the file holds them (not normalised), or None:\n"
				"the file has none and the solve uses area-weighted normals." )
			.def_readonly( "binary" , &MeshObject::binary , "True when read from a binary file (or made so): write_ply then writes binary,\n"
				"as the command line does; False for an ASCII file." )
			.def( "__len__" , []( const MeshObject & ){ return 3; } )
			.def( "__iter__" , []( const MeshObject &mesh ){ return AsTuple( mesh ).attr( "__iter__" )(); } )
			.def( "__getitem__" , []( const MeshObject &mesh , py::object index ){ return AsTuple( mesh ).attr( "__getitem__" )( index ); } )
			.def( "__repr__" , []( const MeshObject &mesh )
			{
				return "tanfield.Mesh(" + std::to_string( mesh.vertices.shape( 0 ) ) + " vertices, " + std::to_string( mesh.triangles.shape( 0 ) ) + " triangles, " + ( mesh.normals.is_none() ? "no normals" : "normals" ) + ( mesh.binary ? ", binary)" : ", ascii)" );
			} );
	}
}
