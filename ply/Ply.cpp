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
				Vantrel::PlyColumns vertices;
				uint64_t vertexCount = 0 , faces = 0;
				std::vector< uint32_t > triangles;
				auto slots = [&]( uint64_t n ){ triangles.resize( static_cast< size_t >( 3*n ) ) ; return triangles.data(); };
				const int type = ReadTriangleColumns( std::move( file ) , vertices , vertexCount , slots , faces );
				triangles.resize( static_cast< size_t >( 3*faces ) );
				// Coordinates the file lacks are 0. Each column is freed once copied.
				auto interleave = [&]( size_t first )
				{
					std::vector< double > p( static_cast< size_t >( 3*vertexCount ) , 0. );
					for( size_t c=0 ; c<3 ; c++ ) if( vertices.found[first+c] )
					{
						const std::vector< double > &column = vertices.values[first+c];
						for( size_t v=0 ; v<vertexCount ; v++ ) p[3*v+c] = column[v];
						std::vector< double >().swap( vertices.values[first+c] );
					}
					return p;
				};
				mesh.positions = interleave( 0 );
				if( vertices.found[3] && vertices.found[4] && vertices.found[5] ) mesh.normals = interleave( 3 );
				else mesh.normals.clear();
				mesh.triangles = std::move( triangles );
				mesh.fileType = type;
			}

			void WriteMesh( std::unique_ptr< Vantrel::PlyFile > ply , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount )
			{
				ply->element_count( "vertex" , vertexCount );
				for( const std::string &name : names ) ply->describe_property( "vertex" , Vantrel::PlyProperty( name , Vantrel::PLY_DOUBLE ) );
				ply->element_count( "face" , faceCount );
				// Many readers reject a binary face list whose count is wider than a byte, and every reader takes "uchar int".
				uint64_t largest = faces.offsets ? 0 : static_cast< uint64_t >( faces.length );
				if( faces.offsets ) for( uint64_t f=0 ; f<faceCount ; f++ ) largest = std::max( largest , faces.offsets[f+1]-faces.offsets[f] );
				ply->describe_property( "face" , Vantrel::PlyProperty( "vertex_indices" , Vantrel::PLY_INT , 1 , largest>255 ? Vantrel::PLY_INT : Vantrel::PLY_UCHAR ) );
				ply->header_complete();
				ply->put_element_setup( "vertex" );
				ply->put_columns( columns );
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
			ReadTriangleMesh( OpenPly( name , size ? data : &none , size ) , mesh );
		}

		void WriteMesh( const std::string &fileName , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , int fileType )
		{
			float version;
			std::unique_ptr< Vantrel::PlyFile > ply = Vantrel::PlyFile::Write( fileName , { "vertex" , "face" } , fileType , version );
			if( !ply ) ThrowException( __FILE__ , __LINE__ , "Tolvane::PLY::WritePolygons" , "could not write ply file: " , fileName );
			WriteMesh( std::move( ply ) , names , columns , vertexCount , faces , faceCount );
		}

		void WriteMesh( std::unique_ptr< OutputFile > out , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , int fileType )
		{
			float version;
			WriteMesh( Vantrel::PlyFile::Write( std::move( out ) , { "vertex" , "face" } , fileType , version ) , names , columns , vertexCount , faces , faceCount );
		}
	}
}
