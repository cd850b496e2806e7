#pragma once

#include <string>

namespace Tolvane
{
	/// The last piece of the name after '.', lower-cased (A-Z only); the name itself when it has no '.'. The command
	/// line's rule for the kind of output (and of input) a name asks for, on both solvers.
	std::string NameExtension( const std::string &fileName );

	/// The reader a mesh file's name asks for: "obj", "off" or "stl" when the piece of its last path component after
	/// the last '.' is one of them (any case), else "ply": every other name is read as PLY.
	std::string MeshReaderOf( const std::string &fileName );
}
