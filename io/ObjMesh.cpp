/*
 * Reads the lines of an OBJ file once, from top to bottom, growing the positions, the normals and
 * the triangles as they come. Each face corner is resolved against the counts reached so far, so
 * an index to something defined further down is an error. Along the way normalOf keeps the normal
 * that each vertex was first given, and normalsUsable drops to false at the first conflict or
 * corner without a normal. After the last line the normals are rearranged to one per vertex, or
 * left out altogether.
 */
#include "io/ObjMesh.h"

#include <array>
#include <cstring>

#include "io/InputFile.h"
#include "io/LineWords.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		constexpr const char *Function = "Tolvane::ReadObjMesh";
		// Cannot clash with a real index: the limit checked before each insertion keeps the
		// largest index at UINT32_MAX - 1.
		constexpr uint32_t NoNormal = UINT32_MAX;
	}

	MeshArrays ReadObjMesh( const std::string &fileName )
	{
		InputFile file( fileName , Function );
		MeshArrays mesh;
		std::vector< double > vn;
		// Per vertex, the normal index its corners give (NoNormal: none yet); the file's normals are used only when
		// every vertex gets exactly one.
		std::vector< uint32_t > normalOf;
		bool normalsUsable = true;
		uint64_t faces = 0;
		std::string line;
		std::vector< std::string_view > words;
		auto where = [&]( void ){ return fileName + ", line " + std::to_string( file.line_number() ); };
		auto count = [&]( const std::vector< double > &values ){ return static_cast< int64_t >( values.size()/3 ); };
		// A 1-based or negative (relative) index into n items, as a 0-based one.
		auto resolve = [&]( std::string_view word , int64_t n , const char *what , const std::string_view &corner ) -> uint32_t
		{
			int64_t i = 0;
			if( !ParseInteger( word , i ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , faces , " has corner " , QuotedWord( corner ) , ", whose " , what , " index " , QuotedWord( word ) , " is not a whole number" );
			if( i==0 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , faces , " has " , what , " index 0; OBJ indices start at 1 (negative ones count back from the last " , what , ")" );
			// With n = 5, index 1 gives 0, -1 gives 4 and -5 gives 0, while 6 gives 5 and -6 gives
			// -1, which the range check below rejects.
			const int64_t k = i>0 ? i-1 : n+i;
			if( k<0 || k>=n ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , faces , " has " , what , " index " , i , ", but " , n , " " , n==1 ? what : std::strcmp( what , "vertex" )==0 ? "vertices" : "normals" , n==1 ? " is" : " are" , " defined before it" );
			return static_cast< uint32_t >( k );
		};
		while( file.next_line( line ) )
		{
			SplitWords( line , words , true );
			if( words.empty() ) continue;
			const std::string_view key = words[0];
			if( key=="v" || key=="vn" )
			{
				const bool isNormal = key=="vn";
				const size_t numbers = words.size()-1;
				if( numbers<3 || ( isNormal && numbers!=3 ) || numbers>7 )
					ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , isNormal ? "a normal (vn) needs 3 numbers" : "a vertex (v) needs x, y and z (and at most 4 more numbers)" , "; got " , numbers );
				std::array< double , 3 > p;
				// Numbers past the third are parsed too, so that a bad word there still fails, but
				// they are not stored.
				for( size_t k=1 ; k<words.size() ; k++ )
				{
					double value;
					if( !ParseReal( words[k] , value ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": " , QuotedWord( words[k] ) , " is not a number" );
					if( k<=3 ) p[k-1] = value;
				}
				std::vector< double > &target = isNormal ? vn : mesh.positions;
				if( target.size()/3>=UINT32_MAX ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": more than " , UINT32_MAX-1 , isNormal ? " normals" : " vertices" , ", more than tanfield indexes" );
				target.insert( target.end() , p.begin() , p.end() );
				// Keeps normalOf as long as the list of vertices, so a resolved vertex index is
				// also valid in it.
				if( !isNormal ) normalOf.push_back( NoNormal );
			}
			else if( key=="f" )
			{
				const size_t corners = words.size()-1;
				if( corners!=3 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , faces , " has " , corners , corners==1 ? " corner" : " corners" , ", not 3; " , TriangulateAdvice );
				for( size_t k=1 ; k<=3 ; k++ )
				{
					// v, v/vt, v//vn or v/vt/vn
					const std::string_view corner = words[k];
					const size_t slash = corner.find( '/' );
					// Without a slash, substr takes the whole word, as slash is then npos. For
					// "7//2" slash is 1, rest is "/2" and second is 0, leaving "2" as the normal;
					// for "7/3" there is no second slash and no normal. The texture index is never
					// parsed.
					const uint32_t v = resolve( corner.substr( 0 , slash ) , count( mesh.positions ) , "vertex" , corner );
					uint32_t n = NoNormal;
					if( slash!=std::string_view::npos )
					{
						const std::string_view rest = corner.substr( slash+1 );
						const size_t second = rest.find( '/' );
						if( second!=std::string_view::npos )
						{
							const std::string_view normal = rest.substr( second+1 );
							if( normal.find( '/' )!=std::string_view::npos ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": face " , faces , " has corner " , QuotedWord( corner ) , ", not of the forms v, v/vt, v//vn or v/vt/vn" );
							if( !normal.empty() ) n = resolve( normal , count( vn ) , "normal" , corner );
						}
					}
					mesh.triangles.push_back( v );
					// A second normal for a vertex counts only when it differs from the first.
					if( n==NoNormal ) normalsUsable = false;
					else if( normalOf[v]==NoNormal ) normalOf[v] = n;
					else if( normalOf[v]!=n && std::memcmp( &vn[ 3*size_t( n ) ] , &vn[ 3*size_t( normalOf[v] ) ] , 3*sizeof( double ) ) ) normalsUsable = false;
				}
				faces++;
				if( faces>=UINT32_MAX ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , where() , ": more than " , UINT32_MAX-1 , " faces, more than tanfield indexes" );
			}
		}
		// Catches vertices that are in no face, which the loop over the corners never sees.
		for( uint32_t n : normalOf ) if( n==NoNormal ) normalsUsable = false;
		if( normalsUsable && !normalOf.empty() )
		{
			mesh.normals.resize( mesh.positions.size() );
			for( size_t v=0 ; v<normalOf.size() ; v++ ) for( size_t c=0 ; c<3 ; c++ ) mesh.normals[ 3*v+c ] = vn[ 3*size_t( normalOf[v] )+c ];
		}
		return mesh;
	}
}
