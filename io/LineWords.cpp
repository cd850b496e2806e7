/*
 * Cuts a text line into words and converts single words to numbers. The parsers accept a word only
 * if all of it is used, and leave value untouched when they return false.
 */
#include "io/LineWords.h"

#include <charconv>
#include <cstdlib>

namespace Tolvane
{
	const char *const TriangulateAdvice = "tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: Filters > Polygonal and Quad Mesh > Turn into a Pure-Triangular mesh; Blender: Edit Mode, Face > Triangulate Faces)";

	// The words are views into line, valid only while it lives unchanged. With comments set, '#'
	// ends the line even inside a word: "1 2#x" gives "1" and "2".
	void SplitWords( const std::string &line , std::vector< std::string_view > &words , bool comments )
	{
		words.clear();
		const char *p = line.data() , *end = line.data()+line.size();
		auto space = []( char c ){ return c==' ' || c=='\t' || c=='\r' || c=='\f' || c=='\v'; };
		while( p<end )
		{
			while( p<end && space( *p ) ) p++;
			if( p==end || ( comments && *p=='#' ) ) break;
			const char *first = p;
			while( p<end && !space( *p ) && !( comments && *p=='#' ) ) p++;
			words.emplace_back( first , static_cast< size_t >( p-first ) );
		}
	}

	bool ParseReal( std::string_view word , double &value )
	{
		// strtod wants a terminated string; a word longer than any number's text is no number.
		char text[128];
		if( word.empty() || word.size()>=sizeof( text ) ) return false;
		word.copy( text , word.size() );
		text[ word.size() ] = 0;
		char *end = nullptr;
		const double v = std::strtod( text , &end );
		// Rejects trailing text such as "1.5x"; "nan" and "inf" pass, as strtod reads them.
		if( end!=text+word.size() ) return false;
		value = v;
		return true;
	}

	bool ParseInteger( std::string_view word , int64_t &value )
	{
		// from_chars takes a minus sign but no plus, so "+7" is read as "7".
		if( !word.empty() && word[0]=='+' ) word.remove_prefix( 1 );
		if( word.empty() || word[0]=='+' ) return false;
		int64_t v = 0;
		const std::from_chars_result r = std::from_chars( word.data() , word.data()+word.size() , v );
		// Fails for a number outside the 64-bit signed range as well as for "12x".
		if( r.ec!=std::errc() || r.ptr!=word.data()+word.size() ) return false;
		value = v;
		return true;
	}

	std::string QuotedWord( std::string_view word )
	{
		return "\"" + ( word.size()>40 ? std::string( word.substr( 0 , 40 ) ) + "..." : std::string( word ) ) + "\"";
	}
}
