#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Sparse>

#include "util/Exceptions.h"
#include "vectorfield/SymbolicAnalysis.h"

using namespace Tolvane;

namespace
{
	typedef Eigen::SparseMatrix< double > SparseMatrix;

	/// A symmetric pattern of n unknowns from its strictly lower pairs ( row > column ), with every diagonal
	/// entry unless `withDiagonal` is false; values are irrelevant to the analysis. Both triangles are stored.
	SparseMatrix Pattern( int n , const std::vector< std::pair< int , int > > &pairs , bool withDiagonal=true )
	{
		std::vector< Eigen::Triplet< double > > t;
		for( const auto &p : pairs ) t.emplace_back( p.first , p.second , 1. ) , t.emplace_back( p.second , p.first , 1. );
		if( withDiagonal ) for( int i=0 ; i<n ; i++ ) t.emplace_back( i , i , 1. );
		SparseMatrix A( n , n );
		A.setFromTriplets( t.begin() , t.end() );
		return A;
	}

	std::vector< std::pair< int , int > > RandomPairs( int n , double density , unsigned int seed )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > coin( 0. , 1. );
		std::vector< std::pair< int , int > > pairs;
		for( int j=0 ; j<n ; j++ ) for( int i=j+1 ; i<n ; i++ ) if( coin( generator )<density ) pairs.emplace_back( i , j );
		return pairs;
	}

	/// A w x h grid with both diagonals of each square: the fill of a 2D mesh.
	std::vector< std::pair< int , int > > GridPairs( int w , int h )
	{
		std::vector< std::pair< int , int > > pairs;
		auto v = [w]( int i , int j ){ return j*w + i; };
		for( int j=0 ; j<h ; j++ ) for( int i=0 ; i<w ; i++ )
		{
			if( i+1<w ) pairs.emplace_back( v( i+1 , j ) , v( i , j ) );
			if( j+1<h ) pairs.emplace_back( v( i , j+1 ) , v( i , j ) );
			if( i+1<w && j+1<h ) pairs.emplace_back( v( i+1 , j+1 ) , v( i , j ) );
		}
		return pairs;
	}

	std::vector< int64_t > RandomPermutation( int n , unsigned int seed )
	{
		std::vector< int64_t > p( n );
		for( int i=0 ; i<n ; i++ ) p[i] = i;
		std::shuffle( p.begin() , p.end() , std::mt19937{ seed } );
		return p;
	}

	/// The pattern of the dense Cholesky factor of P A P^T by elimination on a boolean matrix: column k's rows
	/// below the diagonal join every later column among them. The reference the analysis must reproduce.
	std::vector< std::vector< char > > DenseFactorPattern( const SparseMatrix &A , const std::vector< int64_t > &permutation )
	{
		const int n = static_cast< int >( A.rows() );
		std::vector< int > inverse( n );
		for( int k=0 ; k<n ; k++ ) inverse[ permutation[k] ] = k;
		std::vector< std::vector< char > > L( n , std::vector< char >( n , 0 ) );	// L[column][row]
		for( int c=0 ; c<n ; c++ ) for( SparseMatrix::InnerIterator it( A , c ) ; it ; ++it )
		{
			const int a = inverse[ it.row() ] , b = inverse[c];
			L[ std::min( a , b ) ][ std::max( a , b ) ] = 1;
		}
		for( int k=0 ; k<n ; k++ )
		{
			L[k][k] = 1;
			for( int i=k+1 ; i<n ; i++ ) if( L[k][i] ) for( int j=k+1 ; j<=i ; j++ ) if( L[k][j] ) L[j][i] = 1;
		}
		return L;
	}

	struct PatternCase
	{
		std::string name;
		std::function< SparseMatrix ( void ) > matrix;
		unsigned int permutationSeed;	// 0: the natural order
	};

	const PatternCase PatternCases[] =
	{
		{ "random sparse" , []{ return Pattern( 60 , RandomPairs( 60 , 0.05 , 1 ) ); } , 7 } ,
		{ "random denser" , []{ return Pattern( 40 , RandomPairs( 40 , 0.2 , 2 ) ); } , 0 } ,
		{ "grid natural" , []{ return Pattern( 48 , GridPairs( 8 , 6 ) ); } , 0 } ,
		{ "grid shuffled" , []{ return Pattern( 48 , GridPairs( 8 , 6 ) ); } , 3 } ,
		{ "disconnected" , []
			{
				// Two grids and a path, joined by nothing: a forest of three trees.
				std::vector< std::pair< int , int > > pairs = GridPairs( 4 , 4 );
				for( const auto &p : GridPairs( 5 , 3 ) ) pairs.emplace_back( p.first+16 , p.second+16 );
				for( int i=32 ; i<40 ; i++ ) pairs.emplace_back( i , i-1 );
				return Pattern( 40 , pairs );
			} , 5 } ,
		{ "empty columns" , []
			{
				// Unknowns coupled to nothing, some without a diagonal entry either.
				std::vector< std::pair< int , int > > pairs;
				for( const auto &p : RandomPairs( 20 , 0.15 , 4 ) ) pairs.emplace_back( 2*p.first , 2*p.second );
				SparseMatrix A = Pattern( 40 , pairs , false );
				for( int i=0 ; i<40 ; i+=4 ) A.coeffRef( i , i ) = 1.;
				return A;
			} , 11 } ,
		{ "dense column" , []
			{
				// A path, plus one unknown coupled to all others.
				std::vector< std::pair< int , int > > pairs;
				for( int i=1 ; i<30 ; i++ ) if( i!=17 ) pairs.emplace_back( i , i-1 );
				for( int i=0 ; i<30 ; i++ ) if( i!=13 ) pairs.emplace_back( std::max( i , 13 ) , std::min( i , 13 ) );
				return Pattern( 30 , pairs );
			} , 9 } ,
		{ "dense matrix" , []{ return Pattern( 12 , RandomPairs( 12 , 1.1 , 6 ) ); } , 2 } ,
		{ "diagonal" , []{ return Pattern( 10 , {} ); } , 0 } ,
		{ "one unknown" , []{ return Pattern( 1 , {} ); } , 0 } ,
	};

	const std::pair< const char * , AmalgamationRule > Rules[] = { { "fundamental" , AmalgamationRule::None() } , { "default" , AmalgamationRule() } };
}

// Against the dense factor's pattern in the final order: the tree (first row below the diagonal), the count of
// every column, and each supernode's rows: its columns and the union of their patterns, nothing more.
TEST( SymbolicAnalysis , MatchesTheDenseFactorsPattern )
{
	for( const PatternCase &c : PatternCases ) for( const auto &rule : Rules )
	{
		SCOPED_TRACE( c.name + ", " + rule.first );
		const SparseMatrix A = c.matrix();
		const int n = static_cast< int >( A.rows() );
		std::vector< int64_t > order( n );
		for( int i=0 ; i<n ; i++ ) order[i] = i;
		if( c.permutationSeed ) order = RandomPermutation( n , c.permutationSeed );
		const SymbolicFactor F = AnalyseSymbolic( A , order , rule.second , 4 );
		const SupernodalStructure &S = F.structure;

		ASSERT_EQ( S.n , n );
		ASSERT_EQ( S.permutation.size() , size_t( n ) );
		std::vector< int64_t > sorted( S.permutation );
		std::sort( sorted.begin() , sorted.end() );
		for( int i=0 ; i<n ; i++ ) ASSERT_EQ( sorted[i] , i );

		const std::vector< std::vector< char > > L = DenseFactorPattern( A , S.permutation );
		double nonZeros = 0 , flops = 0;
		for( int j=0 ; j<n ; j++ )
		{
			int64_t count = 0 , parent = -1;
			for( int i=j ; i<n ; i++ ) if( L[j][i] ){ count++ ; if( i>j && parent<0 ) parent = i; }
			EXPECT_EQ( F.parent[j] , parent ) << "column " << j;
			EXPECT_EQ( F.columnCounts[j] , count ) << "column " << j;
			nonZeros += count , flops += double( count )*count;
		}
		EXPECT_EQ( F.nonZeros , nonZeros );
		EXPECT_EQ( F.flops , flops );

		// Supernodes: contiguous, covering all columns, rows increasing and exactly the union of their columns'.
		ASSERT_GE( S.super.size() , 1u );
		ASSERT_EQ( S.super.front() , 0 );
		ASSERT_EQ( S.super.back() , n );
		const int64_t nsuper = static_cast< int64_t >( S.super.size() ) - 1;
		ASSERT_EQ( S.pi.size() , size_t( nsuper+1 ) );
		ASSERT_EQ( S.px.size() , size_t( nsuper+1 ) );
		int64_t offset = 0;
		for( int64_t s=0 ; s<nsuper ; s++ )
		{
			const int64_t f = S.super[s] , l = S.super[s+1] - 1;
			ASSERT_LE( f , l );
			std::vector< int64_t > expected;
			for( int i=static_cast< int >( f ) ; i<n ; i++ )
			{
				bool in = i<=l;
				for( int64_t j=f ; j<=l && !in ; j++ ) in = L[j][i];
				if( in ) expected.push_back( i );
			}
			const std::vector< int64_t > rows( S.rows.begin() + S.pi[s] , S.rows.begin() + S.pi[s+1] );
			EXPECT_EQ( rows , expected ) << "supernode " << s << " (columns " << f << "-" << l << ")";
			EXPECT_EQ( S.px[s] , offset );
			offset += ( l-f+1 ) * static_cast< int64_t >( rows.size() );
			// Its parent supernode (that of the first row below it) comes later.
			if( rows.size()>size_t( l-f+1 ) ){ EXPECT_GT( rows[ l-f+1 ] , l ); }
		}
		EXPECT_EQ( S.xsize , offset );
		// Fundamental supernodes pad nothing: their stored trapezoids are the pattern.
		if( rule.first==std::string( "fundamental" ) ){ EXPECT_EQ( SupernodalNonZeros( S ) , F.nonZeros ); }
		else{ EXPECT_GE( SupernodalNonZeros( S ) , F.nonZeros ); }
	}
}

// The merge rule: with no relaxation a chain of fundamental supernodes stays apart; allowing a few columns
// merges them; a supernode stays fundamental when the merge would pad more than the rule allows.
TEST( SymbolicAnalysis , AmalgamationFollowsTheRule )
{
	// A star: leaves 0..8 each coupled to the hub 9 only, so each leaf is a supernode of one column whose merge
	// with the hub pads zeros.
	std::vector< std::pair< int , int > > star;
	for( int i=0 ; i<9 ; i++ ) star.emplace_back( 9 , i );
	const SparseMatrix A = Pattern( 10 , star );
	std::vector< int64_t > natural( 10 );
	for( int i=0 ; i<10 ; i++ ) natural[i] = i;

	struct Case { const char *name; AmalgamationRule rule; int64_t supernodes; double storedEntries; };
	AmalgamationRule three = AmalgamationRule::None();
	three.columns[0] = 3;
	AmalgamationRule anyZeros = AmalgamationRule::None();
	anyZeros.zeros[2] = 1.;
	const Case cases[] =
	{
		// Only the last leaf joins the hub (no zero added): 8 leaves of 2 entries, and 3.
		{ "fundamental" , AmalgamationRule::None() , 9 , 8*2 + 3 } ,
		// Two leaves join the hub (3 columns, one zero); the others find the hub's supernode not right after them.
		{ "three columns" , three , 8 , 7*2 + 6 } ,
		// Everything merges into one dense supernode.
		{ "any fraction" , anyZeros , 1 , 55 } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const SymbolicFactor F = AnalyseSymbolic( A , natural , c.rule );
		EXPECT_EQ( int64_t( F.structure.super.size() ) - 1 , c.supernodes );
		EXPECT_EQ( SupernodalNonZeros( F.structure ) , c.storedEntries );
		EXPECT_EQ( F.nonZeros , 19 );
	}
}

// The row structure is built on threads over independent subtrees: the same structure for any count, on the
// table's patterns and on a grid large enough for many tasks.
TEST( SymbolicAnalysis , SameStructureOnEveryThreadCount )
{
	std::vector< std::pair< std::string , SparseMatrix > > matrices;
	for( const PatternCase &c : PatternCases ) matrices.emplace_back( c.name , c.matrix() );
	matrices.emplace_back( "large grid" , Pattern( 3600 , GridPairs( 60 , 60 ) ) );
	for( const auto &m : matrices )
	{
		SCOPED_TRACE( m.first );
		const int n = static_cast< int >( m.second.rows() );
		const std::vector< int64_t > order = RandomPermutation( n , 17 );
		const SymbolicFactor one = AnalyseSymbolic( m.second , order , AmalgamationRule() , 1 );
		for( unsigned int threads : { 2u , 3u , 8u , 32u } )
		{
			const SymbolicFactor F = AnalyseSymbolic( m.second , order , AmalgamationRule() , threads );
			EXPECT_EQ( F.structure.super , one.structure.super ) << threads << " threads";
			EXPECT_EQ( F.structure.pi , one.structure.pi ) << threads << " threads";
			EXPECT_EQ( F.structure.rows , one.structure.rows ) << threads << " threads";
			EXPECT_EQ( F.structure.px , one.structure.px ) << threads << " threads";
			EXPECT_EQ( F.structure.permutation , one.structure.permutation ) << threads << " threads";
		}
	}
}

TEST( SymbolicAnalysis , SameStructureForTheSamePatternWhateverTheValues )
{
	const SparseMatrix A = Pattern( 48 , GridPairs( 8 , 6 ) );
	SparseMatrix B = A;
	for( int k=0 ; k<B.outerSize() ; k++ ) for( SparseMatrix::InnerIterator it( B , k ) ; it ; ++it ) it.valueRef() = -3.5 + it.row();
	const std::vector< int64_t > order = RandomPermutation( 48 , 13 );
	const SymbolicFactor a = AnalyseSymbolic( A , order ) , b = AnalyseSymbolic( B , order );
	EXPECT_EQ( a.structure.super , b.structure.super );
	EXPECT_EQ( a.structure.rows , b.structure.rows );
	EXPECT_EQ( a.structure.permutation , b.structure.permutation );
	// Only the lower triangle is read: the upper one dropped gives the same analysis.
	const SparseMatrix lower = A.triangularView< Eigen::Lower >();
	const SymbolicFactor c = AnalyseSymbolic( lower , order );
	EXPECT_EQ( a.structure.rows , c.structure.rows );
	EXPECT_EQ( a.structure.permutation , c.structure.permutation );
}

TEST( SymbolicAnalysis , RejectsWhatIsNotAPermutationOrNotSquare )
{
	const SparseMatrix A = Pattern( 4 , { { 1 , 0 } , { 3 , 2 } } );
	const std::pair< const char * , std::vector< int64_t > > bad[] =
	{
		{ "too short" , { 0 , 1 , 2 } } ,
		{ "repeated" , { 0 , 1 , 1 , 3 } } ,
		{ "out of range" , { 0 , 1 , 2 , 4 } } ,
		{ "negative" , { 0 , -1 , 2 , 3 } } ,
	};
	for( const auto &b : bad )
	{
		SCOPED_TRACE( b.first );
		EXPECT_THROW( AnalyseSymbolic( A , b.second ) , Exception );
	}
	EXPECT_THROW( AnalyseSymbolic( SparseMatrix( 3 , 4 ) , { 0 , 1 , 2 } ) , Exception );
	const SymbolicFactor empty = AnalyseSymbolic( SparseMatrix( 0 , 0 ) , {} );
	EXPECT_EQ( empty.structure.super , std::vector< int64_t >( 1 , 0 ) );
	EXPECT_EQ( empty.structure.xsize , 0 );
}
