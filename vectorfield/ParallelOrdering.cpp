#include "vectorfield/ParallelOrdering.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <utility>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <metis.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/MetisCalls.h"

namespace Tolvane
{
	namespace
	{
		/// A piece of the dissection: an induced subgraph in METIS form, the original node of each local node
		/// (increasing) and where its order starts in the permutation.
		struct Piece
		{
			std::vector< idx_t > xadj , adjncy;
			std::vector< int > nodes;
			size_t offset = 0;
			unsigned int levels = 0;

			size_t size( void ) const { return nodes.size(); }
		};

		/// The nested-dissection order of the piece (METIS_NodeND on a lane of its own, or the given orderer),
		/// written to perm[ offset ... offset+size-1 ].
		void OrderPart( Piece &piece , int *perm , PartOrderer orderer , bool privateCopy )
		{
			const size_t n = piece.size();
			if( !n ) return;
			// METIS needs at least one edge; without any, every order has the same (zero) fill.
			if( piece.xadj[n]==0 )
			{
				for( size_t k=0 ; k<n ; k++ ) perm[ piece.offset+k ] = piece.nodes[k];
				return;
			}
			std::vector< idx_t > order( n );
			if( orderer ) orderer( n , piece.xadj.data() , piece.adjncy.data() , order.data() );
			else
			{
				std::vector< idx_t > inverse( n );
				idx_t nodes = static_cast< idx_t >( n );
				idx_t options[ METIS_NOPTIONS ];
				METIS_SetDefaultOptions( options );
				options[ METIS_OPTION_NUMBERING ] = 0;
				int status;
				{
					MetisLane lane( privateCopy );
					status = lane.nodeND( &nodes , piece.xadj.data() , piece.adjncy.data() , nullptr , options , order.data() , inverse.data() );
				}
				if( status!=METIS_OK ) ThrowException( __FILE__ , __LINE__ , "Tolvane::ParallelNestedDissection" , "METIS_NodeND failed with status " , status );
			}
			for( size_t k=0 ; k<n ; k++ ) perm[ piece.offset+k ] = piece.nodes[ order[k] ];
		}

		/// A vertex separator of the piece from one METIS call: where[i] is 0 or 1 (the part of node i) or 2 (separator).
		struct Separator
		{
			std::vector< idx_t > where;
			idx_t size = 0;
			int status = METIS_ERROR;
			std::exception_ptr failure;
		};

		void ComputeSeparator( const Piece &piece , int seed , bool privateCopy , Separator &separator )
		{
			try
			{
				separator.where.resize( piece.size() );
				idx_t nodes = static_cast< idx_t >( piece.size() );
				idx_t options[ METIS_NOPTIONS ];
				METIS_SetDefaultOptions( options );
				options[ METIS_OPTION_NUMBERING ] = 0;
				options[ METIS_OPTION_SEED ] = seed;
				MetisLane lane( privateCopy );
				// METIS only reads the graph, though its signature is not const.
				separator.status = lane.computeVertexSeparator( &nodes , const_cast< idx_t * >( piece.xadj.data() ) , const_cast< idx_t * >( piece.adjncy.data() ) , nullptr , options , &separator.size , separator.where.data() );
			}
			catch( ... ){ separator.failure = std::current_exception(); }
		}

		/// Splits the piece by the smallest of `tries` vertex separators (seeds: METIS's default, then 1, 2, ...;
		/// the first of equal size wins, so the choice depends on the piece alone). With `concurrent`, the tries
		/// beyond the first run on threads of their own. Writes the separator's nodes to the end of the piece's
		/// range and returns its two parts (either may be empty), each one level lower.
		std::pair< Piece , Piece > Split( const Piece &piece , int *perm , int tries , bool concurrent , bool privateCopy )
		{
			const size_t n = piece.size();
			std::vector< Separator > separators( std::max( 1 , tries ) );
			std::vector< std::thread > helpers;
			std::vector< char > started( separators.size() , 0 );
			if( concurrent ) for( size_t k=1 ; k<separators.size() ; k++ )
			{
				try{ helpers.emplace_back( ComputeSeparator , std::cref( piece ) , static_cast< int >( k ) , privateCopy , std::ref( separators[k] ) ) ; started[k] = 1; }
				catch( const std::system_error & ){ break; }
			}
			ComputeSeparator( piece , -1 , privateCopy , separators[0] );
			for( std::thread &helper : helpers ) helper.join();
			for( size_t k=1 ; k<separators.size() ; k++ ) if( !started[k] ) ComputeSeparator( piece , static_cast< int >( k ) , privateCopy , separators[k] );
			size_t best = 0;
			for( size_t k=0 ; k<separators.size() ; k++ )
			{
				if( separators[k].failure ) std::rethrow_exception( separators[k].failure );
				if( separators[k].status!=METIS_OK ) ThrowException( __FILE__ , __LINE__ , "Tolvane::ParallelNestedDissection" , "METIS_ComputeVertexSeparator failed with status " , separators[k].status );
				if( separators[k].size<separators[best].size ) best = k;
			}
			const std::vector< idx_t > &where = separators[best].where;

			// Local numbers within each part; the separator (where == 2) keeps -1.
			std::vector< idx_t > local( n , -1 );
			size_t count[3] = { 0 , 0 , 0 };
			for( size_t i=0 ; i<n ; i++ )
			{
				const idx_t w = where[i];
				if( w<0 || w>2 ) ThrowException( __FILE__ , __LINE__ , "Tolvane::ParallelNestedDissection" , "METIS_ComputeVertexSeparator returned part " , w );
				if( w<2 ) local[i] = static_cast< idx_t >( count[w] );
				count[w]++;
			}
			{
				size_t next = piece.offset + count[0] + count[1];
				for( size_t i=0 ; i<n ; i++ ) if( where[i]==2 ) perm[ next++ ] = piece.nodes[i];
			}

			std::pair< Piece , Piece > parts;
			Piece *part[2] = { &parts.first , &parts.second };
			for( int p=0 ; p<2 ; p++ )
			{
				Piece &out = *part[p];
				out.offset = piece.offset + ( p ? count[0] : 0 );
				out.levels = piece.levels - 1;
				out.nodes.reserve( count[p] );
				out.xadj.reserve( count[p]+1 );
				out.xadj.push_back( 0 );
			}
			for( size_t i=0 ; i<n ; i++ )
			{
				const idx_t w = where[i];
				if( w==2 ) continue;
				Piece &out = *part[w];
				out.nodes.push_back( piece.nodes[i] );
				for( idx_t k=piece.xadj[i] ; k<piece.xadj[i+1] ; k++ )
				{
					const idx_t j = piece.adjncy[k];
					if( where[j]==w ) out.adjncy.push_back( local[j] );
				}
				out.xadj.push_back( static_cast< idx_t >( out.adjncy.size() ) );
			}
			return parts;
		}

		/// Pieces waiting, largest first, and the workers that take them.
		class Dissection
		{
		public:
			Dissection( int *perm , PartOrderer orderer , int tries , unsigned int triedBelow , unsigned int threads , bool privateCopy ) : _perm( perm ) , _orderer( orderer ) , _tries( tries ) , _triedBelow( triedBelow ) , _threads( threads ) , _privateCopy( privateCopy ) {}

			void run( std::unique_ptr< Piece > root )
			{
				_push( std::move( root ) );
				std::vector< std::thread > workers;
				for( unsigned int t=1 ; t<_threads ; t++ )
				{
					// Fewer workers only means less concurrency, never another result.
					try{ workers.emplace_back( [this]( void ){ _work(); } ); }
					catch( const std::system_error & ){ break; }
				}
				_work();
				for( std::thread &worker : workers ) worker.join();
				if( _failure ) std::rethrow_exception( _failure );
			}

		private:
			int *_perm;
			PartOrderer _orderer;
			int _tries;
			// Pieces with more levels left than this are split with _tries separators.
			unsigned int _triedBelow;
			unsigned int _threads;
			bool _privateCopy;
			std::mutex _lock;
			std::condition_variable _changed;
			std::vector< std::unique_ptr< Piece > > _waiting;
			size_t _unfinished = 0;
			std::exception_ptr _failure;

			static bool _before( const std::unique_ptr< Piece > &a , const std::unique_ptr< Piece > &b )
			{
				return a->size()!=b->size() ? a->size()<b->size() : a->offset>b->offset;
			}

			// Caller holds _lock (or no worker runs yet).
			void _push( std::unique_ptr< Piece > piece )
			{
				if( !piece->size() ) return;
				_waiting.push_back( std::move( piece ) );
				std::push_heap( _waiting.begin() , _waiting.end() , _before );
				_unfinished++;
			}

			void _work( void )
			{
				std::unique_lock< std::mutex > lock( _lock );
				while( true )
				{
					_changed.wait( lock , [this]( void ){ return !_waiting.empty() || !_unfinished || _failure; } );
					if( _failure || _waiting.empty() ) return;
					std::pop_heap( _waiting.begin() , _waiting.end() , _before );
					std::unique_ptr< Piece > piece = std::move( _waiting.back() );
					_waiting.pop_back();
					lock.unlock();

					std::unique_ptr< Piece > first , second;
					try
					{
						if( piece->levels && piece->xadj.back()>0 )
						{
							std::pair< Piece , Piece > parts = Split( *piece , _perm , piece->levels>_triedBelow ? _tries : 1 , _threads>1 , _privateCopy );
							piece.reset();
							first.reset( new Piece( std::move( parts.first ) ) );
							second.reset( new Piece( std::move( parts.second ) ) );
						}
						else OrderPart( *piece , _perm , _orderer , _privateCopy );
					}
					catch( ... )
					{
						lock.lock();
						if( !_failure ) _failure = std::current_exception();
						_changed.notify_all();
						return;
					}

					lock.lock();
					if( first ) _push( std::move( first ) );
					if( second ) _push( std::move( second ) );
					_unfinished--;
					_changed.notify_all();
				}
			}
		};
	}

	unsigned int ParallelOrderingOptions::separatorLevels( size_t n ) const
	{
		unsigned int levels = 0;
		const size_t part = std::max< size_t >( partNodes , 1 );
		while( levels<maxLevels && levels<60 && ( n>>( levels+1 ) )>=part ) levels++;
		return levels;
	}

	std::vector< int > ParallelNestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency , const ParallelOrderingOptions &options )
	{
		if( adjacencyStart.empty() ) return std::vector< int >();
		const int64_t n = static_cast< int64_t >( adjacencyStart.size() ) - 1;
		const int64_t edges = adjacencyStart.back();
		if( n>std::numeric_limits< idx_t >::max() || edges>std::numeric_limits< idx_t >::max() )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::ParallelNestedDissection" , "Graph too large for METIS: " , n , " nodes, " , edges , " adjacency entries" );

		std::unique_ptr< Piece > root( new Piece() );
		root->xadj.resize( n+1 );
		for( int64_t i=0 ; i<=n ; i++ ) root->xadj[i] = static_cast< idx_t >( adjacencyStart[i] );
		root->adjncy.assign( adjacency.begin() , adjacency.begin() + edges );
		root->nodes.resize( n );
		for( int64_t i=0 ; i<n ; i++ ) root->nodes[i] = static_cast< int >( i );
		root->levels = options.separatorLevels( static_cast< size_t >( n ) );

		std::vector< int > perm( n );
		// No more workers than pieces that can be worked on at once: the parts of the last level. METIS calls
		// beyond the lanes there are (MetisLane) wait for one.
		const unsigned int threads = std::max< unsigned int >( 1 , std::min< unsigned int >( ThreadPool::NumThreads , 1u<<std::min< unsigned int >( root->levels , 16 ) ) );
		const unsigned int triedBelow = root->levels>options.triedLevels ? root->levels-options.triedLevels : 0;
		// A graph too small for separators is ordered by the one METIS_NodeND call NestedDissection makes.
		Dissection( perm.data() , root->levels ? options.partOrderer : nullptr , options.separatorTries , triedBelow , threads , options.privateCopy ).run( std::move( root ) );
		// Before the factorisation needs the memory.
		if( options.privateCopy ) MetisLane::ReleaseMemory();
		return perm;
	}
}
