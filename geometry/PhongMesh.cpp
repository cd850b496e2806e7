#include "geometry/PhongMesh.h"

#include <cstdint>

#include "util/ThreadPool.h"

namespace Tolvane
{
	namespace SimplicialMesh
	{
		namespace
		{
			/// Counter-based source of 15-bit values: draw i of stream `key` is a SplitMix64 finaliser of
			/// ( key-derived seed + ( i+1 ) * golden gamma ). No state is shared between vertices or threads,
			/// so a vertex receives the same values whichever thread reaches it.
			struct VertexRandom
			{
				explicit VertexRandom( uint64_t key ) : _state( _mix( key ^ 0x5DEECE66DULL ) ) {}

				/// A uniform integer in [ 0 , 32767 ].
				unsigned int next( void )
				{
					_state += 0x9E3779B97F4A7C15ULL;
					return static_cast< unsigned int >( _mix( _state ) >> 49 );
				}

			private:
				uint64_t _state;

				static uint64_t _mix( uint64_t z )
				{
					z = ( z ^ ( z >> 30 ) ) * 0xBF58476D1CE4E5B9ULL;
					z = ( z ^ ( z >> 27 ) ) * 0x94D049BB133111EBULL;
					return z ^ ( z >> 31 );
				}
			};
		}

		std::array< Point< double , 3 > , 2 > EmbeddedPhongMesh< 2 >::TangentFrame( const Point< double , 3 > &normal , uint64_t key )
		{
			const Point< double , 3 > n = normalised( normal );
			VertexRandom random( key );
			// 1 - 2 ( r1 * 32767 + r2 ) 2^-15 2^-15, in ( -1 , 1 ]
			auto component = [&]( void )
			{
				const double r1 = random.next();
				const double r2 = random.next();
				return 1. - 2. * ( ( r1 * 32767. + r2 ) * ( 1. / 32768. ) * ( 1. / 32768. ) );
			};

			Point< double , 3 > v;
			while( true )
			{
				// Rejection sampling of the unit ball; the origin is rejected too, as it has no direction.
				double q;
				do
				{
					const double x = component();
					const double y = component();
					const double z = component();
					v = Point< double , 3 >( x , y , z );
					q = x*x + y*y + z*z;
				}
				while( q>1. || q==0. );
				v *= 1. / std::sqrt( q );

				v -= n * dot( n , v );
				// Written so that a non-finite normal leaves the loop (with a non-finite frame) instead of spinning.
				if( squaredNorm( v )<=1e-10 ) continue;
				break;
			}
			const Point< double , 3 > b1 = normalised( v );
			return {{ b1 , cross( n , b1 ) }};
		}

		Eigen::SparseMatrix< double > EmbeddedPhongMesh< 2 >::tangentProlongation( void ) const
		{
			const size_t V = normals.size();
			std::vector< Eigen::Triplet< double , int > > triplets( 6*V );
			ThreadPool::ParallelFor( 0 , V , [&]( size_t a )
			{
				const std::array< Point< double , 3 > , 2 > b = tangentFrame( a );
				const int row = static_cast< int >( 3*a ) , col = static_cast< int >( 2*a );
				Eigen::Triplet< double , int > *slot = &triplets[6*a];
				for( int d=0 ; d<3 ; d++ )
				{
					slot[2*d+0] = Eigen::Triplet< double , int >( row+d , col+0 , b[0][d] );
					slot[2*d+1] = Eigen::Triplet< double , int >( row+d , col+1 , b[1][d] );
				}
			} );
			Eigen::SparseMatrix< double > P;
			P.resize( static_cast< int >( 3*V ) , static_cast< int >( 2*V ) );
			P.setFromTriplets( triplets.begin() , triplets.end() );
			return P;
		}
	}
}
