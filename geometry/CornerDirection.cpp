#include "geometry/CornerDirection.h"

#include <cmath>

namespace Tolvane
{
	Corner CornerDirection( const Point< double , 3 > &in , const Point< double , 3 > &out , unsigned int symmetry , Point< double , 3 > &direction )
	{
		typedef Point< double , 3 > Vector;
		const Vector t = in + out;
		const double length = std::sqrt( squaredNorm( t ) );
		if( !( length>0 ) || !std::isfinite( length ) ) return Corner::Cancelled;
		direction = t / length;
		if( symmetry==1 ) return Corner::Defined;
		// With out at angle a from in (in their plane), the mean of the powers has the angle N a / 2, or N a / 2 + pi
		// where cos( N a / 2 ) < 0, so the direction is the bisector, or the bisector turned by pi / N.
		const Vector across = out - in * dot( in , out );
		const double acrossLength = std::sqrt( squaredNorm( across ) );
		if( !( acrossLength>0 ) ) return Corner::Defined;
		const double a = std::atan2( acrossLength , dot( in , out ) ) , N = static_cast< double >( symmetry );
		const double half = std::cos( N * a / 2 );
		if( std::fabs( half )<=1e-12 ) return Corner::Undecided;
		const double angle = a / 2 + ( half<0 ? M_PI / N : 0. );
		direction = in * std::cos( angle ) + across * ( std::sin( angle ) / acrossLength );
		return Corner::Defined;
	}
}
