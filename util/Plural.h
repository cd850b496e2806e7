#pragma once

#include <cstdint>
#include <string>

namespace Tolvane
{
	/// A count and its noun in the form the count takes: Counted( 1 , "degenerate triangle" , "degenerate triangles" )
	/// is "1 degenerate triangle", with 2 "2 degenerate triangles".
	inline std::string Counted( uint64_t count , const char *one , const char *many ){ return std::to_string( count ) + " " + ( count==1 ? one : many ); }
}
