/*
 * Computes singularity indices of a per-vertex field on a triangle mesh and returns them as an
 * Eigen vector. Each public call checks the triangles and the field's row count, derives unit
 * normals, builds a temporary phong mesh and passes it on with the field's rows. Measured holds
 * that sequence for calls that carry a symmetry; plain vector fields in Singularities go through
 * the same steps inline.
 */
#include "tanfield/Singularities.h"

#include "api/Convert.h"
#include "geometry/PhongMesh.h"
#include "util/Exceptions.h"
#include "util/Plural.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/Singularities.h"

namespace tanfield
{
	using detail::Vector;

	namespace
	{
		// The length of the vector that measure returns sets the size of the result, so one body
		// serves measures with different numbers of indices.
		template< typename Measure >
		Eigen::VectorXd Measured( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry , const char *function , Measure measure )
		{
			// No energy is chosen for a measurement, so the energy argument is a fixed 0 and only
			// the symmetry varies.
			Tolvane::CheckSymmetry( symmetry , 0 , function );
			const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
			const Tolvane::TriangleRows triangles = detail::CheckedTriangles( mesh.triangles , positions.size() );
			if( static_cast< size_t >( field.rows() )!=positions.size() )
				Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Field of " , field.rows() , " vectors, the mesh has " , positions.size() , " vertices" );
			const VectorArray normals = detail::UnitNormals( mesh , positions , triangles );
			const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , Tolvane::PointRowsOf( normals ) );
			const std::vector< double > indices = measure( phong , Tolvane::PointRowsOf( field ) );
			// The map only views indices; converting it to the return type copies the numbers
			// before the local vector is destroyed.
			return Eigen::Map< const Eigen::VectorXd >( indices.data() , static_cast< Eigen::Index >( indices.size() ) );
		}
	}

	Eigen::VectorXd VertexSingularities( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry )
	{
		return Measured( mesh , field , symmetry , "tanfield::VertexSingularities" , [&]( const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > &phong , const Tolvane::PointRows &rows ){ return Tolvane::VertexSingularities( phong , rows , symmetry ); } );
	}

	Eigen::VectorXd Singularities( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry )
	{
		// Symmetry 1 uses the overload without a symmetry argument, further down. Any other value,
		// 0 included, first meets CheckSymmetry inside Measured.
		if( symmetry!=1 ) return Measured( mesh , field , symmetry , "tanfield::Singularities" , [&]( const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > &phong , const Tolvane::PointRows &rows ){ return Tolvane::Singularities( phong , rows , symmetry ); } );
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
