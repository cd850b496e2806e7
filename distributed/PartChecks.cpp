#include "distributed/PartChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>

#include "api/Convert.h"
#include "distributed/Exchange.h"
#include "distributed/Ranks.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			bool Finite( const Vector &v ){ return std::isfinite( v[0] ) && std::isfinite( v[1] ) && std::isfinite( v[2] ); }

			/// Union-find over indices 0 ... n-1, each set's root its least index.
			struct Sets
			{
				std::vector< size_t > parent;
				explicit Sets( size_t n ) : parent( n ){ std::iota( parent.begin() , parent.end() , size_t(0) ); }
				size_t root( size_t v ){ while( parent[v]!=v ) v = parent[v] = parent[ parent[v] ] ; return v; }
				void join( size_t a , size_t b ){ a = root( a ) , b = root( b ) ; if( a!=b ) parent[ std::max( a , b ) ] = std::min( a , b ); }
			};

			/// What a rank knows of one of its local components: its least global vertex, whether a constraint holds it
			/// and how many owned vertices (in a triangle) it has; a ghost's link names two labels of one component.
			struct Component { uint64_t label , vertices ; char held; };
			struct Link { uint64_t a , b; };
		}

		void RequireFinitePositions( const MeshPart &part , MPI_Comm comm )
		{
			// The first non-finite corner by face, then corner: what the serial check names.
			uint64_t first = UINT64_MAX , least = UINT64_MAX;
			Vector position;
			for( size_t t=0 ; t<part.triangles.size() && first==UINT64_MAX ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( !Finite( part.positions[ part.triangles[t][k] ] ) )
			{
				first = 3*part.triangleIds[t] + k , position = part.positions[ part.triangles[t][k] ];
				break;
			}
			MPI_Allreduce( &first , &least , 1 , MPI_UINT64_T , MPI_MIN , comm );
			if( least==UINT64_MAX ) return;
			// Ranks sharing the triangle name the same corner; the lowest of them reports it.
			try
			{
				if( first==least )
				{
					const size_t t = static_cast< size_t >( std::lower_bound( part.triangleIds.begin() , part.triangleIds.end() , first/3 ) - part.triangleIds.begin() );
					ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Mesh" , "Vertex " , part.global[ part.triangles[t][ first%3 ] ] , " of face " , first/3 , " has a non-finite position: " , tanfield::detail::RowText( position ) );
				}
			}
			catch( const Exception &e ){ Checkpoint( comm , &e ); }
			Checkpoint( comm );
		}

		UnheldComponents UnconstrainedComponents( const MeshPart &part , const std::vector< char > &held , MPI_Comm comm )
		{
			const size_t L = part.global.size();
			Sets sets( L );
			std::vector< char > inTriangle( L , 0 );
			for( const TriangleIndex &t : part.triangles ) for( unsigned int k=0 ; k<3 ; k++ ) inTriangle[ t[k] ] = 1 , sets.join( t[k] , t[(k+1)%3] );
			// Each local component labelled by its least global vertex.
			std::vector< uint64_t > label( L , UINT64_MAX );
			for( size_t v=0 ; v<L ; v++ ){ uint64_t &l = label[ sets.root( v ) ] ; l = std::min( l , part.global[v] ); }
			for( size_t v=0 ; v<L ; v++ ) label[v] = label[ sets.root( v ) ];
			std::vector< Component > components;
			std::vector< size_t > slot( L , SIZE_MAX );
			for( size_t v=0 ; v<L ; v++ ) if( inTriangle[v] )
			{
				const size_t r = sets.root( v );
				if( slot[r]==SIZE_MAX ) slot[r] = components.size() , components.push_back( Component{ label[v] , 0 , 0 } );
				Component &c = components[ slot[r] ];
				if( v<part.owned ) c.vertices++;
				if( held[v] ) c.held = 1;
			}
			// A ghost joins this rank's component to its owner's.
			std::vector< uint64_t > ownerLabel = label;
			part.updateGhosts( ownerLabel , comm );
			std::vector< Link > links;
			for( size_t v=part.owned ; v<L ; v++ ) if( label[v]!=ownerLabel[v] ) links.push_back( Link{ label[v] , ownerLabel[v] } );

			std::vector< int > counts( static_cast< size_t >( Size( comm ) ) , 0 );
			counts[0] = static_cast< int >( components.size() );
			const std::vector< Component > all = Exchange( components , counts , comm );
			counts[0] = static_cast< int >( links.size() );
			const std::vector< Link > allLinks = Exchange( links , counts , comm );
			UnheldComponents result;
			if( Rank( comm )!=0 ) return result;
			std::vector< uint64_t > labels( all.size() );
			for( size_t i=0 ; i<all.size() ; i++ ) labels[i] = all[i].label;
			std::sort( labels.begin() , labels.end() );
			labels.erase( std::unique( labels.begin() , labels.end() ) , labels.end() );
			auto index = [&]( uint64_t l ){ return static_cast< size_t >( std::lower_bound( labels.begin() , labels.end() , l ) - labels.begin() ); };
			Sets global( labels.size() );
			for( const Link &link : allLinks ) global.join( index( link.a ) , index( link.b ) );
			std::vector< char > heldRoot( labels.size() , 0 );
			std::vector< uint64_t > vertices( labels.size() , 0 );
			for( const Component &c : all ){ const size_t r = global.root( index( c.label ) ) ; heldRoot[r] |= c.held , vertices[r] += c.vertices; }
			for( size_t r=0 ; r<labels.size() ; r++ ) if( global.root( r )==r && !heldRoot[r] ) result.components++ , result.vertices += vertices[r];
			return result;
		}
	}
}
