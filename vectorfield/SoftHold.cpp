/*
 * Groups the mesh's vertices into parts connected by triangles and measures how far the penalties
 * of each part without a hard vertex fall short of keeping it from a zero pivot. SoftHoldOf builds
 * the parts and their shortfalls from the energy's diagonal; WeakestSoftPart then compares them
 * with the factor's pivots, or does without pivots, to pick the worst part. RoundedUpText writes a
 * factor as text that is not below it beyond a tiny tolerance.
 */
#include "vectorfield/SoftHold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Tolvane
{
	namespace
	{
		// Rounding's growth over a row of the factorisation: a vertex's row holds about 14 entries (7 neighbours, two
		// unknowns each), summed in about as many updates.
		constexpr double Slack = 16;
	}

	SoftHold SoftHoldOf( const TriangleRows &triangles , const std::vector< size_t > &freeVertex , size_t vertexCount , const std::vector< double > &diagonal , const std::vector< std::pair< size_t , double > > &penalties )
	{
		SoftHold hold;
		const size_t F = freeVertex.size();
		// With a Slack of 16 and an accuracy of 1e-6 the floor is about 3.6e-9.
		hold.pivotFloor = Slack * std::numeric_limits< double >::epsilon() / SoftHoldAccuracy;
		hold.part.assign( F , -1 );
		if( penalties.empty() ) return hold;
		std::vector< size_t > parent( vertexCount );
		for( size_t v=0 ; v<vertexCount ; v++ ) parent[v] = v;
		// Path halving; links run to smaller indices, so a root is its part's smallest vertex.
		auto root = [&]( size_t v ){ while( parent[v]!=v ) v = parent[v] = parent[ parent[v] ] ; return v; };
		for( const TriangleIndex &t : triangles ) for( unsigned int k=0 ; k<3 ; k++ )
		{
			const size_t a = root( t[k] ) , b = root( t[(k+1)%3] );
			if( a!=b ) parent[ std::max( a , b ) ] = std::min( a , b );
		}
		// A part holds a hard vertex when a vertex of it is not free.
		std::vector< char > isFree( vertexCount , 0 ) , hard( vertexCount , 0 ) , soft( vertexCount , 0 );
		for( size_t v : freeVertex ) isFree[v] = 1;
		for( const TriangleIndex &t : triangles ) for( unsigned int k=0 ; k<3 ; k++ ) if( !isFree[ t[k] ] ) hard[ root( t[k] ) ] = 1;
		for( const std::pair< size_t , double > &p : penalties ) soft[ root( freeVertex[ p.first ] ) ] = 1;
		std::vector< int64_t > partOfRoot( vertexCount , -1 );
		std::vector< double > penaltySum , largest;
		for( size_t f=0 ; f<F ; f++ )
		{
			const size_t r = root( freeVertex[f] );
			if( hard[r] || !soft[r] ) continue;
			// A part gets its number at its first free vertex, and the three arrays grow together
			// so that the number indexes them all.
			if( partOfRoot[r]<0 ) partOfRoot[r] = static_cast< int64_t >( hold.vertices.size() ) , hold.vertices.push_back( 0 ) , penaltySum.push_back( 0 ) , largest.push_back( 0 );
			const int64_t p = hold.part[f] = partOfRoot[r];
			hold.vertices[p]++;
			largest[p] = std::max( { largest[p] , diagonal[ 2*f ] , diagonal[ 2*f+1 ] } );
		}
		for( const std::pair< size_t , double > &p : penalties ) if( hold.part[ p.first ]>=0 ) penaltySum[ hold.part[ p.first ] ] += p.second;
		hold.shortfall.resize( hold.vertices.size() );
		// Only parts with a penalty were numbered and each k is positive, so the sum divided by is
		// not zero.
		for( size_t p=0 ; p<hold.vertices.size() ; p++ )
			hold.shortfall[p] = hold.pivotFloor * largest[p] * static_cast< double >( hold.vertices[p] ) / penaltySum[p];
		return hold;
	}

	std::string RoundedUpText( double x )
	{
		if( !( x>0 ) || !std::isfinite( x ) ) return std::to_string( x );
		// For x = 0.01234 the unit is 0.001 and 12.34 goes up to 13, giving 0.013; the 1e-9 keeps
		// rounding from pushing an exact two-digit value up.
		const double unit = std::pow( 10. , std::floor( std::log10( x ) ) - 1 );
		char text[32];
		std::snprintf( text , sizeof text , "%.2g" , std::ceil( x/unit - 1e-9 ) * unit );
		return text;
	}

	int64_t WeakestSoftPart( const SoftHold &hold , const std::vector< double > *pivots , const std::vector< double > &diagonal )
	{
		std::vector< char > shows( hold.vertices.size() , pivots ? 0 : 1 );
		if( pivots ) for( size_t f=0 ; f<hold.part.size() ; f++ )
		{
			const int64_t p = hold.part[f];
			if( p<0 || hold.shortfall[p]<=1 ) continue;
			// Negated so that a NaN pivot also shows its part.
			for( size_t k : { 2*f , 2*f+1 } ) if( !( ( *pivots )[k]>=hold.pivotFloor * diagonal[k] ) ) shows[p] = 1;
		}
		int64_t weakest = -1;
		// The strict comparison keeps the lowest index on a tie.
		for( size_t p=0 ; p<hold.vertices.size() ; p++ )
			if( shows[p] && hold.shortfall[p]>1 && ( weakest<0 || hold.shortfall[p]>hold.shortfall[ weakest ] ) ) weakest = static_cast< int64_t >( p );
		return weakest;
	}
}
