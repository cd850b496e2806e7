#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <mpi.h>

#include "util/Exceptions.h"

// All-to-all exchanges of plain records between the ranks.
namespace Tolvane
{
	namespace Distributed
	{
		/// Collective: rank r sends the records send[ offsets... ] grouped by destination (counts[d] records to rank d,
		/// in rank order) and receives what every rank sent it, grouped by source rank; received[s] gets the count
		/// from rank s. Throws Exception on every rank when some rank's bytes to send or receive do not fit MPI's int
		/// counts.
		template< typename Record >
		std::vector< Record > Exchange( const std::vector< Record > &send , const std::vector< int > &counts , MPI_Comm comm , std::vector< int > *received=nullptr )
		{
			static_assert( std::is_trivially_copyable< Record >::value , "records are sent as bytes" );
			int size = 1;
			MPI_Comm_size( comm , &size );
			std::vector< int > receiveCounts( size );
			MPI_Alltoall( counts.data() , 1 , MPI_INT , receiveCounts.data() , 1 , MPI_INT , comm );
			std::vector< int > sendBytes( size ) , sendOffsets( size ) , receiveBytes( size ) , receiveOffsets( size );
			int64_t sent = 0 , got = 0;
			int tooLarge = 0;
			for( int r=0 ; r<size ; r++ )
			{
				const int64_t s = static_cast< int64_t >( counts[r] ) * static_cast< int64_t >( sizeof( Record ) ) , g = static_cast< int64_t >( receiveCounts[r] ) * static_cast< int64_t >( sizeof( Record ) );
				if( sent+s>INT_MAX || got+g>INT_MAX ){ tooLarge = 1 ; break; }
				sendBytes[r] = static_cast< int >( s ) , receiveBytes[r] = static_cast< int >( g );
				sendOffsets[r] = static_cast< int >( sent ) , receiveOffsets[r] = static_cast< int >( got );
				sent += s , got += g;
			}
			// Agreed, so that no rank is left waiting in the exchange.
			MPI_Allreduce( MPI_IN_PLACE , &tooLarge , 1 , MPI_INT , MPI_MAX , comm );
			if( tooLarge ) ThrowException( __FILE__ , __LINE__ , "Tolvane::Distributed::Exchange" , "More than 2 GiB to send or receive on one rank in one step: use more ranks" );
			std::vector< Record > out( static_cast< size_t >( got / static_cast< int64_t >( sizeof( Record ) ) ) );
			MPI_Alltoallv( send.data() , sendBytes.data() , sendOffsets.data() , MPI_BYTE , out.data() , receiveBytes.data() , receiveOffsets.data() , MPI_BYTE , comm );
			if( received ) *received = receiveCounts;
			return out;
		}

		/// Records grouped by destination: counts per rank and, for each item, its slot in the send buffer.
		struct Routing
		{
			std::vector< int > counts;
			std::vector< size_t > slot;

			/// destinations[i]: the rank item i goes to.
			Routing( const std::vector< int > &destinations , int size ) : counts( size , 0 ) , slot( destinations.size() )
			{
				for( int d : destinations ) counts[d]++;
				std::vector< size_t > next( size , 0 );
				for( int r=1 ; r<size ; r++ ) next[r] = next[r-1] + static_cast< size_t >( counts[r-1] );
				for( size_t i=0 ; i<destinations.size() ; i++ ) slot[i] = next[ destinations[i] ]++;
			}
		};
	}
}
