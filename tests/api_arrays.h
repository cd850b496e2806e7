#pragma once

// Helpers for tests of the public arrays: seeded random vectors and a bit-for-bit comparison.

#include <cstring>
#include <random>

#include "tanfield/Mesh.h"

namespace TestSupport
{
	/// n x 3 components uniform in [-1, 1), from a seeded generator.
	inline tanfield::VectorArray RandomVectors( size_t n , unsigned int seed )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > uniform( -1. , 1. );
		tanfield::VectorArray v( n , 3 );
		for( size_t i=0 ; i<n ; i++ ) for( int k=0 ; k<3 ; k++ ) v( i , k ) = uniform( generator );
		return v;
	}

	/// The same shape and the same bytes.
	inline bool SameBits( const tanfield::VectorArray &a , const tanfield::VectorArray &b )
	{
		return a.rows()==b.rows() && std::memcmp( a.data() , b.data() , sizeof( double ) * a.size() )==0;
	}
}
