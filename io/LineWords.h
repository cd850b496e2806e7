#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tolvane
{
	/// The words of a line (split at spaces, tabs, form feeds, vertical tabs and carriage returns), up to a '#' when
	/// comments is true.
	void SplitWords( const std::string &line , std::vector< std::string_view > &words , bool comments );

	/// The word as a number, as strtod reads it in full; false (value unchanged) for any other word.
	bool ParseReal( std::string_view word , double &value );

	/// The word as an optionally signed decimal integer that fits 64 bits; false (value unchanged) for any other word.
	bool ParseInteger( std::string_view word , int64_t &value );

	/// A word as messages quote it: at most 40 characters, then "...".
	std::string QuotedWord( std::string_view word );

	/// The sentence that ends a message about a polygon that is not a triangle: what to do about it.
	extern const char *const TriangulateAdvice;
}
