/*
 * Moves vertex constraints from rank 0 to the ranks that own the vertices, then turns them into
 * arrays over each rank's local vertices. Two exchanges are needed: rank 0 can compute a vertex's
 * file block from its index, and that block's rank looks up the owner. Each record carries its
 * input position throughout, which settles repeated indices and lets the vectors used return to
 * rank 0 in input order. Every rank must make the call, since the exchanges are collective.
 */
#include "distributed/PartConstraints.h"

#include <algorithm>

#include "distributed/Exchange.h"
#include "distributed/Ranks.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			struct ConstraintRecord { uint64_t order , vertex ; Vector value; };
		}

		PartConstraints DistributeConstraints( const MeshPart &part , const std::vector< Constraint > &constraints , bool project , MPI_Comm comm , std::vector< Vector > *projected )
		{
			const int rank = Rank( comm ) , size = Size( comm );
			// Rank 0 to the vertices' file blocks, which know the owners.
			std::vector< ConstraintRecord > atBlocks;
			{
				// Sized zero away from rank 0, so the other ranks send nothing yet still take part
				// in the exchange.
				std::vector< int > destinations( rank==0 ? constraints.size() : 0 );
				for( size_t i=0 ; i<destinations.size() ; i++ ) destinations[i] = BlockOwner( constraints[i].first , part.vertexCount , size );
				Routing routing( destinations , size );
				std::vector< ConstraintRecord > send( destinations.size() );
				for( size_t i=0 ; i<destinations.size() ; i++ ) send[ routing.slot[i] ] = ConstraintRecord{ i , constraints[i].first , Vector( constraints[i].second[0] , constraints[i].second[1] , constraints[i].second[2] ) };
				atBlocks = Exchange( send , routing.counts , comm );
			}
			std::vector< ConstraintRecord > atOwners;
			{
				std::vector< int > destinations( atBlocks.size() );
				for( size_t i=0 ; i<atBlocks.size() ; i++ ) destinations[i] = part.blockOwner[ atBlocks[i].vertex - part.blockFirst ];
				Routing routing( destinations , size );
				std::vector< ConstraintRecord > send( atBlocks.size() );
				for( size_t i=0 ; i<atBlocks.size() ; i++ ) send[ routing.slot[i] ] = atBlocks[i];
				atOwners = Exchange( send , routing.counts , comm );
			}
			// In input order, so the later of repeated indices is applied last.
			std::sort( atOwners.begin() , atOwners.end() , []( const ConstraintRecord &a , const ConstraintRecord &b ){ return a.order<b.order; } );
			// Pairs of global and local index, sorted for the binary search below; owned vertices
			// take the first local indices.
			std::vector< std::pair< uint64_t , uint32_t > > ownedByIndex( part.owned );
			for( size_t l=0 ; l<part.owned ; l++ ) ownedByIndex[l] = std::make_pair( part.global[l] , static_cast< uint32_t >( l ) );
			std::sort( ownedByIndex.begin() , ownedByIndex.end() );

			PartConstraints result;
			result.constrained.assign( part.global.size() , 0 );
			result.fixed.assign( part.global.size() , Vector() );
			for( ConstraintRecord &c : atOwners )
			{
				// Local index 0 is the smallest second member, so the search lands on the vertex's
				// own pair. There is no test for a missing vertex: the routing must have brought
				// the record to its owner.
				const uint32_t l = std::lower_bound( ownedByIndex.begin() , ownedByIndex.end() , std::make_pair( c.vertex , static_cast< uint32_t >( 0 ) ) )->second;
				if( project )
				{
					// As the run flow projects: c - ( c . n ) n.
					const Vector &n = part.normals[l];
					// With n = (0,0,1), c = (1,2,3) becomes (1,2,0).
					c.value -= n * dot( c.value , n );
				}
				result.constrained[l] = 1;
				result.fixed[l] = c.value;
			}
			part.updateGhosts( result.constrained , comm );
			part.updateGhosts( result.fixed , comm );

			if( projected )
			{
				// All records go to rank 0, grouped by owner, hence the placing by order below.
				std::vector< int > counts( size , 0 );
				counts[0] = static_cast< int >( atOwners.size() );
				const std::vector< ConstraintRecord > back = Exchange( atOwners , counts , comm );
				if( rank==0 )
				{
					projected->assign( constraints.size() , Vector() );
					for( const ConstraintRecord &c : back ) ( *projected )[ c.order ] = c.value;
				}
			}
			return result;
		}
	}
}
