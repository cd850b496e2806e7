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
				typedef DataFactory::Factory< double , DataFactory::PositionFactory< double , 3 > , DataFactory::NormalFactory< double , 3 > > ReadFactory;
				typedef ReadFactory::VertexType Record;
				const ReadFactory factory{ DataFactory::PositionFactory< double , 3 >{ DataFactory::DOUBLE } , DataFactory::NormalFactory< double , 3 >{ DataFactory::DOUBLE } };
				std::vector< bool > readFlags;

				// The vertex records pass through a small block of factory records (set to the default, read, split into
				// positions and normals), so no record array of the whole element is made.
				// ASCII blocks are larger: their lines are converted concurrently.
				const size_t BinaryBlockSize = 2048 , AsciiBlockSize = size_t(1)<<17;
				std::vector< Point< double , 3 > > readPositions , readNormals;
				bool fileNormals = false;
				auto readVertices = [&]( Vantrel::PlyFile &ply , uint64_t count )
				{
					fileNormals = factory.componentHasReadProperties( 1 , readFlags );
					readPositions.clear() , readNormals.clear();
					// Sized by the count only when the file's size bounded it; a pipe's records grow as they arrive.
					if( ply.file.size_known() )
					{
						readPositions.reserve( count );
						if( fileNormals ) readNormals.reserve( count );
					}
					std::vector< Record > block;
					const size_t BlockSize = ply.file_type==Vantrel::FILE_ASCII ? AsciiBlockSize : BinaryBlockSize;
					for( uint64_t done=0 ; done<count ; )
					{
						const size_t n = static_cast< size_t >( std::min< uint64_t >( count-done , BlockSize ) );
						block.assign( n , factory.defaultValue() );
						ply.get_elements( block.data() , sizeof( Record ) , n );
						for( const Record &r : block ) readPositions.push_back( r.get< 0 >() );
						if( fileNormals ) for( const Record &r : block ) readNormals.push_back( r.get< 1 >() );
						done += n;
					}
				};
				std::vector< TriangleIndex > readTriangles;
				const int type = _detail::ReadSimplices( std::move( file ) , factory , RecordReader( readVertices ) , 0 , readTriangles , readFlags );

				const bool hasNormals = factory.componentHasReadProperties( 1 , readFlags );
				if( !hasNormals ) readNormals = AreaWeightedNormals( readPositions , readTriangles );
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
