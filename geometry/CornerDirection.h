#pragma once

#include "geometry/Algebra.h"

namespace Tolvane
{
	/// What CornerDirection found.
	enum class Corner
	{
		Defined ,	///< direction holds the unit direction
		Cancelled ,	///< the two edges cancel (the path turns back on itself) or are not finite: no direction
		Undecided	///< the edges lie midway between two directions of the N-direction field: neither decides
	};

	/// The direction at a vertex where a path of edges (a boundary, a crease) arrives along the unit direction in and
	/// leaves along the unit direction out. symmetry 1: the mean of the two, normalised. symmetry N > 1: the direction
	/// whose N-th power (in the plane of the two edges) is the mean of the edges' N-th powers: the bisector, or the
	/// bisector turned by pi / N where the corner is closer to a turn of 2 pi / N (a right-angled corner gives a cross
	/// field the edges' own directions); where that mean vanishes (a right angle for N = 2) the corner is Undecided.
	Corner CornerDirection( const Point< double , 3 > &in , const Point< double , 3 > &out , unsigned int symmetry , Point< double , 3 > &direction );
}
