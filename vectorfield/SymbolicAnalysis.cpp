#include "vectorfield/SymbolicAnalysis.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/TreeTasks.h"

namespace Tolvane
{
	namespace
	{
		// The strictly lower pattern of C = P A P^T, by column (rows below the diagonal) or by row (columns left of it).
		struct Pattern
		{
			std::vector< int64_t > start;
			std::vector< int > index;
			double bytes( void ) const { return sizeof( int64_t )*double( start.size() ) + sizeof( int )*double( index.size() ); }
		};

		// Counts then places entries by key, on the calling thread's ThreadPool::NumThreads threads when parallel:
		// forEach( visit ) calls visit( key , value ) for every entry, from chunks of `items` items (item i's entries
		// by forEachOf( i , visit )). Within a key the order of the values depends on the threads; every use of
		// these lists (the tree, the counts, the sorted rows) is a function of the set of values alone.
		template< typename ForEachOf >
		void Bucket( int64_t keys , int64_t items , bool parallel , ForEachOf forEachOf , Pattern &P )
		{
			P.start.assign( static_cast< size_t >( keys+1 ) , 0 );
			if( !parallel )
			{
				for( int64_t i=0 ; i<items ; i++ ) forEachOf( i , [&]( int key , int ){ P.start[key+1]++; } );
				for( int64_t k=0 ; k<keys ; k++ ) P.start[k+1] += P.start[k];
				P.index.resize( static_cast< size_t >( P.start[keys] ) );
				std::vector< int64_t > next( P.start.begin() , P.start.end()-1 );
				for( int64_t i=0 ; i<items ; i++ ) forEachOf( i , [&]( int key , int value ){ P.index[ next[key]++ ] = value; } );
				return;
			}
			const size_t chunk = 4096;
			std::unique_ptr< std::atomic< int64_t >[] > count( new std::atomic< int64_t >[ static_cast< size_t >( keys+1 ) ]() );
			ThreadPool::ParallelFor( 0 , static_cast< size_t >( items ) , [&]( size_t i ){ forEachOf( int64_t( i ) , [&]( int key , int ){ count[key+1].fetch_add( 1 , std::memory_order_relaxed ); } ); } , ThreadPool::ASYNC , ThreadPool::DYNAMIC , chunk );
			for( int64_t k=0 ; k<keys ; k++ ) P.start[k+1] = P.start[k] + count[k+1].load( std::memory_order_relaxed );
			for( int64_t k=0 ; k<keys ; k++ ) count[k].store( P.start[k] , std::memory_order_relaxed );
			P.index.resize( static_cast< size_t >( P.start[keys] ) );
			ThreadPool::ParallelFor( 0 , static_cast< size_t >( items ) , [&]( size_t i ){ forEachOf( int64_t( i ) , [&]( int key , int value ){ P.index[ count[key].fetch_add( 1 , std::memory_order_relaxed ) ] = value; } ); } , ThreadPool::ASYNC , ThreadPool::DYNAMIC , chunk );
		}

		// Column min( a , b ) of C lists max( a , b ) for each entry ( a , b ) of the strict lower triangle.
		void BuildColumns( const Eigen::SparseMatrix< double > &A , const std::vector< int > &inverse , bool parallel , Pattern &P )
		{
			Bucket( A.rows() , A.cols() , parallel , [&]( int64_t c , auto visit )
			{
				for( Eigen::SparseMatrix< double >::InnerIterator it( A , static_cast< Eigen::Index >( c ) ) ; it ; ++it ) if( it.row()>c )
				{
					const int a = inverse[ it.row() ] , b = inverse[c];
					visit( std::min( a , b ) , std::max( a , b ) );
				}
			} , P );
		}

		// The same entries by row: row i lists the columns j < i where column j lists i.
		void Transpose( const Pattern &columns , int64_t n , bool parallel , Pattern &rows )
		{
			Bucket( n , n , parallel , [&]( int64_t j , auto visit ){ for( int64_t p=columns.start[j] ; p<columns.start[j+1] ; p++ ) visit( columns.index[p] , static_cast< int >( j ) ); } , rows );
		}

		// Liu's algorithm: the parent of j is the first row below j in its column of L; found from the rows of C
		// through each node's highest known ancestor, with the paths compressed as they are walked.
		std::vector< int64_t > EliminationTree( const Pattern &rows , int64_t n )
		{
			// 32-bit indices (n < 2^31) halve the memory the walks touch.
			std::vector< int > parent( static_cast< size_t >( n ) , -1 ) , ancestor( static_cast< size_t >( n ) , -1 );
			for( int64_t k=0 ; k<n ; k++ ) for( int64_t p=rows.start[k] ; p<rows.start[k+1] ; p++ )
			{
				int i = rows.index[p];
				while( i!=-1 && i<k )
				{
					const int next = ancestor[i];
					ancestor[i] = static_cast< int >( k );
					if( next==-1 ) parent[i] = static_cast< int >( k );
					i = next;
				}
			}
			return std::vector< int64_t >( parent.begin() , parent.end() );
		}

		// A postorder of the forest (children before parents, each subtree contiguous). Each node's children are
		// taken in the order `before` gives (a strict weak order on nodes), roots in increasing index.
		template< typename Before >
		std::vector< int64_t > Postorder( const std::vector< int64_t > &parent , Before before )
		{
			const int n = static_cast< int >( parent.size() );
			// 32-bit indices (n < 2^31) halve the memory the walk touches.
			std::vector< int > childStart( static_cast< size_t >( n+1 ) , 0 ) , children( static_cast< size_t >( n ) );
			for( int j=0 ; j<n ; j++ ) if( parent[j]>=0 ) childStart[ parent[j]+1 ]++;
			for( int j=0 ; j<n ; j++ ) childStart[j+1] += childStart[j];
			{
				std::vector< int > next( childStart.begin() , childStart.end()-1 );
				for( int j=0 ; j<n ; j++ ) if( parent[j]>=0 ) children[ next[ parent[j] ]++ ] = j;
			}
			for( int j=0 ; j<n ; j++ ) if( childStart[j+1]-childStart[j]>1 )
				std::stable_sort( children.begin() + childStart[j] , children.begin() + childStart[j+1] , before );

			std::vector< int64_t > post;
			std::vector< int > stack , cursor( childStart.begin() , childStart.end()-1 );
			post.reserve( static_cast< size_t >( n ) );
			for( int root=0 ; root<n ; root++ ) if( parent[root]<0 )
			{
				stack.push_back( root );
				while( !stack.empty() )
				{
					const int j = stack.back();
					if( cursor[j]<childStart[j+1] ) stack.push_back( children[ cursor[j]++ ] );
					else post.push_back( j ) , stack.pop_back();
				}
			}
			return post;
		}

		// Gilbert, Ng and Peyton: column j of L holds the rows i whose row subtree contains j. Each leaf of a row
		// subtree adds one to its column, each least common ancestor of consecutive leaves takes one away, and the
		// counts are summed up the tree (the diagonal is the leaf term of each node's first descendant).
		std::vector< int64_t > ColumnCounts( const Pattern &columns , const std::vector< int64_t > &parent , const std::vector< int64_t > &post )
		{
			const int64_t n = static_cast< int64_t >( parent.size() );
			// 32-bit indices (n < 2^31) halve the memory the walks touch.
			std::vector< int > delta( static_cast< size_t >( n ) ) , first( static_cast< size_t >( n ) , -1 ) , maxFirst( static_cast< size_t >( n ) , -1 );
			std::vector< int > previousLeaf( static_cast< size_t >( n ) , -1 ) , ancestor( static_cast< size_t >( n ) ) , up( parent.begin() , parent.end() );
			for( int64_t k=0 ; k<n ; k++ )
			{
				int j = static_cast< int >( post[k] );
				delta[j] = first[j]==-1 ? 1 : 0;
				for( ; j!=-1 && first[j]==-1 ; j=up[j] ) first[j] = static_cast< int >( k );
			}
			for( int64_t i=0 ; i<n ; i++ ) ancestor[i] = static_cast< int >( i );
			for( int64_t k=0 ; k<n ; k++ )
			{
				const int j = static_cast< int >( post[k] );
				if( up[j]!=-1 ) delta[ up[j] ]--;
				for( int64_t p=columns.start[j] ; p<columns.start[j+1] ; p++ )
				{
					const int i = columns.index[p];
					// j is a leaf of row i's subtree when no earlier leaf lies in j's subtree.
					if( first[j]<=maxFirst[i] ) continue;
					maxFirst[i] = first[j];
					const int previous = previousLeaf[i];
					previousLeaf[i] = j;
					delta[j]++;
					if( previous==-1 ) continue;
					int q = previous;
					while( q!=ancestor[q] ) q = ancestor[q];
					for( int s=previous ; s!=q ; )
					{
						const int next = ancestor[s];
						ancestor[s] = q;
						s = next;
					}
					delta[q]--;
				}
				if( up[j]!=-1 ) ancestor[j] = up[j];
			}
			std::vector< int64_t > counts( delta.begin() , delta.end() );
			for( int64_t k=0 ; k<n ; k++ )
			{
				const int64_t j = post[k];
				if( parent[j]!=-1 ) counts[ parent[j] ] += counts[j];
			}
			return counts;
		}

		double Trapezoid( double columns , double rows ){ return columns*rows - columns*( columns-1 )/2; }
	}

	SymbolicFactor AnalyseSymbolic( const Eigen::SparseMatrix< double > &A , const std::vector< int64_t > &permutation , const AmalgamationRule &rule , unsigned int threads )
	{
		if( A.rows()!=A.cols() ) ThrowException( __FILE__ , __LINE__ , "Tolvane::AnalyseSymbolic" , "Matrix is not square: " , A.rows() , " x " , A.cols() );
		const int64_t n = A.rows();
		if( n>=std::numeric_limits< int >::max() ) ThrowException( __FILE__ , __LINE__ , "Tolvane::AnalyseSymbolic" , "Matrix too large for the analysis: " , n , " unknowns" );
		if( static_cast< int64_t >( permutation.size() )!=n ) ThrowException( __FILE__ , __LINE__ , "Tolvane::AnalyseSymbolic" , "Permutation has " , permutation.size() , " entries, expected " , n );
		std::vector< int > inverse( static_cast< size_t >( n ) , -1 );
		for( int64_t k=0 ; k<n ; k++ )
		{
			const int64_t i = permutation[k];
			if( i<0 || i>=n || inverse[i]!=-1 ) ThrowException( __FILE__ , __LINE__ , "Tolvane::AnalyseSymbolic" , "Not a permutation: entry " , k , " is " , i );
			inverse[i] = static_cast< int >( k );
		}

		SymbolicFactor F;
		SupernodalStructure &S = F.structure;
		S.n = n;
		double bytes = sizeof( int )*double( n );
		auto held = [&]( double b ){ F.peakBytes = std::max( F.peakBytes , bytes + b ); };

		// The tree and the counts of C in the given order.
		std::vector< int64_t > parent , counts , post;
		Pattern columns;
		BuildColumns( A , inverse , threads>1 , columns );
		bytes += columns.bytes();
		{
			Pattern rows;
			Transpose( columns , n , threads>1 , rows );
			parent = EliminationTree( rows , n );
			held( rows.bytes() + 3*sizeof( int64_t )*double( n ) );
		}
		bytes += sizeof( int64_t )*double( n );
		post = Postorder( parent , []( int a , int b ){ return a<b; } );
		counts = ColumnCounts( columns , parent , post );
		held( 7*sizeof( int64_t )*double( n ) );

		// The final order: a postorder whose last child at each node (the one a merge can join to its parent) is
		// the child of most entries, which adds the fewest zeros.
		post = Postorder( parent , [&]( int a , int b ){ return counts[a]<counts[b]; } );
		std::vector< int64_t > place( static_cast< size_t >( n ) );
		for( int64_t k=0 ; k<n ; k++ ) place[ post[k] ] = k;
		F.parent.resize( static_cast< size_t >( n ) );
		F.columnCounts.resize( static_cast< size_t >( n ) );
		S.permutation.resize( static_cast< size_t >( n ) );
		for( int64_t k=0 ; k<n ; k++ )
		{
			const int64_t j = post[k];
			F.parent[k] = parent[j]<0 ? -1 : place[ parent[j] ];
			F.columnCounts[k] = counts[j];
			S.permutation[k] = permutation[j];
			F.nonZeros += double( counts[j] );
			F.flops += double( counts[j] )*double( counts[j] );
		}
		parent = std::vector< int64_t >() , counts = std::vector< int64_t >();
		bytes += 4*sizeof( int64_t )*double( n );

		// Fundamental supernodes: column j joins j-1 when j-1 is its only child and has one entry more.
		std::vector< int64_t > childCount( static_cast< size_t >( n ) , 0 );
		for( int64_t j=0 ; j<n ; j++ ) if( F.parent[j]>=0 ) childCount[ F.parent[j] ]++;
		std::vector< int64_t > fundamental;	// first column of each
		for( int64_t j=0 ; j<n ; j++ )
			if( !( j>0 && F.parent[j-1]==j && childCount[j]==1 && F.columnCounts[j-1]==F.columnCounts[j]+1 ) ) fundamental.push_back( j );
		const int64_t nf = static_cast< int64_t >( fundamental.size() );
		fundamental.push_back( n );
		std::vector< int64_t > &columnSupernode = childCount;	// reused: fundamental supernode of each column
		for( int64_t s=0 ; s<nf ; s++ ) for( int64_t j=fundamental[s] ; j<fundamental[s+1] ; j++ ) columnSupernode[j] = s;

		// Amalgamation from the top down: s may join the merged supernode starting at s+1 when its parent lies in it.
		// A child's rows below itself lie in its parent's rows, so the merge has s's columns plus the parent's rows.
		std::vector< int64_t > groupEnd( static_cast< size_t >( nf ) ) , groupColumns( static_cast< size_t >( nf ) ) , groupRows( static_cast< size_t >( nf ) );
		std::vector< double > groupZeros( static_cast< size_t >( nf ) , 0. );
		std::vector< char > joinsNext( static_cast< size_t >( nf ) , 0 );
		for( int64_t s=nf-1 ; s>=0 ; s-- )
		{
			const int64_t columnsOf = fundamental[s+1] - fundamental[s] , rowsOf = F.columnCounts[ fundamental[s] ];
			groupEnd[s] = s , groupColumns[s] = columnsOf , groupRows[s] = rowsOf , groupZeros[s] = 0;
			if( s==nf-1 ) continue;
			const int64_t p = F.parent[ fundamental[s+1]-1 ];
			const int64_t t = p<0 ? -1 : columnSupernode[p];
			if( t<0 || t>groupEnd[s+1] ) continue;
			const int64_t g = s+1;
			const int64_t k = columnsOf + groupColumns[g] , m = columnsOf + groupRows[g];
			const double total = Trapezoid( double( k ) , double( m ) );
			const double zeros = total - Trapezoid( double( columnsOf ) , double( rowsOf ) ) - ( Trapezoid( double( groupColumns[g] ) , double( groupRows[g] ) ) - groupZeros[g] );
			const double z = total>0 ? zeros/total : 0;
			const bool merge = k<=rule.columns[0] || zeros<=groupZeros[g] || ( k<=rule.columns[1] && z<rule.zeros[0] ) || ( k<=rule.columns[2] && z<rule.zeros[1] ) || z<rule.zeros[2];
			if( !merge ) continue;
			joinsNext[s] = 1;
			groupEnd[s] = groupEnd[g] , groupColumns[s] = k , groupRows[s] = m , groupZeros[s] = zeros;
		}
		// Each merged supernode's rows are known: its columns and those of the supernode it joined.
		std::vector< int64_t > rowCount;
		S.super.push_back( 0 );
		for( int64_t s=0 ; s<nf ; s++ )
		{
			if( s==0 || !joinsNext[s-1] ) rowCount.push_back( groupRows[s] );
			if( !joinsNext[s] ) S.super.push_back( fundamental[s+1] );
		}
		const int64_t nsuper = static_cast< int64_t >( S.super.size() ) - 1;
		held( ( 8*sizeof( int64_t ) + sizeof( double ) + 1 )*double( nf ) );
		groupEnd = groupColumns = groupRows = fundamental = std::vector< int64_t >();
		groupZeros = std::vector< double >() , joinsNext = std::vector< char >();
		S.pi.assign( static_cast< size_t >( nsuper+1 ) , 0 );
		S.px.assign( static_cast< size_t >( nsuper+1 ) , 0 );
		for( int64_t s=0 ; s<nsuper ; s++ )
		{
			S.pi[s+1] = S.pi[s] + rowCount[s];
			S.px[s+1] = S.px[s] + rowCount[s]*( S.super[s+1]-S.super[s] );
		}
		S.xsize = S.px[nsuper];
		rowCount = std::vector< int64_t >();
		S.rows.resize( static_cast< size_t >( S.pi[nsuper] ) );

		// Row structure, children first: the supernode's columns, then the rows below them of its columns of C and
		// of its children's rows, increasing. Independent subtrees run concurrently, each thread with a mark per row.
		for( int64_t s=0 ; s<nsuper ; s++ ) for( int64_t j=S.super[s] ; j<S.super[s+1] ; j++ ) columnSupernode[j] = s;
		std::vector< int64_t > superParent( static_cast< size_t >( nsuper ) , -1 );
		for( int64_t s=0 ; s<nsuper ; s++ ) if( F.parent[ S.super[s+1]-1 ]>=0 ) superParent[s] = columnSupernode[ F.parent[ S.super[s+1]-1 ] ];
		std::vector< int64_t > childStart( static_cast< size_t >( nsuper+1 ) , 0 ) , children;
		for( int64_t s=0 ; s<nsuper ; s++ ) if( superParent[s]>=0 ) childStart[ superParent[s]+1 ]++;
		for( int64_t s=0 ; s<nsuper ; s++ ) childStart[s+1] += childStart[s];
		children.resize( static_cast< size_t >( childStart[nsuper] ) );
		{
			std::vector< int64_t > next( childStart.begin() , childStart.end()-1 );
			for( int64_t s=0 ; s<nsuper ; s++ ) if( superParent[s]>=0 ) children[ next[ superParent[s] ]++ ] = s;
		}
		columnSupernode = std::vector< int64_t >();
		threads = std::max( 1u , std::min< unsigned int >( threads , static_cast< unsigned int >( std::max< int64_t >( nsuper , 1 ) ) ) );
		std::vector< std::vector< int > > marks( threads );
		std::vector< std::vector< int64_t > > belowOf( threads );
		auto rowsOf = [&]( int64_t s , unsigned int thread )
		{
			std::vector< int > &mark = marks[thread];
			std::vector< int64_t > &below = belowOf[thread];
			if( mark.empty() ) mark.assign( static_cast< size_t >( n ) , -1 );
			const int64_t f = S.super[s] , l = S.super[s+1] - 1;
			const int self = static_cast< int >( s );
			below.clear();
			for( int64_t j=f ; j<=l ; j++ )
			{
				const int64_t c = post[j];
				for( int64_t p=columns.start[c] ; p<columns.start[c+1] ; p++ )
				{
					const int64_t r = place[ columns.index[p] ];
					if( r>l && mark[r]!=self ) mark[r] = self , below.push_back( r );
				}
			}
			for( int64_t q=childStart[s] ; q<childStart[s+1] ; q++ )
			{
				const int64_t d = children[q];
				for( int64_t p=S.pi[d]+( S.super[d+1]-S.super[d] ) ; p<S.pi[d+1] ; p++ )
				{
					const int64_t r = S.rows[p];
					if( r>l && mark[r]!=self ) mark[r] = self , below.push_back( r );
				}
			}
			if( int64_t( below.size() )!=S.pi[s+1]-S.pi[s]-( l-f+1 ) )
				ThrowException( __FILE__ , __LINE__ , "Tolvane::AnalyseSymbolic" , "Supernode " , s , " has " , below.size() , " rows below it, its count says " , S.pi[s+1]-S.pi[s]-( l-f+1 ) );
			std::sort( below.begin() , below.end() );
			int64_t *out = S.rows.data() + S.pi[s];
			for( int64_t j=f ; j<=l ; j++ ) *out++ = j;
			std::copy( below.begin() , below.end() , out );
		};
		if( threads==1 ) for( int64_t s=0 ; s<nsuper ; s++ ) rowsOf( s , 0 );
		else
		{
			std::vector< double > work( static_cast< size_t >( nsuper ) );
			for( int64_t s=0 ; s<nsuper ; s++ ) work[s] = double( S.pi[s+1]-S.pi[s] );
			const TreeTasks tasks( superParent , work , threads );
			RunTree( superParent , tasks , true , threads , [&]( int64_t r , unsigned int thread ){ const int64_t *m = tasks.of( r ) ; for( size_t i=0 ; i<tasks.count( r ) ; i++ ) rowsOf( m[i] , thread ); } );
		}
		double markBytes = 0;
		for( const std::vector< int > &mark : marks ) markBytes += sizeof( int )*double( mark.size() );

		held( markBytes + sizeof( int64_t )*( double( S.rows.size() ) + 4*double( nsuper ) + double( children.size() ) ) );
		return F;
	}

	double SupernodalNonZeros( const SupernodalStructure &S )
	{
		double entries = 0;
		for( size_t s=0 ; s+1<S.super.size() ; s++ ) entries += Trapezoid( double( S.super[s+1]-S.super[s] ) , double( S.pi[s+1]-S.pi[s] ) );
		return entries;
	}

	double SupernodalFlops( const SupernodalStructure &S )
	{
		double flops = 0;
		for( size_t s=0 ; s+1<S.super.size() ; s++ )
		{
			const int64_t columns = S.super[s+1] - S.super[s] , rows = S.pi[s+1] - S.pi[s];
			for( int64_t j=0 ; j<columns ; j++ ) flops += double( rows-j )*double( rows-j );
		}
		return flops;
	}
}
