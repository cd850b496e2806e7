/*
 * Both functions hand the same tangent frame, built from a unit normal and a vertex number, to the
 * conversions between a direction and its power vector. Decoding must therefore receive the normal
 * and vertex number used for encoding.
 */
#include "api/PowerFields.h"

#include "geometry/PhongMesh.h"
#include "vectorfield/DirectionEncoding.h"

namespace tanfield
{
	namespace detail
	{
		Vector EncodeDirection( const Vector &unitNormal , std::uint64_t vertex , const Vector &c , unsigned int symmetry , bool keepLength )
		{
			const Vector u = Tolvane::PowerVector( Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 >::TangentFrame( unitNormal , vertex ) , c , symmetry );
			return keepLength ? u * Tolvane::norm( c ) : u;
		}

		Vector DecodeDirection( const Vector &unitNormal , std::uint64_t vertex , const Vector &u , unsigned int symmetry )
		{
			return Tolvane::RepresentativeDirection( Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 >::TangentFrame( unitNormal , vertex ) , u , symmetry );
		}
	}
}
