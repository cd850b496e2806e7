/*
 * Turns a field of one vector per vertex into unit directions, as many per vertex as the symmetry,
 * and gives the vectors' lengths separately. Directions makes two passes: the first projects the
 * vectors into the tangent planes and finds the longest, the second needs that length to tell
 * which vectors are too short to have a direction.
 */
#include "tanfield/Directions.h"

#include <cmath>

#include "api/Convert.h"
#include "util/Exceptions.h"
#include "vectorfield/DirectionEncoding.h"
#include "vectorfield/DirectionEnergy.h"

namespace tanfield
{
	using detail::Vector;

	namespace
	{
		// As for the singularities: below this fraction of the longest vector a vector has no direction.
		const double ZeroFraction = 1e-12;
	}

	DirectionArray Directions( const Eigen::Ref< const VectorArray > &unitNormals , const Eigen::Ref< const VectorArray > &field , unsigned int symmetry )
	{
		Tolvane::CheckSymmetry( symmetry , 0 , "tanfield::Directions" );
		if( unitNormals.rows()!=field.rows() )
			Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Directions" , "Got " , unitNormals.rows() , " normals and " , field.rows() , " field vectors" );
		const Eigen::Index V = field.rows();
		std::vector< Vector > tangent( static_cast< size_t >( V ) );
		double longest = 0;
		for( Eigen::Index i=0 ; i<V ; i++ )
		{
			const Vector n( unitNormals( i , 0 ) , unitNormals( i , 1 ) , unitNormals( i , 2 ) ) , v( field( i , 0 ) , field( i , 1 ) , field( i , 2 ) );
			tangent[i] = v - n * Tolvane::dot( n , v );
			const double length = Tolvane::norm( tangent[i] );
			// An infinite length must not set the scale, or the test in the second pass would drop
			// all the finite vectors.
			if( std::isfinite( length ) && length>longest ) longest = length;
		}
		DirectionArray directions = DirectionArray::Zero( V , 3 * static_cast< Eigen::Index >( symmetry ) );
		for( Eigen::Index i=0 ; i<V ; i++ )
		{
			const double length = Tolvane::norm( tangent[i] );
			// Written as a negated greater-than so that a field of zeros, where longest is 0, is
			// skipped too; skipped rows keep the zeros set above.
			if( !std::isfinite( length ) || !( length>ZeroFraction * longest ) ) continue;
			const Vector n( unitNormals( i , 0 ) , unitNormals( i , 1 ) , unitNormals( i , 2 ) ) , d = tangent[i] / length;
			for( unsigned int j=0 ; j<symmetry ; j++ )
			{
				const Vector dj = Tolvane::TurnedDirection( n , d , j , symmetry );
				// For symmetry 4 a row has 12 columns, and direction 2 fills columns 6 to 8.
				for( unsigned int k=0 ; k<3 ; k++ ) directions( i , 3*j+k ) = dj[k];
			}
		}
		return directions;
	}

	Eigen::VectorXd Magnitudes( const Eigen::Ref< const VectorArray > &field )
	{
		Eigen::VectorXd magnitudes( field.rows() );
		for( Eigen::Index i=0 ; i<field.rows() ; i++ ) magnitudes[i] = std::sqrt( field( i , 0 ) * field( i , 0 ) + field( i , 1 ) * field( i , 1 ) + field( i , 2 ) * field( i , 2 ) );
		return magnitudes;
	}
}
