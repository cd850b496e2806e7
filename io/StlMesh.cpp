/*
 * Turns either kind of STL into an indexed mesh. ReadStlMesh looks at the first 84 bytes without
 * consuming them, decides between the two formats and hands the file to ReadBinary or ReadAscii.
 * Both return the same thing, a flat list of nine doubles per triangle with no sharing between
 * triangles, and WeldVertices turns that list into positions and indices. Normals are parsed or
 * stepped over but not kept, and a file that ends early throws instead of giving a partial mesh.
 */
#include "io/StlMesh.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "io/InputFile.h"
#include "io/LineWords.h"
#include "io/WeldVertices.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		constexpr const char *Function = "Tolvane::ReadStlMesh";
		// The header is 80 bytes and a 4-byte count; a record is 12 bytes of normal, 9 floats of 4
		// bytes for the corners and 2 more bytes that are not used: 12 + 36 + 2 = 50.
		constexpr uint64_t HeaderBytes = 84 , RecordBytes = 50;

		// Built by shifts, so the result does not depend on the host's byte order: the bytes 2, 1,
		// 0, 0 give 2 + 256 = 258. Widening before the shift keeps b[3]<<24 out of signed int.
		uint32_t LittleEndianWord( const unsigned char *b ){ return uint32_t( b[0] ) | uint32_t( b[1] )<<8 | uint32_t( b[2] )<<16 | uint32_t( b[3] )<<24; }

		float LittleEndianFloat( const unsigned char *b )
		{
			const uint32_t w = LittleEndianWord( b );
			float f;
			std::memcpy( &f , &w , sizeof( f ) );
			return f;
		}

		// Triangle records after the 84-byte header, as corner positions.
		std::vector< double > ReadBinary( InputFile &file , const std::string &header )
		{
			const uint64_t n = LittleEndianWord( reinterpret_cast< const unsigned char * >( header.data()+80 ) );
			std::vector< double > corners;
			const uint64_t left = file.remaining();
			// The count is not believed beyond the bytes that are there: with 500 bytes left at
			// most 10 triangles, 90 doubles, are reserved. When the length is unknown nothing is
			// reserved and the vector grows as records arrive.
			corners.reserve( static_cast< size_t >( 9*std::min( n , left==UINT64_MAX ? 0 : left/RecordBytes ) ) );
			const std::string sizeNote = " (a binary STL of " + std::to_string( n ) + " triangles has 84 + 50 x " + std::to_string( n ) + " = " + std::to_string( HeaderBytes+RecordBytes*n ) + " bytes)";
			unsigned char record[RecordBytes];
			for( uint64_t t=0 ; t<n ; t++ )
			{
				const size_t got = file.read( record , RecordBytes );
				if( got<RecordBytes ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , file.name() , ": the file ends inside triangle record " , t , " of its " , n , sizeNote , "; the file is cut short: export or copy it again" );
				// The facet normal (bytes 0 to 11) is not used.
				for( size_t k=0 ; k<9 ; k++ ) corners.push_back( static_cast< double >( LittleEndianFloat( record+12+4*k ) ) );
			}
			char extra;
			if( file.read( &extra , 1 ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , file.name() , ": the file holds more bytes after its " , n , " triangle records" , sizeNote , "; it is no binary STL that tanfield can trust" );
			return corners;
		}

		// The facets of an ASCII STL, as corner positions.
		std::vector< double > ReadAscii( InputFile &file )
		{
			std::vector< double > corners;
			std::string line;
			std::vector< std::string_view > words;
			size_t w = 0;
			auto where = [&]( void ){ return file.name() + ", line " + std::to_string( file.line_number() ); };
			// The next word, "" at the end of the file; words of a line are taken one by one.
			auto word = [&]( void ) -> std::string_view
			{
				// A loop and not a single test, because a blank line gives no words. Reading a
				// line invalidates the views taken from the one before, so a word has to be used
				// before the next is asked for.
				while( w>=words.size() )
				{
					if( !file.next_line( line ) ) return std::string_view();
					SplitWords( line , words , false );
					w = 0;
				}
				return words[w++];
			};
			auto expect = [&]( const char *keyword , const char *context )
			{
				const std::string_view got = word();
				if( got.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": the file ends where \"" , keyword , "\" should come " , context , "; the file is cut short: export or copy it again" );
				if( got!=keyword ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": expected \"" , keyword , "\" " , context , ", got " , QuotedWord( got ) );
			};
			auto number = [&]( const char *context ) -> double
			{
				const std::string_view got = word();
				double value;
				if( got.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": the file ends inside " , context , "; the file is cut short: export or copy it again" );
				if( !ParseReal( got , value ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , QuotedWord( got ) , " in " , context , " is not a number" );
				return value;
			};
			uint64_t facet = 0;
			bool inSolid = false;
			for( ;; )
			{
				// Two states: outside a solid only "solid" or the end of the file may come, inside
				// it only "facet" or "endsolid". The facet number runs on from one solid to the
				// next.
				const std::string_view key = word();
				if( key.empty() ) break;
				if( !inSolid )
				{
					if( key!="solid" ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": expected \"solid\", got " , QuotedWord( key ) );
					// The solid's name is the rest of the line.
					inSolid = true , w = words.size();
					continue;
				}
				if( key=="endsolid" ){ inSolid = false , w = words.size() ; continue; }
				const std::string context = "facet " + std::to_string( facet );
				if( key!="facet" ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": expected \"facet\" or \"endsolid\", got " , QuotedWord( key ) );
				expect( "normal" , ( "in " + context ).c_str() );
				for( size_t k=0 ; k<3 ; k++ ) number( ( "the normal of " + context ).c_str() );
				expect( "outer" , ( "in " + context ).c_str() );
				expect( "loop" , ( "in " + context ).c_str() );
				size_t vertices = 0;
				for( ;; )
				{
					const std::string_view next = word();
					if( next=="endloop" ) break;
					if( next.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": the file ends inside " , context , "; the file is cut short: export or copy it again" );
					if( next!="vertex" ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": expected \"vertex\" or \"endloop\" in " , context , ", got " , QuotedWord( next ) );
					std::array< double , 3 > p;
					for( size_t k=0 ; k<3 ; k++ ) p[k] = number( ( "a vertex of " + context ).c_str() );
					// Further vertices are parsed and counted but not stored, so the message below
					// can give the true size of the polygon.
					if( vertices<3 ) corners.insert( corners.end() , p.begin() , p.end() );
					vertices++;
				}
				if( vertices!=3 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , context , " has " , vertices , vertices==1 ? " vertex" : " vertices" , ", not 3; " , TriangulateAdvice );
				expect( "endfacet" , ( "after " + context ).c_str() );
				facet++;
			}
			if( inSolid ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , file.name() , ": the file ends before \"endsolid\" (after " , facet , facet==1 ? " facet" : " facets" , "); the file is cut short: export or copy it again" );
			return corners;
		}
	}

	MeshArrays ReadStlMesh( const std::string &fileName , bool *binary )
	{
		InputFile file( fileName , Function );
		const std::string head = file.peek( HeaderBytes );
		// The last test in the loop is needed because strchr also finds the terminating zero of
		// its list, so a zero byte would pass as a blank.
		size_t start = 0;
		while( start<head.size() && std::strchr( " \t\r\n" , head[start] ) && head[start] ) start++;
		const bool solid = head.compare( start , 5 , "solid" )==0;
		const bool zeroByte = head.find( '\0' )!=std::string::npos;
		bool sizeFits = false;
		if( head.size()==HeaderBytes && file.size_known() )
			sizeFits = file.size()==HeaderBytes + RecordBytes*uint64_t( LittleEndianWord( reinterpret_cast< const unsigned char * >( head.data()+80 ) ) );
		const bool isBinary = sizeFits || !solid || zeroByte;
		std::vector< double > corners;
		if( isBinary )
		{
			if( head.size()<HeaderBytes ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , fileName , ": " , head.size() , " bytes, fewer than the 84 of a binary STL's header, and no ASCII STL (which starts with \"solid\")" );
			char skipped[HeaderBytes];
			// The peek left the position at the start, so the header has to be read past before
			// the first record.
			file.read( skipped , HeaderBytes );
			corners = ReadBinary( file , head );
		}
		else corners = ReadAscii( file );
		// Without any shared corner the weld would give one vertex per corner, so the corner count
		// has to fit the 32-bit indices.
		if( corners.size()/3>=UINT32_MAX ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , fileName , ": " , corners.size()/9 , " triangles, more corners than tanfield indexes" );
		MeshArrays mesh;
		WeldVertices( corners , mesh.positions , mesh.triangles );
		// Set last, so a failure leaves the caller's value unchanged.
		if( binary ) *binary = isBinary;
		return mesh;
	}
}
