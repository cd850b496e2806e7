#include "ply/Ply.h"

#include "geometry/VertexNormals.h"

namespace Tolvane
{
	namespace PLY
	{
		namespace
		{
			void ReadTriangleMesh( std::unique_ptr< Vantrel::PlyFile > file , std::vector< Point< double , 3 > > &positions , std::vector< Point< double , 3 > > &normals , std::vector< TriangleIndex > &triangles , int &fileType , bool *normalsFromFile )
			{
				Vantrel::PlyColumns vertices;
				uint64_t vertexCount = 0 , faces = 0;
				std::vector< TriangleIndex > readTriangles;
				auto slots = [&]( uint64_t n ){ readTriangles.resize( static_cast< size_t >( n ) ) ; return reinterpret_cast< uint32_t * >( readTriangles.data() ); };
				const int type = ReadTriangleColumns( std::move( file ) , vertices , vertexCount , slots , faces );
				readTriangles.resize( static_cast< size_t >( faces ) );

				// Coordinates the file lacks are 0.
				auto points = [&]( size_t first )
				{
					std::vector< Point< double , 3 > > p( static_cast< size_t >( vertexCount ) );
					for( size_t c=0 ; c<3 ; c++ ) if( vertices.found[first+c] )
					{
						const std::vector< double > &column = vertices.values[first+c];
						for( size_t v=0 ; v<p.size() ; v++ ) p[v][c] = column[v];
					}
					return p;
				};
				std::vector< Point< double , 3 > > readPositions = points( 0 ) , readNormals;
				const bool hasNormals = vertices.found[3] && vertices.found[4] && vertices.found[5];
				if( hasNormals ) readNormals = points( 3 );
				else readNormals = AreaWeightedNormals( readPositions , readTriangles );
				positions = std::move( readPositions );
				normals = std::move( readNormals );
				triangles = std::move( readTriangles );
				fileType = type;
				if( normalsFromFile ) *normalsFromFile = hasNormals;
			}
		}

		void ReadTriangleMesh( const std::string &fileName , std::vector< Point< double , 3 > > &positions , std::vector< Point< double , 3 > > &normals , std::vector< TriangleIndex > &triangles , int &fileType , bool *normalsFromFile )
		{
			ReadTriangleMesh( OpenPly( fileName ) , positions , normals , triangles , fileType , normalsFromFile );
		}

		void ReadTriangleMeshFromMemory( const void *data , size_t size , const std::string &name , std::vector< Point< double , 3 > > &positions , std::vector< Point< double , 3 > > &normals , std::vector< TriangleIndex > &triangles , int &fileType , bool *normalsFromFile )
		{
			// A non-null address even for no bytes, so OpenPly reads memory.
			static const char none = 0;
			ReadTriangleMesh( OpenPly( name , size ? data : &none , size ) , positions , normals , triangles , fileType , normalsFromFile );
		}
	}
}
