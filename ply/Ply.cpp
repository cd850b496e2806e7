/*
 * Moves polygon data between PLY files and plain arrays. Both readers open their source with
 * OpenPly and share one helper, which lends ReadSimplices growing local vectors and hands them to
 * the mesh at the end. Both writers obtain a PlyFile, from a name or an already opened output, and
 * pass it to a helper that declares the elements, completes the header and writes the vertex
 * records before the faces.
 */
#include "ply/Ply.h"

#include <algorithm>

namespace Tolvane
{
	namespace PLY
	{
		namespace
		{
			void ReadTriangleMesh( std::unique_ptr< Vantrel::PlyFile > file , PlyMesh &mesh )
			{
				std::vector< double > positions , normals;
				std::vector< uint32_t > triangles;
				MeshStorage storage;
				// With the reserve callbacks below set, n grows block by block, and resize keeps
				// what is already read: 5000 binary vertices arrive as n = 4096, then 5000, so
				// 12288 and then 15000 doubles. The address is taken after resize, which may move
				// the vector.
				storage.positions = [&]( uint64_t n ){ positions.resize( static_cast< size_t >( 3*n ) ) ; return positions.data(); };
				storage.normals = [&]( uint64_t n ){ normals.resize( static_cast< size_t >( 3*n ) ) ; return normals.data(); };
				storage.triangles = [&]( uint64_t n ){ triangles.resize( static_cast< size_t >( 3*n ) ) ; return triangles.data(); };
				// Room reserved at once and filled block by block: each block is cleared by resize while it is in cache.
				storage.reserveVertices = [&]( uint64_t n , bool withNormals ){ positions.reserve( static_cast< size_t >( 3*n ) ) ; if( withNormals ) normals.reserve( static_cast< size_t >( 3*n ) ); };
				storage.reserveTriangles = [&]( uint64_t n ){ triangles.reserve( static_cast< size_t >( 3*n ) ); };
				uint64_t V , T;
				bool hasNormals;
				const int type = ReadSimplices( std::move( file ) , storage , V , T , hasNormals );
				// An earlier vertex element may have filled normals while the last one has none;
				// hasNormals is then false and the stale values are dropped here.
				positions.resize( static_cast< size_t >( 3*V ) ) , normals.resize( hasNormals ? static_cast< size_t >( 3*V ) : 0 ) , triangles.resize( static_cast< size_t >( 3*T ) );
				// The mesh is first touched here, after everything that can throw, and moving
				// vectors cannot fail, so a failed read leaves it as it was.
				mesh.positions = std::move( positions ) , mesh.normals = std::move( normals ) , mesh.triangles = std::move( triangles );
				mesh.fileType = type;
			}

			void WritePolygons( std::unique_ptr< Vantrel::PlyFile > ply , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , const std::vector< std::string > &comments )
			{
				ply->comments = comments;
				ply->element_count( "vertex" , vertexCount );
				for( const std::string &name : names ) ply->describe_property( "vertex" , Vantrel::PlyProperty( name , Vantrel::PLY_DOUBLE ) );
				ply->element_count( "face" , faceCount );
				// Many readers reject a binary face list whose count is wider than a byte, and every reader takes "uchar int".
				uint64_t largest = faces.offsets ? 0 : static_cast< uint64_t >( faces.length );
				// Offsets hold faceCount+1 entries, and neighbours differ by a face's corner
				// count: 0, 3, 7 means faces of 3 and 4 corners, so largest is 4. Without offsets
				// each face has faces.length corners.
				if( faces.offsets ) for( uint64_t f=0 ; f<faceCount ; f++ ) largest = std::max( largest , faces.offsets[f+1]-faces.offsets[f] );
				// A count of 255 still fits an unsigned byte; 256 switches the count of the whole
				// list to int.
				ply->describe_property( "face" , Vantrel::PlyProperty( "vertex_indices" , Vantrel::PLY_INT , 1 , largest>255 ? Vantrel::PLY_INT : Vantrel::PLY_UCHAR ) );
				ply->header_complete();
				ply->put_element_setup( "vertex" );
				ply->put_columns( columns );
				// PLY records carry no element names, so the data must follow the order in which
				// the header declared the elements.
				ply->put_element_setup( "face" );
				ply->put_columns( {} , { faces } );
				ply->finish_write();
			}
		}

		void ReadTriangleMesh( const std::string &fileName , PlyMesh &mesh ){ ReadTriangleMesh( OpenPly( fileName ) , mesh ); }

		void ReadTriangleMeshFromMemory( const void *data , size_t size , const std::string &name , PlyMesh &mesh )
		{
			// A non-null address even for no bytes, so OpenPly reads memory.
			static const char none = 0;
			// Null data would make OpenPly look for a file called name instead.
			ReadTriangleMesh( OpenPly( name , size ? data : &none , size ) , mesh );
		}

		void WritePolygons( const std::string &fileName , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , int fileType , const std::vector< std::string > &comments )
		{
			float version;
			std::unique_ptr< Vantrel::PlyFile > ply = Vantrel::PlyFile::Write( fileName , { "vertex" , "face" } , fileType , version );
			// The shared writer dereferences the pointer at once, so a null result has to become
			// an exception here.
			if( !ply ) ThrowException( __FILE__ , __LINE__ , "Tolvane::PLY::WritePolygons" , "could not write ply file: " , fileName );
			WritePolygons( std::move( ply ) , names , columns , vertexCount , faces , faceCount , comments );
		}

		void WritePolygons( std::unique_ptr< OutputFile > out , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , int fileType , const std::vector< std::string > &comments )
		{
			float version;
			WritePolygons( Vantrel::PlyFile::Write( std::move( out ) , { "vertex" , "face" } , fileType , version ) , names , columns , vertexCount , faces , faceCount , comments );
		}
	}
}
