#include "vectorfield/SupernodalFactor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "vectorfield/DenseKernels.h"
#include "vectorfield/TreeTasks.h"

namespace Tolvane
{
	// What one thread needs: the positions of the current supernode's rows, and room for one descendant's update.
	struct SupernodalFactor::Workspace
	{
		std::vector< int > position;
		int64_t positionOf = -1;
		std::vector< double > update;
	};

	// Tasks of the elimination tree and the tile jobs of large supernodes, shared by the threads of one factorize.
	// Which thread runs what changes nothing in the results: every task computes the same entries the same way.
	struct SupernodalFactor::Schedule
	{
		typedef std::function< void ( size_t , Workspace & ) > Task;
		struct Job
		{
			const Task *task;
			size_t count , next = 0 , finished = 0;
			bool failed = false;	// a task run by another thread threw (the exception is in failure)
		};

		std::mutex mutex;
		std::condition_variable changed;
		std::vector< Job * > jobs;		// tile jobs with tasks left to start
		std::vector< int64_t > ready;	// tree tasks (by root supernode) whose children are done
		std::vector< int64_t > pending;	// per supernode: child tasks not done
		int64_t remaining = 0;			// tree tasks not done

		std::exception_ptr failure;	// the first exception of a task run for another thread's job

		// Runs count tasks, on the calling thread and on any idle thread, and returns when all are done (an
		// exception of any of them is rethrown then).
		void run( size_t count , const Task &task , Workspace &workspace )
		{
			Job job;
			job.task = &task;
			job.count = count;
			std::exception_ptr own;
			std::unique_lock< std::mutex > lock( mutex );
			jobs.push_back( &job );
			changed.notify_all();
			while( job.next<job.count )
			{
				const size_t t = take( job );
				lock.unlock();
				try{ task( t , workspace ); }
				catch( ... ){ if( !own ) own = std::current_exception(); }
				lock.lock();
				job.finished++;
			}
			changed.wait( lock , [&]( void ){ return job.finished==job.count; } );
			if( !own && job.failed ) own = failure;
			if( own ) std::rethrow_exception( own );
		}

		// The next task of a job (under the lock); the job leaves the list once all its tasks have started.
		size_t take( Job &job )
		{
			const size_t t = job.next++;
			if( job.next==job.count ) jobs.erase( std::find( jobs.begin() , jobs.end() , &job ) );
			return t;
		}
	};

	namespace
	{
		int64_t Tiles( int64_t size , int64_t tile ){ return ( size + tile - 1 ) / tile; }

		// Multiply-adds of a supernode's own factorisation and of the updates it sends: sum over its columns of the
		// squared number of rows from that column down. Used for the schedule only.
		double SupernodeWork( int64_t columns , int64_t rows )
		{
			double w = 0;
			for( int64_t j=0 ; j<columns ; j++ ) w += double( rows-j ) * double( rows-j );
			return w;
		}
	}

	SupernodalFactor::SupernodalFactor( SupernodalStructure structure ) : _structure( std::move( structure ) )
	{
		const SupernodalStructure &S = _structure;
		const int64_t nsuper = supernodes();
		std::vector< int64_t > columnSupernode( static_cast< size_t >( S.n ) );
		for( int64_t s=0 ; s<nsuper ; s++ ) for( int64_t c=S.super[s] ; c<S.super[s+1] ; c++ ) columnSupernode[c] = s;

		// The parent is the supernode of the first row below the diagonal block; each supernode met by the rows
		// below it receives its update. Descendants are visited in increasing order, so each list is increasing.
		_parent.assign( static_cast< size_t >( nsuper ) , -1 );
		_updateStart.assign( static_cast< size_t >( nsuper+1 ) , 0 );
		for( int pass=0 ; pass<2 ; pass++ )
		{
			std::vector< int64_t > next;
			if( pass ) next.assign( _updateStart.begin() , _updateStart.end()-1 );
			for( int64_t d=0 ; d<nsuper ; d++ )
			{
				const int64_t columns = S.super[d+1] - S.super[d] , rows = S.pi[d+1] - S.pi[d];
				_maxRows = std::max( _maxRows , rows );
				int64_t last = -1;
				for( int64_t q=columns ; q<rows ; q++ )
				{
					const int64_t t = columnSupernode[ S.rows[ S.pi[d]+q ] ];
					if( t==last ) continue;
					last = t;
					if( q==columns ) _parent[d] = t;
					if( pass ) _updates[ next[t]++ ] = d;
					else _updateStart[t+1]++;
				}
			}
			if( !pass )
			{
				for( int64_t s=0 ; s<nsuper ; s++ ) _updateStart[s+1] += _updateStart[s];
				_updates.resize( static_cast< size_t >( _updateStart[nsuper] ) );
			}
		}
		setTileSize( DefaultTileSize );
	}

	void SupernodalFactor::setTileSize( int64_t tileSize )
	{
		_tileSize = tileSize<1 ? 1 : tileSize;
		// The largest update a descendant computes: its rows below a tile's first column times the tile's columns.
		_maxUpdate = 0;
		const SupernodalStructure &S = _structure;
		for( int64_t d=0 ; d<supernodes() ; d++ )
		{
			const int64_t below = ( S.pi[d+1] - S.pi[d] ) - ( S.super[d+1] - S.super[d] );
			_maxUpdate = std::max( _maxUpdate , below * std::min( _tileSize , below ) );
		}
	}

	double SupernodalFactor::factorizeBytes( int64_t lowerEntries , unsigned int threads ) const
	{
		const double workspace = sizeof( int ) * double( _structure.n ) + sizeof( double ) * double( _maxUpdate );
		return sizeof( double ) * double( _structure.xsize ) + ( sizeof( int ) + sizeof( double ) ) * double( lowerEntries ) + sizeof( int64_t ) * double( _structure.n+1 ) + double( std::max( threads , 1u ) ) * workspace;
	}

	void SupernodalFactor::_permuteLower( const Eigen::SparseMatrix< double > &A )
	{
		const int64_t n = _structure.n;
		std::vector< int > inverse( static_cast< size_t >( n ) );
		for( int64_t k=0 ; k<n ; k++ ) inverse[ _structure.permutation[k] ] = static_cast< int >( k );
		// Entry ( i , j ) of the lower triangle goes to column min( i' , j' ), row max( i' , j' ) of P A P^T.
		_aStart.assign( static_cast< size_t >( n+1 ) , 0 );
		for( int64_t j=0 ; j<n ; j++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , j ) ; it ; ++it ) if( it.row()>=j )
			_aStart[ std::min( inverse[ it.row() ] , inverse[j] )+1 ]++;
		for( int64_t c=0 ; c<n ; c++ ) _aStart[c+1] += _aStart[c];
		_aRows.resize( static_cast< size_t >( _aStart[n] ) );
		_aValues.resize( static_cast< size_t >( _aStart[n] ) );
		std::vector< int64_t > next( _aStart.begin() , _aStart.end()-1 );
		for( int64_t j=0 ; j<n ; j++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , j ) ; it ; ++it ) if( it.row()>=j )
		{
			const int a = inverse[ it.row() ] , b = inverse[j];
			const int64_t k = next[ std::min( a , b ) ]++;
			_aRows[k] = std::max( a , b ) , _aValues[k] = it.value();
		}
	}

	// Columns c0 ... c1-1 of supernode s: the entries of A, then the update of each descendant in list order.
	void SupernodalFactor::_assembleTile( int64_t s , int64_t c0 , int64_t c1 , Workspace &workspace ) const
	{
		const SupernodalStructure &S = _structure;
		const DenseKernels &kernels = Kernels();
		const int64_t first = S.super[s] , rows = S.pi[s+1] - S.pi[s];
		const int64_t *rowIndex = S.rows.data() + S.pi[s];
		double *L = _values.get() + S.px[s];
		int *position = workspace.position.data();
		if( workspace.positionOf!=s )
		{
			for( int64_t q=0 ; q<rows ; q++ ) position[ rowIndex[q] ] = static_cast< int >( q );
			workspace.positionOf = s;
		}
		std::fill( L + c0*rows , L + c1*rows , 0. );
		// An entry outside the analysed pattern has no place in the block and is not read.
		for( int64_t c=c0 ; c<c1 ; c++ ) for( int64_t k=_aStart[first+c] ; k<_aStart[first+c+1] ; k++ )
		{
			const int q = position[ _aRows[k] ];
			if( q<rows && rowIndex[q]==_aRows[k] ) L[ q + c*rows ] = _aValues[k];
		}

		for( int64_t u=_updateStart[s] ; u<_updateStart[s+1] ; u++ )
		{
			const int64_t d = _updates[u];
			const int64_t dColumns = S.super[d+1] - S.super[d] , dRows = S.pi[d+1] - S.pi[d];
			const int64_t *dRowIndex = S.rows.data() + S.pi[d];
			// Rows q1 ... q2-1 of d fall in the tile's columns; rows q1 ... dRows-1 all lie in s's rows.
			const int64_t q1 = std::lower_bound( dRowIndex + dColumns , dRowIndex + dRows , first + c0 ) - dRowIndex;
			const int64_t q2 = std::lower_bound( dRowIndex + q1 , dRowIndex + dRows , first + c1 ) - dRowIndex;
			if( q1==q2 ) continue;
			const int64_t m = dRows - q1 , width = q2 - q1;
			const double *Ld = _values.get() + S.px[d] + q1;
			double *C = workspace.update.data();
			kernels.product( m , width , dColumns , Ld , Ld , dRows , C );
			for( int64_t j=0 ; j<width ; j++ )
			{
				double *column = L + ( dRowIndex[q1+j] - first )*rows;
				const double *update = C + j*m;
				for( int64_t i=j ; i<m ; i++ ) column[ position[ dRowIndex[q1+i] ] ] -= update[i];
			}
		}
	}

	bool SupernodalFactor::_factorSupernode( int64_t s , Workspace &workspace , Schedule *schedule , int64_t &failure , bool &nonFinite )
	{
		const SupernodalStructure &S = _structure;
		const DenseKernels &kernels = Kernels();
		const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s] , T = _tileSize;
		double *L = _values.get() + S.px[s];
		auto run = [&]( size_t count , const Schedule::Task &task )
		{
			if( schedule && count>1 ) schedule->run( count , task , workspace );
			else for( size_t t=0 ; t<count ; t++ ) task( t , workspace );
		};

		run( static_cast< size_t >( Tiles( columns , T ) ) , [&]( size_t t , Workspace &w ){ _assembleTile( s , int64_t( t )*T , std::min( columns , int64_t( t+1 )*T ) , w ); } );

		// Right-looking over the column tiles: factor the diagonal tile, solve the rows below it, update the tiles
		// to its right; within each step the row tiles are independent.
		for( int64_t k0=0 ; k0<columns ; k0+=T )
		{
			const int64_t k1 = std::min( columns , k0+T ) , width = k1 - k0;
			double *Lkk = L + k0 + k0*rows;
			const int64_t info = kernels.cholesky( width , Lkk , rows );
			if( info>=0 ){ failure = S.super[s] + k0 + info , nonFinite = false ; return false; }
			// A NaN pivot passes the positivity test, and a non-finite entry reaches a later pivot through its update.
			for( int64_t j=0 ; j<width ; j++ ) if( !std::isfinite( Lkk[ j + j*rows ] ) ){ failure = S.super[s] + k0 + j , nonFinite = true ; return false; }
			run( static_cast< size_t >( Tiles( rows-k1 , T ) ) , [&]( size_t t , Workspace & )
			{
				const int64_t r0 = k1 + int64_t( t )*T , r1 = std::min( rows , r0+T );
				kernels.solveRight( r1-r0 , width , Lkk , rows , L + r0 + k0*rows , rows );
			} );
			if( k1==columns ) break;
			std::vector< std::pair< int64_t , int64_t > > tiles;	// ( first column , first row ) of each updated tile
			for( int64_t j0=k1 ; j0<columns ; j0+=T ) for( int64_t r0=j0 ; r0<rows ; r0+=T ) tiles.emplace_back( j0 , r0 );
			run( tiles.size() , [&]( size_t t , Workspace & )
			{
				const int64_t j0 = tiles[t].first , r0 = tiles[t].second;
				const int64_t j1 = std::min( columns , j0+T ) , r1 = std::min( rows , r0+T );
				kernels.subtractProduct( r1-r0 , j1-j0 , width , L + r0 + k0*rows , L + j0 + k0*rows , rows , L + r0 + j0*rows , rows );
			} );
		}
		return true;
	}

	bool SupernodalFactor::factorize( const Eigen::SparseMatrix< double > &A , unsigned int threads , const std::function< void () > &copied )
	{
		const SupernodalStructure &S = _structure;
		const int64_t nsuper = supernodes();
		_message.clear();
		// A previous factor goes first: two would not fit where one barely does.
		_values.reset();
		_values.reset( new double[ static_cast< size_t >( std::max< int64_t >( S.xsize , 1 ) ) ] );
		_permuteLower( A );
		if( copied ) copied();
		threads = std::max( 1u , threads );

		std::vector< Workspace > workspaces( threads );
		for( Workspace &w : workspaces )
		{
			w.position.resize( static_cast< size_t >( S.n ) );
			w.update.resize( static_cast< size_t >( _maxUpdate ) );
		}

		// A supernode whose descendant failed is skipped, so each failure found is that of a supernode whose
		// descendants all succeeded: the same set for any schedule. The lowest column among them is reported.
		std::unique_ptr< std::atomic< unsigned char >[] > descendantFailed( new std::atomic< unsigned char >[ static_cast< size_t >( nsuper ) ]() );
		std::mutex failureMutex;
		int64_t failure = -1;
		bool failureNonFinite = false;
		std::exception_ptr exception;
		// Supernodes of one task run in increasing order (children first) on one thread.
		auto factorRange = [&]( const int64_t *members , size_t count , Workspace &w , Schedule *schedule )
		{
			for( size_t i=0 ; i<count ; i++ )
			{
				const int64_t s = members[i];
				int64_t column = -1;
				bool nonFinite = false;
				bool ok = false;
				try{ ok = !descendantFailed[s].load( std::memory_order_relaxed ) && _factorSupernode( s , w , schedule , column , nonFinite ); }
				catch( ... )
				{
					std::lock_guard< std::mutex > lock( failureMutex );
					if( !exception ) exception = std::current_exception();
				}
				if( !ok && _parent[s]>=0 ) descendantFailed[ _parent[s] ].store( 1 , std::memory_order_relaxed );
				if( column>=0 )
				{
					std::lock_guard< std::mutex > lock( failureMutex );
					if( failure<0 || column<failure ) failure = column , failureNonFinite = nonFinite;
				}
			}
		};

		if( threads==1 || nsuper<2 )
		{
			std::vector< int64_t > all( static_cast< size_t >( nsuper ) );
			for( int64_t s=0 ; s<nsuper ; s++ ) all[s] = s;
			factorRange( all.data() , all.size() , workspaces[0] , nullptr );
		}
		else
		{
			// Each supernode above the small subtrees is a task of its own, whose tiles any idle thread helps with.
			std::vector< double > work( static_cast< size_t >( nsuper ) );
			for( int64_t s=0 ; s<nsuper ; s++ ) work[s] = SupernodeWork( S.super[s+1]-S.super[s] , S.pi[s+1]-S.pi[s] );
			const TreeTasks tasks( _parent , work , threads );
			const std::vector< int64_t > &owner = tasks.owner;

			Schedule schedule;
			schedule.pending.assign( static_cast< size_t >( nsuper ) , 0 );
			for( int64_t s=0 ; s<nsuper ; s++ ) if( owner[s]==s )
			{
				schedule.remaining++;
				if( _parent[s]>=0 ) schedule.pending[ _parent[s] ]++;
			}
			for( int64_t s=nsuper-1 ; s>=0 ; s-- ) if( owner[s]==s && schedule.pending[s]==0 ) schedule.ready.push_back( s );

			auto worker = [&]( Workspace &w )
			{
				std::unique_lock< std::mutex > lock( schedule.mutex );
				for( ;; )
				{
					if( !schedule.jobs.empty() )
					{
						Schedule::Job &job = *schedule.jobs.front();
						const size_t t = schedule.take( job );
						lock.unlock();
						std::exception_ptr thrown;
						try{ ( *job.task )( t , w ); }
						catch( ... ){ thrown = std::current_exception(); }
						lock.lock();
						if( thrown )
						{
							job.failed = true;
							if( !schedule.failure ) schedule.failure = thrown;
						}
						if( ++job.finished==job.count ) schedule.changed.notify_all();
						continue;
					}
					if( !schedule.ready.empty() )
					{
						const int64_t root = schedule.ready.back();
						schedule.ready.pop_back();
						lock.unlock();
						factorRange( tasks.of( root ) , tasks.count( root ) , w , &schedule );
						lock.lock();
						schedule.remaining--;
						const int64_t p = _parent[root];
						if( p>=0 && --schedule.pending[p]==0 ) schedule.ready.push_back( p );
						schedule.changed.notify_all();
						continue;
					}
					if( schedule.remaining==0 ) return;
					schedule.changed.wait( lock );
				}
			};
			std::vector< std::thread > helpers;
			for( unsigned int t=1 ; t<threads ; t++ )
			{
				try{ helpers.emplace_back( worker , std::ref( workspaces[t] ) ); }
				catch( const std::system_error & ){ break; }	// fewer threads: the same results
			}
			worker( workspaces[0] );
			for( std::thread &h : helpers ) h.join();
		}

		_aStart = std::vector< int64_t >() , _aRows = std::vector< int >() , _aValues = std::vector< double >();
		if( exception ){ _values.reset() ; std::rethrow_exception( exception ); }
		if( failure>=0 )
		{
			std::stringstream stream;
			if( failureNonFinite ) stream << "non-finite pivot " << failure << " of " << S.n;
			else stream << "matrix is not positive definite (pivot " << failure << " of " << S.n << ")";
			_message = stream.str();
			_values.reset();
			return false;
		}
		return true;
	}

	Eigen::VectorXd SupernodalFactor::solve( const Eigen::VectorXd &b , unsigned int threads ) const
	{
		const SupernodalStructure &S = _structure;
		const DenseKernels &kernels = Kernels();
		const int64_t n = S.n , nsuper = supernodes();
		threads = std::max( 1u , threads );
		Eigen::VectorXd y( n ) , x( n );
		for( int64_t k=0 ; k<n ; k++ ) y[k] = b[ S.permutation[k] ];
		if( threads==1 || nsuper<2 )
		{
			// One sweep each way, each supernode's products subtracted as soon as it is solved: the same operations
			// in the same order as the gathers below, with room for one supernode's rows only.
			std::vector< double > below( static_cast< size_t >( _maxRows ) );
			for( int64_t s=0 ; s<nsuper ; s++ )
			{
				const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s];
				const int64_t *rowIndex = S.rows.data() + S.pi[s];
				kernels.forward( columns , rows-columns , _values.get() + S.px[s] , rows , y.data() + S.super[s] , below.data() );
				for( int64_t q=columns ; q<rows ; q++ ) y[ rowIndex[q] ] -= below[ q-columns ];
			}
			for( int64_t s=nsuper-1 ; s>=0 ; s-- )
			{
				const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s];
				const int64_t *rowIndex = S.rows.data() + S.pi[s];
				for( int64_t q=columns ; q<rows ; q++ ) below[ q-columns ] = y[ rowIndex[q] ];
				kernels.backward( columns , rows-columns , _values.get() + S.px[s] , rows , y.data() + S.super[s] , below.data() );
			}
			for( int64_t k=0 ; k<n ; k++ ) x[ S.permutation[k] ] = y[k];
			return x;
		}

		// Each supernode's rows below its columns: L21 x on the way down, then the solved values on the way up.
		std::vector< int64_t > belowStart( static_cast< size_t >( nsuper+1 ) , 0 );
		for( int64_t s=0 ; s<nsuper ; s++ ) belowStart[s+1] = belowStart[s] + ( S.pi[s+1]-S.pi[s] ) - ( S.super[s+1]-S.super[s] );
		std::vector< double > below( static_cast< size_t >( belowStart[nsuper] ) );

		// L y = P b: supernode s takes the products of its descendants in increasing order (the order a
		// supernode-by-supernode sweep subtracts them in), so each entry gets the same operations in the same
		// order whichever thread runs what.
		auto forward = [&]( int64_t s )
		{
			const int64_t first = S.super[s] , last = S.super[s+1] , columns = last - first , rows = S.pi[s+1] - S.pi[s];
			for( int64_t u=_updateStart[s] ; u<_updateStart[s+1] ; u++ )
			{
				const int64_t d = _updates[u];
				const int64_t dColumns = S.super[d+1] - S.super[d] , dRows = S.pi[d+1] - S.pi[d];
				const int64_t *dRowIndex = S.rows.data() + S.pi[d];
				const int64_t q1 = std::lower_bound( dRowIndex + dColumns , dRowIndex + dRows , first ) - dRowIndex;
				const double *product = below.data() + belowStart[d] - dColumns;
				for( int64_t q=q1 ; q<dRows && dRowIndex[q]<last ; q++ ) y[ dRowIndex[q] ] -= product[q];
			}
			kernels.forward( columns , rows-columns , _values.get() + S.px[s] , rows , y.data() + first , below.data() + belowStart[s] );
		};
		// L^T z = y: supernode s needs the solved values of the rows below it, all in its ancestors.
		auto backward = [&]( int64_t s )
		{
			const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s];
			const int64_t *rowIndex = S.rows.data() + S.pi[s];
			double *gathered = below.data() + belowStart[s];
			for( int64_t q=columns ; q<rows ; q++ ) gathered[ q-columns ] = y[ rowIndex[q] ];
			kernels.backward( columns , rows-columns , _values.get() + S.px[s] , rows , y.data() + S.super[s] , gathered );
		};

		std::vector< double > work( static_cast< size_t >( nsuper ) );
		for( int64_t s=0 ; s<nsuper ; s++ ) work[s] = double( S.pi[s+1]-S.pi[s] ) * double( S.super[s+1]-S.super[s] );
		const TreeTasks tasks( _parent , work , threads );
		RunTree( _parent , tasks , true , threads , [&]( int64_t r , unsigned int ){ const int64_t *m = tasks.of( r ) ; for( size_t i=0 ; i<tasks.count( r ) ; i++ ) forward( m[i] ); } );
		RunTree( _parent , tasks , false , threads , [&]( int64_t r , unsigned int ){ const int64_t *m = tasks.of( r ) ; for( size_t i=tasks.count( r ) ; i>0 ; i-- ) backward( m[i-1] ); } );
		for( int64_t k=0 ; k<n ; k++ ) x[ S.permutation[k] ] = y[k];
		return x;
	}

	std::vector< double > SupernodalFactor::pivots( void ) const
	{
		std::vector< double > pivots( static_cast< size_t >( _structure.n ) , 0. );
		if( !_values ) return pivots;
		for( int64_t s=0 ; s+1<static_cast< int64_t >( _structure.super.size() ) ; s++ )
		{
			const int64_t rows = _structure.pi[s+1] - _structure.pi[s];
			for( int64_t k=_structure.super[s] ; k<_structure.super[s+1] ; k++ )
			{
				const int64_t j = k - _structure.super[s];
				const double l = _values[ static_cast< size_t >( _structure.px[s] + j*rows + j ) ];
				pivots[ static_cast< size_t >( _structure.permutation[ static_cast< size_t >( k ) ] ) ] = l*l;
			}
		}
		return pivots;
	}
}
