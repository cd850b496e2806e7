/*
 * Makes constraints from the creases that a given angle picks out, and reads such an angle from
 * text. Both entry points use the same range test and raise the same message through BadAngle, one
 * with the number spelled out and the other with the text as typed.
 */
#include "tanfield/Creases.h"

#include <charconv>
#include <system_error>

#include "api/Convert.h"
#include "geometry/CreaseTangents.h"
#include "util/Exceptions.h"
#include "vectorfield/DirectionEnergy.h"

namespace tanfield
{
	namespace
	{
		[[noreturn]] void BadAngle( const std::string &text , const char *function )
		{
			Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Crease angle " , text , ": give a number of degrees from 0 to 180 (the angle between the normals of an edge's two triangles)" );
		}
	}

	Constraints CreaseTangents( const Mesh &mesh , double degrees , unsigned int symmetry )
	{
		if( !Tolvane::CreaseAngleInRange( degrees ) ) BadAngle( detail::NumberText( degrees ) , "tanfield::CreaseTangents" );
		Tolvane::CheckSymmetry( symmetry , 0 , "tanfield::CreaseTangents" );
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const std::vector< std::pair< std::uint64_t , detail::Vector > > tangents = Tolvane::CreaseTangents( positions , detail::CheckedTriangles( mesh.triangles , positions.size() ) , degrees , symmetry );
		return detail::ToConstraints( tangents );
	}

	double CreaseAngleFromText( const std::string &text )
	{
		// The whole word, in any locale ("nan" reads as NaN and fails the range).
		double degrees = -1.;
		const std::from_chars_result r = std::from_chars( text.data() , text.data() + text.size() , degrees );
		// from_chars stops at the first character it cannot use, so the end pointer is tested too:
		// "30deg" reads as 30 but stops at "d" and is refused, as are " 30" and "+30".
		if( r.ec!=std::errc() || r.ptr!=text.data() + text.size() || !Tolvane::CreaseAngleInRange( degrees ) ) BadAngle( text , "tanfield::CreaseAngleFromText" );
		return degrees;
	}
}
