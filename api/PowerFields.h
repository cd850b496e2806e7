#pragma once

// Between the public form of an N-direction field (a representative direction per vertex, its length the magnitude)
// and the power vectors the solve works on, in the vertices' tangent frames (EmbeddedPhongMesh::TangentFrame).

#include <cstdint>

#include "api/Convert.h"
#include "tanfield/Mesh.h"

namespace tanfield
{
	namespace detail
	{
		/// The power vector of a vertex's tangent vector c (already projected): its direction's unit power, scaled by
		/// |c| when keepLength (a field whose magnitude counts), unit otherwise. Zero when c has no direction.
		Vector EncodeDirection( const Vector &unitNormal , std::uint64_t vertex , const Vector &c , unsigned int symmetry , bool keepLength );

		/// The representative direction of vertex i's power vector u, its length |u|.
		Vector DecodeDirection( const Vector &unitNormal , std::uint64_t vertex , const Vector &u , unsigned int symmetry );
	}
}
