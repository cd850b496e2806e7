#pragma once

#include <cstdint>
#include <vector>

namespace Tolvane
{
	/// A triangle mesh as the OBJ, OFF and STL readers give it.
	struct MeshArrays
	{
		std::vector< double > positions;   ///< 3 V: vertex v's x, y, z at 3 v, 3 v + 1, 3 v + 2
		std::vector< double > normals;     ///< 3 V: the file's normals, or empty when the file gives none that can be used
		std::vector< uint32_t > triangles; ///< 3 T: triangle t's corners at 3 t, 3 t + 1, 3 t + 2, each below V
	};
}
