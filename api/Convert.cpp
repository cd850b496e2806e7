#include "api/Convert.h"

#include <cmath>

#include "geometry/VertexNormals.h"
#include "util/Exceptions.h"

namespace tanfield
{
	namespace detail
	{
		using Tolvane::ErrorOut;

		std::vector< Vector > ToVectors( const Eigen::Ref< const VectorArray > &rows )
		{
			std::vector< Vector > vectors( static_cast< size_t >( rows.rows() ) );
			for( size_t i=0 ; i<vectors.size() ; i++ ) vectors[i] = Vector( rows( i , 0 ) , rows( i , 1 ) , rows( i , 2 ) );
			return vectors;
		}

		VectorArray ToArray( const std::vector< Vector > &vectors )
		{
			VectorArray rows( static_cast< Eigen::Index >( vectors.size() ) , 3 );
			for( size_t i=0 ; i<vectors.size() ; i++ ) for( unsigned int k=0 ; k<3 ; k++ ) rows( i , k ) = vectors[i][k];
			return rows;
		}

		std::vector< Tolvane::TriangleIndex > ToTriangles( const Eigen::Ref< const TriangleArray > &rows , std::size_t vertexCount )
		{
			std::vector< Tolvane::TriangleIndex > triangles( static_cast< size_t >( rows.rows() ) );
			for( size_t t=0 ; t<triangles.size() ; t++ )
			{
				for( unsigned int k=0 ; k<3 ; k++ ) if( rows( t , k )>=vertexCount )
					ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "tanfield::Mesh" , "Face " , t , " has vertex index " , rows( t , k ) , ", not below the vertex count " , vertexCount );
				triangles[t] = Tolvane::TriangleIndex( rows( t , 0 ) , rows( t , 1 ) , rows( t , 2 ) );
			}
			return triangles;
		}

		TriangleArray ToArray( const std::vector< Tolvane::TriangleIndex > &triangles )
		{
			TriangleArray rows( static_cast< Eigen::Index >( triangles.size() ) , 3 );
			for( size_t t=0 ; t<triangles.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) rows( t , k ) = triangles[t][k];
			return rows;
		}

		std::vector< Vector > UnitNormals( const Mesh &mesh , const std::vector< Vector > &positions , const std::vector< Tolvane::TriangleIndex > &triangles )
		{
			std::vector< Vector > normals;
			if( mesh.normals.rows()==0 ) normals = Tolvane::AreaWeightedNormals( positions , triangles );
			else if( static_cast< size_t >( mesh.normals.rows() )!=positions.size() )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Mesh" , "Normals for " , mesh.normals.rows() , " vertices, the mesh has " , positions.size() );
			else normals = ToVectors( mesh.normals );
			for( Vector &n : normals ) n *= 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] );
			return normals;
		}
	}
}
