#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/PhongMesh.h"

// Whether soft penalties alone hold a part of the mesh firmly enough for the factorisation to honour them.
//
// Where no hard constraint lies in a connected part, only the penalties k_c keep the energy's nearly constant fields
// (its kernel: a flat part's parallel fields, a Killing energy's rotations) from the zero pivot. The factorisation
// is exact for a matrix perturbed by rounding of about Slack eps a (a the part's largest diagonal entry of the
// energy, Slack the rounding's growth over a row); a field of equal length on the part's n free vertices has a
// penalty quotient of sum k_c / n. The solve honours the penalties to the relative accuracy SoftHoldAccuracy when
//   sum k_c / n >= Slack eps a / SoftHoldAccuracy ,
// and the factor's pivots tell where the energy does not hold the part by itself: a pivot below that bound times its
// diagonal entry has lost the digits the accuracy needs. Parts where the energy holds the fields by itself (its
// pivots stay large) are honoured whatever their weights.
namespace Tolvane
{
	/// The relative accuracy the bound aims at.
	constexpr double SoftHoldAccuracy = 1e-6;

	/// Parts (connected by triangles) with free vertices that hold penalties and no hard constrained vertex.
	struct SoftHold
	{
		/// Per free vertex f: its part, or -1 when its part has a hard vertex or no penalty.
		std::vector< int64_t > part;
		/// Per part: the factor by which all of its penalties must at least grow to meet the bound (<= 1 when they do).
		std::vector< double > shortfall;
		/// Per part: its free vertices.
		std::vector< size_t > vertices;
		/// The smallest ratio pivot / diagonal entry a pivot may have.
		double pivotFloor = 0;
	};

	/// @param triangles   the mesh's triangles
	/// @param freeVertex  F entries: the vertex of free number f (increasing)
	/// @param vertexCount V
	/// @param diagonal    2F entries: the energy's diagonal entries of the free unknowns (without penalties)
	/// @param penalties   ( free number , k > 0 ) of the soft vertices
	SoftHold SoftHoldOf( const TriangleRows &triangles , const std::vector< size_t > &freeVertex , size_t vertexCount , const std::vector< double > &diagonal , const std::vector< std::pair< size_t , double > > &penalties );

	/// A positive factor or weight in two significant digits, rounded up (so that advice built on it is enough).
	std::string RoundedUpText( double x );

	/// The worst part that falls short of the bound and whose pivots (2F entries, with their diagonal entries, penalties
	/// included) show it: its index, or -1 when every part is held. Without pivots (a failed factorisation) every part
	/// that falls short counts.
	int64_t WeakestSoftPart( const SoftHold &hold , const std::vector< double > *pivots , const std::vector< double > &diagonal );
}
