/*
 * Turns a direction into the one tangent vector that stands for all N of its turned copies, and
 * back. PowerVector multiplies the direction's angle by N, RepresentativeDirection divides it by N
 * again, and TurnedDirection then gives the other copies from that one. The functions share no
 * state.
 */
#include "vectorfield/DirectionEncoding.h"

#include <cmath>

namespace Tolvane
{
	typedef Point< double , 3 > Vector;

	namespace
	{
		const double PlaneFraction = 1e-12;
	}

	Vector PowerVector( const std::array< Vector , 2 > &frame , const Vector &d , unsigned int symmetry )
	{
		const double x = dot( d , frame[0] ) , y = dot( d , frame[1] );
		const double length = std::sqrt( x*x + y*y );
		// A vector along the normal keeps a rounding-sized part in the plane, whose direction means nothing.
		if( !( length>PlaneFraction * norm( d ) ) ) return Vector();
		const double cx = x / length , cy = y / length;
		double re = cx , im = cy;
		for( unsigned int i=1 ; i<symmetry ; i++ )
		{
			const double r = re * cx - im * cy , j = re * cy + im * cx;
			re = r , im = j;
		}
		return frame[0] * re + frame[1] * im;
	}

	Vector RepresentativeDirection( const std::array< Vector , 2 > &frame , const Vector &u , unsigned int symmetry )
	{
		const double x = dot( u , frame[0] ) , y = dot( u , frame[1] );
		const double length = std::sqrt( x*x + y*y );
		if( !( length>0 ) ) return Vector();
		// atan2 gives at most pi either way, so the result lies within pi / N of b1: u along b2
		// with N = 4 gives pi / 8.
		const double angle = std::atan2( y , x ) / static_cast< double >( symmetry );
		return ( frame[0] * std::cos( angle ) + frame[1] * std::sin( angle ) ) * length;
	}

	Vector TurnedDirection( const Vector &n , const Vector &d , unsigned int j , unsigned int symmetry )
	{
		if( j==0 ) return d;
		const double angle = 2. * M_PI * static_cast< double >( j ) / static_cast< double >( symmetry );
		// The rotation formula's term along n is left out, so d must be perpendicular to n.
		return d * std::cos( angle ) + cross( n , d ) * std::sin( angle );
	}
}
