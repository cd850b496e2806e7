#include "api/Convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

		std::string NumberText( double value )
		{
			if( std::isnan( value ) ) return "nan";
			if( std::isinf( value ) ) return value<0 ? "-inf" : "inf";
			// The shortest digits that read back, d.ddd and the decimal exponent, laid out as repr does: fixed for
			// exponents from -4 to 15 (with ".0" for a whole number), else d.ddde+XX.
			char buffer[64];
			char *end = std::to_chars( buffer , buffer+sizeof( buffer ) , value , std::chars_format::scientific ).ptr;
			std::string text( buffer , static_cast< size_t >( end-buffer ) );
			std::string sign;
			if( text[0]=='-' ) sign = "-" , text.erase( 0 , 1 );
			const size_t e = text.find( 'e' );
			const int exponent = std::atoi( text.c_str()+e+1 );
			std::string digits = text.substr( 0 , e );
			if( digits.size()>1 ) digits.erase( 1 , 1 );
			if( exponent<-4 || exponent>=16 )
			{
				std::string mantissa = digits.substr( 0 , 1 ) + ( digits.size()>1 ? "." + digits.substr( 1 ) : "" );
				const int a = exponent<0 ? -exponent : exponent;
				return sign + mantissa + ( exponent<0 ? "e-" : "e+" ) + ( a<10 ? "0" : "" ) + std::to_string( a );
			}
			if( exponent<0 ) return sign + "0." + std::string( static_cast< size_t >( -exponent-1 ) , '0' ) + digits;
			const size_t whole = static_cast< size_t >( exponent )+1;
			if( digits.size()<=whole ) return sign + digits + std::string( whole-digits.size() , '0' ) + ".0";
			return sign + digits.substr( 0 , whole ) + "." + digits.substr( whole );
		}

		std::string RowText( const Vector &v ){ return "(" + NumberText( v[0] ) + ", " + NumberText( v[1] ) + ", " + NumberText( v[2] ) + ")"; }

		namespace
		{
			bool Finite( const Vector &v ){ return std::isfinite( v[0] ) && std::isfinite( v[1] ) && std::isfinite( v[2] ); }
		}

		void RequireFinitePositions( const std::vector< Vector > &positions , const std::vector< Tolvane::TriangleIndex > &triangles , const char *function )
		{
			for( size_t t=0 ; t<triangles.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( !Finite( positions[ triangles[t][k] ] ) )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Vertex " , triangles[t][k] , " of face " , t , " has a non-finite position: " , RowText( positions[ triangles[t][k] ] ) );
		}

		void RequireFinite( const std::vector< Vector > &rows , const char *what , const char *function , const std::vector< Tolvane::TriangleIndex > *triangles )
		{
			std::vector< char > used;
			if( triangles )
			{
				used.assign( rows.size() , 0 );
				for( const Tolvane::TriangleIndex &t : *triangles ) for( unsigned int k=0 ; k<3 ; k++ ) used[ t[k] ] = 1;
			}
			for( size_t i=0 ; i<rows.size() ; i++ ) if( ( !triangles || used[i] ) && !Finite( rows[i] ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , what , " " , i , " is not finite: " , RowText( rows[i] ) );
		}

		std::vector< Vector > UnitNormals( const Mesh &mesh , const std::vector< Vector > &positions , const std::vector< Tolvane::TriangleIndex > &triangles )
		{
			RequireFinitePositions( positions , triangles , "tanfield::Mesh" );
			std::vector< Vector > normals;
			if( mesh.normals.rows()==0 ) normals = Tolvane::AreaWeightedNormals( positions , triangles );
			else if( static_cast< size_t >( mesh.normals.rows() )!=positions.size() )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Mesh" , "Normals for " , mesh.normals.rows() , " vertices, the mesh has " , positions.size() );
			else
			{
				normals = ToVectors( mesh.normals );
				RequireFinite( normals , "Normal" , "tanfield::Mesh" , &triangles );
			}
			for( Vector &n : normals ) n *= 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] );
			return normals;
		}
	}
}
