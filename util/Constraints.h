#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"

namespace Tolvane
{
	/// A prescribed vector at a vertex: ( 0-based vertex index , vector in mesh coordinates ).
	typedef std::pair< uint64_t , Point< double , 3 > > Constraint;

	/// Reads whitespace-separated records "index x y z" (index unsigned 64-bit, components doubles)
	/// in file order; duplicates are kept. Reading stops at the first token that is not the expected
	/// number or at a trailing partial record, keeping the complete records before it, with a warning.
	/// A file that cannot be opened gives a warning and no records.
	std::vector< Constraint > ReadConstraints( const std::string &fileName );
}
