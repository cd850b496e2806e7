/*
 * Turns a list of triangle corners into indexed vertices through one hash lookup per corner, keyed
 * by the bit patterns of its three coordinates.
 */
#include "io/WeldVertices.h"

#include <array>
#include <cstring>
#include <unordered_map>

namespace Tolvane
{
	namespace
	{
		typedef std::array< uint64_t , 3 > Key;
		struct KeyHash
		{
			size_t operator()( const Key &k ) const
			{
				uint64_t h = 0x9e3779b97f4a7c15ull;
				for( uint64_t w : k ){ h ^= w + 0x9e3779b97f4a7c15ull + ( h<<6 ) + ( h>>2 ) ; h *= 0xff51afd7ed558ccdull; }
				return static_cast< size_t >( h ^ ( h>>33 ) );
			}
		};
	}

	void WeldVertices( const std::vector< double > &corners , std::vector< double > &positions , std::vector< uint32_t > &triangles )
	{
		const size_t C = corners.size()/3;
		std::unordered_map< Key , uint32_t , KeyHash > index;
		index.reserve( C/2 );
		// The output is emptied before the corners are read, so positions must not be the same
		// vector as corners.
		positions.clear() , triangles.resize( C );
		for( size_t c=0 ; c<C ; c++ )
		{
			Key key;
			for( size_t k=0 ; k<3 ; k++ )
			{
				// Adding 0 turns -0 into 0 and keeps every other value.
				const double x = corners[ 3*c+k ] + 0.;
				std::memcpy( &key[k] , &x , sizeof( double ) );
			}
			// The candidate index is the vertex count so far, and emplace ignores it when the key
			// exists: corners A B A give triangles 0 1 0 and positions A B.
			const auto found = index.emplace( key , static_cast< uint32_t >( positions.size()/3 ) );
			if( found.second ) positions.insert( positions.end() , corners.begin()+3*c , corners.begin()+3*c+3 );
			triangles[c] = found.first->second;
		}
		// The stored -0 becomes 0 too, as it was compared.
		for( double &x : positions ) x += 0.;
	}
}
