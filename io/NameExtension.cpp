/*
 * Picks a mesh reader from a file name: MeshReaderOf first makes sure that the last '.' comes
 * after the last '/', then lets NameExtension cut out and lower-case the piece after it.
 */
#include "io/NameExtension.h"

namespace Tolvane
{
	std::string NameExtension( const std::string &fileName )
	{
		const size_t dot = fileName.find_last_of( '.' );
		std::string piece = dot==std::string::npos ? fileName : fileName.substr( dot+1 );
		for( char &c : piece ) if( c>='A' && c<='Z' ) c = static_cast< char >( c - 'A' + 'a' );
		return piece;
	}

	std::string MeshReaderOf( const std::string &fileName )
	{
		const size_t dot = fileName.find_last_of( "./" );
		if( dot==std::string::npos || fileName[dot]!='.' ) return "ply";
		const std::string piece = NameExtension( fileName );
		return piece=="obj" || piece=="off" || piece=="stl" ? piece : "ply";
	}
}
