/*
 * Computes principal curvatures on the Phong surface of a mesh and gives them out either as plain
 * arrays or as weighted constraints for a field. Both entry points build a Surface, which checks
 * the mesh and works out normals and curvatures in one go, and then copy results into public
 * arrays. The Surface lives only for the call.
 */
#include "tanfield/Curvature.h"

#include <cmath>

#include "api/Convert.h"
#include "geometry/PrincipalCurvatures.h"
#include "util/Exceptions.h"
#include "vectorfield/CurvatureAlignment.h"

namespace tanfield
{
	namespace
	{
		/// The mesh's unit normals (kept alive with the view) and the curvatures of its Phong surface.
		struct Surface
		{
			// Members are initialised in the order declared, and the later ones are built from the
			// earlier; normals must therefore stay ahead of phong, which is given a view of them.
			Tolvane::PointRows positions;
			Tolvane::TriangleRows triangles;
			VectorArray normals;
			Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong;
			std::vector< Tolvane::VertexCurvature > curvatures;

			explicit Surface( const Mesh &mesh )
				: positions( Tolvane::PointRowsOf( mesh.vertices ) ) , triangles( detail::CheckedTriangles( mesh.triangles , positions.size() ) ) ,
				normals( detail::UnitNormals( mesh , positions , triangles ) ) , phong( positions , triangles , Tolvane::PointRowsOf( normals ) ) ,
				curvatures( Tolvane::PrincipalCurvatures( phong ) ) {}
		};

		void SetRow( VectorArray &rows , size_t i , const detail::Vector &v ){ for( unsigned int k=0 ; k<3 ; k++ ) rows( static_cast< Eigen::Index >( i ) , k ) = v[k]; }
	}

	Curvatures PrincipalCurvatures( const Mesh &mesh )
	{
		const Surface surface( mesh );
		const Eigen::Index V = static_cast< Eigen::Index >( surface.curvatures.size() );
		Curvatures result;
		result.k1.resize( V ) , result.k2.resize( V ) , result.d1.resize( V , 3 ) , result.d2.resize( V , 3 );
		for( size_t v=0 ; v<surface.curvatures.size() ; v++ )
		{
			const Tolvane::VertexCurvature &c = surface.curvatures[v];
			result.k1[ static_cast< Eigen::Index >( v ) ] = c.k1 , result.k2[ static_cast< Eigen::Index >( v ) ] = c.k2;
			SetRow( result.d1 , v , c.d1 ) , SetRow( result.d2 , v , c.d2 );
		}
		return result;
	}

	WeightedConstraints CurvatureAlignment( const Mesh &mesh ){ return CurvatureAlignment( mesh , 4 ); }

	WeightedConstraints CurvatureAlignment( const Mesh &mesh , unsigned int symmetry )
	{
		// Refused before the Surface is built, so that a wrong symmetry costs no curvature work.
		if( symmetry!=2 && symmetry!=4 )
			Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::CurvatureAlignment" , "Curvature alignment is for a line field (symmetry 2) or a cross field (symmetry 4), whose directions the principal directions name; got symmetry " , symmetry , " (a vector field has a sense the curvature does not give, and 3 or 6 directions do not fit two perpendicular ones)" );
		const Surface surface( mesh );
		const Tolvane::CurvatureConstraints constraints = Tolvane::CurvatureAlignment( surface.phong , surface.curvatures );
		WeightedConstraints result;
		result.indices = constraints.indices;
		result.weights = constraints.weights;
		result.vectors.resize( static_cast< Eigen::Index >( constraints.indices.size() ) , 3 );
		for( size_t i=0 ; i<constraints.directions.size() ; i++ )
		{
			// constraints.indices names the vertex behind row i; the curvatures are per vertex, so
			// they are looked up by that index and not by i.
			const Tolvane::VertexCurvature &c = surface.curvatures[ constraints.indices[i] ];
			// A line field takes one of the two perpendicular directions: the one along which the surface bends least.
			const bool leastBending = symmetry==2 && std::abs( c.k2 )<=std::abs( c.k1 );
			// With k1 = 5 and k2 = 0.1 a line field takes d2; with k1 = -0.1 and k2 = -5 it keeps
			// the constraint's own direction, as a cross field does whatever the curvatures.
			SetRow( result.vectors , i , leastBending ? c.d2 : constraints.directions[i] );
		}
		return result;
	}
}
