/*
 * Gives the public entry points their shared helpers: pairs packed into public arrays, numbers
 * spelled for messages, and checks that throw InvalidInputError on bad rows. UnitNormals ties
 * these together, checking the positions, taking or computing the normals and then scaling them.
 * Triangle indices are used here without a bounds test, so they must have gone through
 * CheckedTriangles first.
 */
#include "api/Convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/VertexNormals.h"
#include "util/Exceptions.h"
#include "util/Plural.h"

namespace tanfield
{
	namespace detail
	{
		using Tolvane::ErrorOut;

		Constraints ToConstraints( const std::vector< std::pair< std::uint64_t , Vector > > &pairs )
		{
			Constraints result;
			result.indices.reserve( pairs.size() );
			result.vectors.resize( static_cast< Eigen::Index >( pairs.size() ) , 3 );
			for( size_t i=0 ; i<pairs.size() ; i++ )
			{
				result.indices.push_back( pairs[i].first );
				for( unsigned int k=0 ; k<3 ; k++ ) result.vectors( static_cast< Eigen::Index >( i ) , k ) = pairs[i].second[k];
			}
			return result;
		}

		std::string NumberText( double value )
		{
			if( std::isnan( value ) ) return "nan";
			if( std::isinf( value ) ) return value<0 ? "-inf" : "inf";
			// The shortest digits that read back, d.ddd and the decimal exponent, laid out as repr does: fixed for
			// exponents from -4 to 15 (with ".0" for a whole number), else d.ddde+XX.
			char buffer[64];
			char *end = std::to_chars( buffer , buffer+sizeof( buffer ) , value , std::chars_format::scientific ).ptr;
			// to_chars writes no terminating zero, so the length comes from the end pointer; the
			// shortest form of a double needs at most about 24 characters, well within the buffer.
			std::string text( buffer , static_cast< size_t >( end-buffer ) );
			std::string sign;
			// With the sign set aside the first digit is at index 0; negative zero keeps its sign
			// and ends as "-0.0".
			if( text[0]=='-' ) sign = "-" , text.erase( 0 , 1 );
			const size_t e = text.find( 'e' );
			const int exponent = std::atoi( text.c_str()+e+1 );
			std::string digits = text.substr( 0 , e );
			// Drops the point: 0.00012 arrives as "1.2e-04" and leaves digits "12" with exponent
			// -4, while "1e-05" has no point to drop.
			if( digits.size()>1 ) digits.erase( 1 , 1 );
			if( exponent<-4 || exponent>=16 )
			{
				std::string mantissa = digits.substr( 0 , 1 ) + ( digits.size()>1 ? "." + digits.substr( 1 ) : "" );
				const int a = exponent<0 ? -exponent : exponent;
				return sign + mantissa + ( exponent<0 ? "e-" : "e+" ) + ( a<10 ? "0" : "" ) + std::to_string( a );
			}
			// For digits "12" and exponent -4 three zeros go in, giving "0.00012".
			if( exponent<0 ) return sign + "0." + std::string( static_cast< size_t >( -exponent-1 ) , '0' ) + digits;
			const size_t whole = static_cast< size_t >( exponent )+1;
			// 1200 has digits "12" and four whole places, so two zeros are added: "1200.0"; 12.5
			// has digits "125" and two whole places, and is split below as "12.5".
			if( digits.size()<=whole ) return sign + digits + std::string( whole-digits.size() , '0' ) + ".0";
			return sign + digits.substr( 0 , whole ) + "." + digits.substr( whole );
		}

		std::string RowText( const Vector &v ){ return "(" + NumberText( v[0] ) + ", " + NumberText( v[1] ) + ", " + NumberText( v[2] ) + ")"; }

		namespace
		{
			bool Finite( const Vector &v ){ return std::isfinite( v[0] ) && std::isfinite( v[1] ) && std::isfinite( v[2] ); }
		}

		void RequireFinitePositions( const Tolvane::PointRows &positions , const Tolvane::TriangleRows &triangles , const char *function )
		{
			for( size_t t=0 ; t<triangles.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( !Finite( positions[ triangles[t][k] ] ) )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Vertex " , triangles[t][k] , " of face " , t , " has a non-finite position: " , RowText( positions[ triangles[t][k] ] ) );
		}

		void RequireFinite( const Tolvane::PointRows &rows , const char *what , const char *function , const Tolvane::TriangleRows *triangles )
		{
			std::vector< char > used;
			if( triangles )
			{
				// Marks the vertices by index, so each row is tested at most once and the lowest
				// bad row is the one named.
				used.assign( rows.size() , 0 );
				for( const Tolvane::TriangleIndex &t : *triangles ) for( unsigned int k=0 ; k<3 ; k++ ) used[ t[k] ] = 1;
			}
			for( size_t i=0 ; i<rows.size() ; i++ ) if( ( !triangles || used[i] ) && !Finite( rows[i] ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , what , " " , i , " is not finite: " , RowText( rows[i] ) );
		}

		VectorArray UnitNormals( const Mesh &mesh , const Tolvane::PointRows &positions , const Tolvane::TriangleRows &triangles )
		{
			// Comes before the normals are computed, since one NaN position would spread into the
			// normals of its triangles' other vertices.
			RequireFinitePositions( positions , triangles , "tanfield::Mesh" );
			VectorArray normals;
			if( mesh.normals.rows()==0 )
			{
				normals.resize( static_cast< Eigen::Index >( positions.size() ) , 3 );
				Tolvane::AreaWeightedNormals( positions , triangles , normals.data() );
			}
			else if( static_cast< size_t >( mesh.normals.rows() )!=positions.size() )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Mesh" , "Normals for " , Tolvane::Counted( static_cast< uint64_t >( mesh.normals.rows() ) , "vertex" , "vertices" ) , ", the mesh has " , positions.size() );
			else
			{
				RequireFinite( Tolvane::PointRowsOf( mesh.normals ) , "Normal" , "tanfield::Mesh" , &triangles );
				normals = mesh.normals;
			}
			for( Eigen::Index i=0 ; i<normals.rows() ; i++ )
			{
				// Steps by three doubles, which relies on the rows lying packed one after the
				// other.
				double *n = normals.data() + 3*i;
				const double s = 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] );
				for( unsigned int k=0 ; k<3 ; k++ ) n[k] *= s;
			}
			return normals;
		}
	}
}
