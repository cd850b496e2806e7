/*
 * Reads an ASCII OFF file in the fixed order of its parts: keyword, counts, vertices, faces. The
 * next lambda drives all of it by refilling line and words with the next line that has words, so
 * blank and comment lines may stand anywhere between records. The words are views into line and
 * hold only until the following call. The vertex and face counts decide how many records are read,
 * and what comes after the last face is not looked at.
 */
#include "io/OffMesh.h"

#include <algorithm>

#include "io/InputFile.h"
#include "io/LineWords.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		constexpr const char *Function = "Tolvane::ReadOffMesh";
		// The shortest records: "0 0 0\n" and "3 0 0 0\n".
		constexpr uint64_t VertexBytes = 6 , FaceBytes = 8;

		// Whether the keyword is OFF with any of the prefixes ST, C, N (in that order).
		bool OffKeyword( std::string_view key )
		{
			// Each prefix is taken off at most once and in list order: "STCNOFF" shrinks to
			// "STCN", "CN", "N" and then nothing, which is accepted, while "NCOFF" loses its N
			// last and keeps "C", which is refused.
			if( key.size()<3 || key.substr( key.size()-3 )!="OFF" ) return false;
			key.remove_suffix( 3 );
			for( const char *prefix : { "ST" , "C" , "N" } ) if( key.substr( 0 , std::char_traits< char >::length( prefix ) )==prefix ) key.remove_prefix( std::char_traits< char >::length( prefix ) );
			return key.empty();
		}
	}

	MeshArrays ReadOffMesh( const std::string &fileName )
	{
		InputFile file( fileName , Function );
		MeshArrays mesh;
		std::string line;
		std::vector< std::string_view > words;
		auto where = [&]( void ){ return fileName + ", line " + std::to_string( file.line_number() ); };
		// The next line with words, false at the end of the file.
		auto next = [&]( void ){ while( file.next_line( line ) ){ SplitWords( line , words , true ) ; if( !words.empty() ) return true; } return false; };

		if( !next() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , fileName , " is empty: an OFF file starts with the keyword OFF" );
		const std::string_view key = words[0];
		// Comes before the general keyword test so that words such as "4OFF" or "nOFF" get a
		// message about the dimension. The lower-case n matters: "NOFF" with a capital is an
		// accepted keyword.
		if( key.size()>3 && key.substr( key.size()-3 )=="OFF" && key.find_first_of( "4n" )!=std::string_view::npos )
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , QuotedWord( key ) , " is an OFF of another dimension than 3, which tanfield does not read" );
		if( !OffKeyword( words[0] ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , QuotedWord( words[0] ) , " is not the keyword OFF that starts an OFF file" );
		if( words.size()>1 && words[1]=="BINARY" ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": a binary OFF file, which tanfield does not read; save it as ASCII OFF, OBJ, STL or PLY" );
		// The counts may share the keyword's line.
		words.erase( words.begin() );
		if( words.empty() && !next() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": the file ends before its counts \"V F E\"" );
		int64_t counts[3] = { 0 , 0 , 0 };
		// The edge count may be missing; it is checked like the others when present and not used
		// after that.
		if( words.size()<2 || words.size()>3 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": expected the counts \"V F E\" (vertices, faces, edges); got " , words.size() , words.size()==1 ? " word" : " words" );
		for( size_t k=0 ; k<words.size() ; k++ ) if( !ParseInteger( words[k] , counts[k] ) || counts[k]<0 )
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , QuotedWord( words[k] ) , " is not a count (a whole number, 0 or more)" );
		const uint64_t V = static_cast< uint64_t >( counts[0] ) , F = static_cast< uint64_t >( counts[1] );
		// Every index accepted below is less than V, so this makes the later cast to uint32_t
		// lossless.
		if( V>=UINT32_MAX ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , V , " vertices, more than tanfield indexes" );
		// Room for what the rest of the file can hold at most; a pipe grows as the records come.
		const uint64_t left = file.remaining();
		if( left!=UINT64_MAX )
		{
			// With 600 bytes left, a declared V of a billion reserves 100 vertices, 300 doubles. A
			// last line without its newline can make the estimate one record short, which costs no
			// more than a reallocation in push_back.
			mesh.positions.reserve( static_cast< size_t >( 3*std::min( V , left/VertexBytes ) ) );
			mesh.triangles.reserve( static_cast< size_t >( 3*std::min( F , left/FaceBytes ) ) );
		}
		for( uint64_t v=0 ; v<V ; v++ )
		{
			if( !next() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , fileName , ": the file ends after " , v , " of its " , V , " vertices (line " , file.line_number() , ")" );
			if( words.size()<3 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": vertex " , v , " needs x, y and z; got " , words.size() , words.size()==1 ? " number" : " numbers" );
			// Goes over all the words, so a bad extra number fails although just the first three
			// are kept.
			for( size_t k=0 ; k<words.size() ; k++ )
			{
				double value;
				if( !ParseReal( words[k] , value ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": vertex " , v , ": " , QuotedWord( words[k] ) , " is not a number" );
				if( k<3 ) mesh.positions.push_back( value );
			}
		}
		for( uint64_t f=0 ; f<F ; f++ )
		{
			if( !next() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , fileName , ": the file ends after " , f , " of its " , F , " faces (line " , file.line_number() , ")" );
			int64_t n = 0;
			if( !ParseInteger( words[0] , n ) || n<0 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , f , " starts with " , QuotedWord( words[0] ) , ", not its number of corners" );
			// Tested before the number of words, so a quad is reported as a face of 4 corners and
			// not as a line of the wrong length.
			if( n!=3 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , f , " has " , n , n==1 ? " corner" : " corners" , ", not 3; " , TriangulateAdvice );
			if( words.size()<4 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , f , " has " , words.size()-1 , " of its 3 indices" );
			for( size_t k=1 ; k<words.size() ; k++ )
			{
				if( k<=3 )
				{
					int64_t i = 0;
					if( !ParseInteger( words[k] , i ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , f , ": " , QuotedWord( words[k] ) , " is not a vertex index" );
					if( i<0 || static_cast< uint64_t >( i )>=V ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , f , " has vertex index " , i , ", not below the vertex count " , V , " (OFF indices start at 0)" );
					mesh.triangles.push_back( static_cast< uint32_t >( i ) );
				}
				else
				{
					// A colour: read and checked, dropped.
					double value;
					if( !ParseReal( words[k] , value ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , f , ": " , QuotedWord( words[k] ) , " is not a number" );
				}
			}
		}
		return mesh;
	}
}
