#include "tanfield/Smoothest.h"

#include "api/Convert.h"
#include "vectorfield/OptionsCheck.h"
#include "geometry/PhongMesh.h"
#include "vectorfield/SmoothestField.h"

namespace tanfield
{
	using detail::Vector;

	SmoothestResult SmoothestField( const Mesh &mesh , const Options &options )
	{
		const detail::ThreadCount threadCount( options.threads );
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const Tolvane::TriangleRows triangles = detail::CheckedTriangles( mesh.triangles , positions.size() );
		Tolvane::CheckSolveOptions( static_cast< unsigned int >( options.energy ) , options.samples , "tanfield::SmoothestField" );
		const VectorArray normals = detail::UnitNormals( mesh , positions , triangles );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , Tolvane::PointRowsOf( normals ) );
		Tolvane::SolveHooks hooks;
		hooks.progress = options.progress;
		hooks.factorization = options.factorization;
		hooks.memoryCheck = options.memoryCheck;
		const Tolvane::SmoothestFieldResult found = Tolvane::SmoothestField( phong , static_cast< unsigned int >( options.energy ) , options.samples , hooks );
		SmoothestResult result;
		result.field.resize( static_cast< Eigen::Index >( found.field.size() ) , 3 );
		for( size_t i=0 ; i<found.field.size() ; i++ ) for( unsigned int k=0 ; k<3 ; k++ ) result.field( static_cast< Eigen::Index >( i ) , k ) = found.field[i][k];
		result.eigenvalue = found.eigenvalue;
		result.iterations = found.iterations;
		result.converged = found.converged;
		result.componentEigenvalues = found.componentEigenvalues;
		result.certified = found.certified;
		result.lowerBound = found.lowerBound;
		return result;
	}
}
