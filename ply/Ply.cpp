#include "ply/Ply.h"

namespace Tolvane
{
	namespace PLY
	{
		void ReadTriangleMesh( const std::string &fileName , std::vector< Point< double , 3 > > &positions , std::vector< Point< double , 3 > > &normals , std::vector< TriangleIndex > &triangles , int &fileType )
		{
			typedef DataFactory::Factory< double , DataFactory::PositionFactory< double , 3 > , DataFactory::NormalFactory< double , 3 > > ReadFactory;
			const ReadFactory factory( DataFactory::PositionFactory< double , 3 >( DataFactory::DOUBLE ) , DataFactory::NormalFactory< double , 3 >( DataFactory::DOUBLE ) );
			std::vector< ReadFactory::VertexType > vertices;
			std::vector< bool > readFlags;
			fileType = ReadSimplices( fileName , factory , vertices , triangles , readFlags );

			positions.resize( vertices.size() );
			for( size_t i=0 ; i<vertices.size() ; i++ ) positions[i] = vertices[i].get< 0 >();

			if( factory.componentHasReadProperties( 1 , readFlags ) )
			{
				normals.resize( vertices.size() );
				for( size_t i=0 ; i<vertices.size() ; i++ ) normals[i] = vertices[i].get< 1 >();
			}
			else
			{
				// Area-weighted normals: each triangle adds ( p_b - p_a ) x ( p_c - p_a ), twice its area times its unit normal.
				normals.assign( positions.size() , Point< double , 3 >() );
				for( const TriangleIndex &t : triangles )
				{
					const Point< double , 3 > n = cross( positions[ t[1] ] - positions[ t[0] ] , positions[ t[2] ] - positions[ t[0] ] );
					normals[ t[0] ] += n , normals[ t[1] ] += n , normals[ t[2] ] += n;
				}
			}
		}
	}
}
