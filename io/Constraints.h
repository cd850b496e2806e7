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

	/// Reads records "index x y z" in file order; duplicates are kept. A record lies on one line, and a line holds whole
	/// records (one, or several side by side); a line whose first word begins with '#' is a comment, and a UTF-8
	/// byte-order mark at the very start is skipped. The index must be a word of decimal digits (a whole non-negative
	/// number below 2^64), each component a finite number, a word that strtod reads in full; nothing is ever split out
	/// of a word. A word that is neither, a line that ends inside a record or a component that is not finite throws
	/// InvalidInputError naming the file, the line and the word or what the line holds ("c.txt, line 2: \"0x\" is not a
	/// number (...)", "c.txt, line 3: the line holds 3 numbers (\"7 0 1\"), which do not make whole records: ...").
	/// A negative index ("-1") throws IndexOutOfRangeError showing it as written ("Constraint 3 has a negative vertex
	/// index: -1", records counted from 0), and so does an index too large for 64 bits.
	/// A file that cannot be opened or read, or a folder, throws IOFailure ("Failed to open file for reading: <name>
	/// (<reason>)").
	std::vector< Constraint > ReadConstraints( const std::string &fileName );

	/// ReadConstraints from a stream; name is used in messages only.
	std::vector< Constraint > ReadConstraints( std::istream &stream , const std::string &name );
}
