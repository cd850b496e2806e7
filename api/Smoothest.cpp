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
		const std::vector< Vector > positions = detail::ToVectors( mesh.vertices );
		const std::vector< Tolvane::TriangleIndex > triangles = detail::ToTriangles( mesh.triangles , positions.size() );
		Tolvane::CheckSolveOptions( static_cast< unsigned int >( options.energy ) , options.samples , "tanfield::SmoothestField" );
		const std::vector< Vector > normals = detail::UnitNormals( mesh , positions , triangles );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , normals );
		Tolvane::SolveHooks hooks;
		hooks.progress = options.progress;
		hooks.factorization = options.factorization;
		const Tolvane::SmoothestFieldResult found = Tolvane::SmoothestField( phong , static_cast< unsigned int >( options.energy ) , options.samples , hooks );
		SmoothestResult result;
		result.field = detail::ToArray( found.field );
		result.eigenvalue = found.eigenvalue;
		result.iterations = found.iterations;
		result.converged = found.converged;
		return result;
	}
}
