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
		Constraints result;
		result.indices.reserve( tangents.size() );
		result.vectors.resize( static_cast< Eigen::Index >( tangents.size() ) , 3 );
		for( size_t i=0 ; i<tangents.size() ; i++ )
		{
			result.indices.push_back( tangents[i].first );
			for( unsigned int k=0 ; k<3 ; k++ ) result.vectors( static_cast< Eigen::Index >( i ) , k ) = tangents[i].second[k];
		}
		return result;
	}
}
