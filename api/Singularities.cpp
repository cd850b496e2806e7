#include "tanfield/Singularities.h"

#include "api/Convert.h"
#include "geometry/PhongMesh.h"
#include "util/Exceptions.h"
#include "util/Plural.h"
#include "vectorfield/Singularities.h"

namespace tanfield
{
	using detail::Vector;

	Eigen::VectorXd Singularities( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field )
	{
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const Tolvane::TriangleRows triangles = detail::CheckedTriangles( mesh.triangles , positions.size() );
		if( static_cast< size_t >( field.rows() )!=positions.size() )
			Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Singularities" , "Field of " , Tolvane::Counted( static_cast< uint64_t >( field.rows() ) , "vector" , "vectors" ) , ", the mesh has " , Tolvane::Counted( positions.size() , "vertex" , "vertices" ) );
		const VectorArray normals = detail::UnitNormals( mesh , positions , triangles );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , Tolvane::PointRowsOf( normals ) );
		const std::vector< double > indices = Tolvane::Singularities( phong , Tolvane::PointRowsOf( field ) );
		return Eigen::Map< const Eigen::VectorXd >( indices.data() , static_cast< Eigen::Index >( indices.size() ) );
	}
}
