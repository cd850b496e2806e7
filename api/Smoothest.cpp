/*
 * Finds the smoothest field of a mesh without constraints and reports it with its eigenvalue and
 * convergence data. The options and triangles are checked, unit normals and a phong mesh are
 * built, and the solve runs on that mesh. Its vectors are then copied out, decoded to directions
 * first when the symmetry is not 1.
 */
#include "tanfield/Smoothest.h"

#include "api/Convert.h"
#include "api/PowerFields.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/MetisCalls.h"
#include "vectorfield/OptionsCheck.h"
#include "geometry/PhongMesh.h"
#include "vectorfield/SmoothestField.h"

namespace tanfield
{
	using detail::Vector;

	SmoothestResult SmoothestField( const Mesh &mesh , const Options &options )
	{
		// A named local, so it lives until the function returns and spans the normals as well as
		// the solve.
		const detail::ThreadCount threadCount( options.threads );
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const Tolvane::TriangleRows triangles = detail::CheckedTriangles( mesh.triangles , positions.size() );
		// Both checks need only the options, so a bad choice is reported before normals are
		// computed.
		Tolvane::CheckSolveOptions( static_cast< unsigned int >( options.energy ) , options.samples , "tanfield::SmoothestField" );
		Tolvane::CheckSymmetry( options.symmetry , static_cast< unsigned int >( options.energy ) , "tanfield::SmoothestField" );
		const VectorArray normals = detail::UnitNormals( mesh , positions , triangles );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , Tolvane::PointRowsOf( normals ) );
		Tolvane::SolveHooks hooks;
		hooks.progress = options.progress;
		hooks.factorization = options.factorization;
		hooks.memoryCheck = options.memoryCheck;
		const Tolvane::SmoothestFieldResult found = Tolvane::SmoothestField( phong , static_cast< unsigned int >( options.energy ) , options.samples , hooks , options.symmetry );
		SmoothestResult result;
		result.field.resize( static_cast< Eigen::Index >( found.field.size() ) , 3 );
		const Tolvane::PointRows unit = Tolvane::PointRowsOf( normals );
		// Decoding uses the normals phong was built from and the same vertex number i, because the
		// tangent frame depends on both.
		for( size_t i=0 ; i<found.field.size() ; i++ )
		{
			// An N-field's power vectors back to representative directions (their lengths kept).
			const Vector v = options.symmetry==1 ? found.field[i] : detail::DecodeDirection( unit[i] , i , found.field[i] , options.symmetry );
			for( unsigned int k=0 ; k<3 ; k++ ) result.field( static_cast< Eigen::Index >( i ) , k ) = v[k];
		}
		result.eigenvalue = found.eigenvalue;
		result.iterations = found.iterations;
		result.converged = found.converged;
		result.orderingRoute = Tolvane::MetisLane::Route();
		result.componentEigenvalues = found.componentEigenvalues;
		result.certified = found.certified;
		result.lowerBound = found.lowerBound;
		return result;
	}
}
