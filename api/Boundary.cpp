#include "tanfield/Boundary.h"

#include "api/Convert.h"
#include "geometry/BoundaryTangents.h"

namespace tanfield
{
	Constraints BoundaryTangents( const Mesh &mesh )
	{
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const std::vector< std::pair< std::uint64_t , detail::Vector > > tangents = Tolvane::BoundaryTangents( positions , detail::CheckedTriangles( mesh.triangles , positions.size() ) );
		return detail::ToConstraints( tangents );
	}
}
