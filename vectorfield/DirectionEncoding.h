#pragma once

#include <array>

#include "geometry/Algebra.h"

// Between the N directions of a vertex and their power vector (vectorfield/DirectionEnergy.h): in the vertex's
// tangent frame ( b1 , b2 ) the directions at angles theta + 2 pi j / N have the power vector
// cos( N theta ) b1 + sin( N theta ) b2, the same for each j, so any of them names it.
namespace Tolvane
{
	/// The unit power vector of the direction d in the frame { b1 , b2 }: with z = ( d.b1 + i d.b2 ) / | . |, z^N
	/// as z^N_re b1 + z^N_im b2 (powers by repeated products, no angle). The zero vector when d's part in the frame's
	/// plane is no longer than 1e-12 | d | (a vector along the normal has no direction there).
	Point< double , 3 > PowerVector( const std::array< Point< double , 3 > , 2 > &frame , const Point< double , 3 > &d , unsigned int symmetry );

	/// The representative direction of a power vector u (direction 0 of its N): at angle atan2( u.b2 , u.b1 ) / N in
	/// the frame, its length that of u's part in the frame's plane (the field's magnitude); zero for a zero u.
	Point< double , 3 > RepresentativeDirection( const std::array< Point< double , 3 > , 2 > &frame , const Point< double , 3 > &u , unsigned int symmetry );

	/// Direction j of N: d turned by 2 pi j / N about the unit normal n (d itself, bit for bit, for j = 0).
	Point< double , 3 > TurnedDirection( const Point< double , 3 > &n , const Point< double , 3 > &d , unsigned int j , unsigned int symmetry );
}
