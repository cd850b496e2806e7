#include "bench/ScotchOrdering.h"

#include <cstdio>
#include <limits>

extern "C"
{
#include <scotch.h>
}

#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		// Nested dissection down to 120 nodes (multilevel separators, FM refinement), halo approximate minimum
		// fill on the leaves, no graph compression: the best fill of the strategies tried on the bench meshes
		// (SCOTCH_stratGraphOrderBuild's default and quality strategies gave 19-24% more nnz(L) than METIS).
		const char *const Strategy = "n{sep=/(vert>120)?m{vert=100,low=h{pass=10},asc=f{bal=0.2}}:;,ole=f{cmin=0,cmax=100000,frat=0.0},ose=g}";

		static_assert( sizeof( SCOTCH_Num )==sizeof( int ) , "Scotch built with 32-bit indices expected (Debian's default scotch.h)" );

		/// Scotch objects released in reverse order of their set-up, whatever way the call ends.
		struct ScotchCall
		{
			SCOTCH_Context context;
			SCOTCH_Graph graph , bound;
			SCOTCH_Strat strategy;
			bool contextReady = false , graphReady = false , boundReady = false , strategyReady = false;

			~ScotchCall( void )
			{
				if( strategyReady ) SCOTCH_stratExit( &strategy );
				if( boundReady ) SCOTCH_graphExit( &bound );
				if( graphReady ) SCOTCH_graphExit( &graph );
				if( contextReady ) SCOTCH_contextExit( &context );
			}
		};

		void Check( int status , const char *what )
		{
			if( status ) ThrowException( __FILE__ , __LINE__ , "Tolvane::ScotchOrder" , what , " failed with status " , status );
		}
	}

	void ScotchOrder( size_t n , const int *start , const int *adjacency , int *order )
	{
		if( !n ) return;
		if( n>static_cast< size_t >( std::numeric_limits< SCOTCH_Num >::max() ) ) ThrowException( __FILE__ , __LINE__ , "Tolvane::ScotchOrder" , "Graph too large for Scotch: " , n , " nodes" );
		// Without any edge every order has the same (zero) fill.
		if( start[n]==0 )
		{
			for( size_t k=0 ; k<n ; k++ ) order[k] = static_cast< int >( k );
			return;
		}

		ScotchCall call;
		Check( SCOTCH_contextInit( &call.context ) , "SCOTCH_contextInit" );
		call.contextReady = true;
		// One thread and a fixed seed: the result depends on the graph alone, never on the host's cores or
		// environment (SCOTCH_PTHREAD_NUMBER is read only for contexts without threads of their own).
		Check( SCOTCH_contextOptionSetNum( &call.context , SCOTCH_OPTIONNUMDETERMINISTIC , 1 ) , "SCOTCH_contextOptionSetNum" );
		Check( SCOTCH_contextOptionSetNum( &call.context , SCOTCH_OPTIONNUMRANDOMFIXEDSEED , 1 ) , "SCOTCH_contextOptionSetNum" );
		// A generator of the context's own: without it the context draws from Scotch's process-wide one.
		Check( SCOTCH_contextRandomClone( &call.context ) , "SCOTCH_contextRandomClone" );
		SCOTCH_contextRandomSeed( &call.context , 1 );
		Check( SCOTCH_contextThreadSpawn( &call.context , 1 , nullptr ) , "SCOTCH_contextThreadSpawn" );

		const SCOTCH_Num nodes = static_cast< SCOTCH_Num >( n );
		Check( SCOTCH_graphInit( &call.graph ) , "SCOTCH_graphInit" );
		call.graphReady = true;
		// Scotch only reads the arrays, though its signature is not const.
		Check( SCOTCH_graphBuild( &call.graph , 0 , nodes , const_cast< SCOTCH_Num * >( start ) , nullptr , nullptr , nullptr , start[n] , const_cast< SCOTCH_Num * >( adjacency ) , nullptr ) , "SCOTCH_graphBuild" );
		Check( SCOTCH_graphInit( &call.bound ) , "SCOTCH_graphInit" );
		call.boundReady = true;
		Check( SCOTCH_contextBindGraph( &call.context , &call.graph , &call.bound ) , "SCOTCH_contextBindGraph" );
		Check( SCOTCH_stratInit( &call.strategy ) , "SCOTCH_stratInit" );
		call.strategyReady = true;
		Check( SCOTCH_stratGraphOrder( &call.strategy , Strategy ) , "SCOTCH_stratGraphOrder" );

		// Scotch's inverse permutation is the old index of each new position, the convention of the callers.
		std::vector< SCOTCH_Num > permutation( n );
		Check( SCOTCH_graphOrder( &call.bound , &call.strategy , permutation.data() , order , nullptr , nullptr , nullptr ) , "SCOTCH_graphOrder" );
	}

	std::vector< int > ScotchNestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency )
	{
		if( adjacencyStart.empty() ) return std::vector< int >();
		const int64_t n = static_cast< int64_t >( adjacencyStart.size() ) - 1;
		const int64_t edges = adjacencyStart.back();
		if( n>std::numeric_limits< int >::max() || edges>std::numeric_limits< int >::max() )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::ScotchNestedDissection" , "Graph too large for Scotch: " , n , " nodes, " , edges , " adjacency entries" );
		std::vector< int > start( n+1 );
		for( int64_t i=0 ; i<=n ; i++ ) start[i] = static_cast< int >( adjacencyStart[i] );
		std::vector< int > order( n );
		ScotchOrder( static_cast< size_t >( n ) , start.data() , adjacency.data() , order.data() );
		return order;
	}
}
