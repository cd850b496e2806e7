#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace Tolvane
{
	/// A prescribed vector at a vertex: ( 0-based vertex index , vector in mesh coordinates ).
	typedef std::pair< uint64_t , std::array< double , 3 > > Constraint;

	/// Reads whitespace-separated records "index x y z" in file order; duplicates are kept. Line breaks do not matter,
	/// and a line whose first word begins with '#' is a comment. The index must be a word of decimal digits (a whole
	/// non-negative number below 2^64), each component a finite number, a word that strtod reads in full; nothing is
	/// ever split out of a word. A word that is neither, a trailing partial record or a component that is not finite
	/// throws InvalidInputError naming the file, the line and the word ("c.txt, line 2: \"0x\" is not a number (...)").
	/// A negative index ("-1") throws IndexOutOfRangeError showing it as written ("Constraint 3 has a negative vertex
	/// index: -1", records counted from 0), and so does an index too large for 64 bits.
	/// A file that cannot be opened or read, or a folder, throws IOFailure ("Failed to open file for reading: <name>
	/// (<reason>)").
	std::vector< Constraint > ReadConstraints( const std::string &fileName );

	/// ReadConstraints from a stream; name is used in messages only.
	std::vector< Constraint > ReadConstraints( std::istream &stream , const std::string &name );
}
