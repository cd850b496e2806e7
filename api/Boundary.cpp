/*
 * Turns the boundary of a mesh into constraints: the symmetry is checked first, then the triangle
 * indices, and only then are tangents computed and packed into the public arrays.
 */
#include "tanfield/Boundary.h"

#include "api/Convert.h"
#include "geometry/BoundaryTangents.h"
#include "vectorfield/DirectionEnergy.h"

namespace tanfield
{
	Constraints BoundaryTangents( const Mesh &mesh , unsigned int symmetry )
	{
		Tolvane::CheckSymmetry( symmetry , 0 , "tanfield::BoundaryTangents" );
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const std::vector< std::pair< std::uint64_t , detail::Vector > > tangents = Tolvane::BoundaryTangents( positions , detail::CheckedTriangles( mesh.triangles , positions.size() ) , symmetry );
		return detail::ToConstraints( tangents );
	}
}
