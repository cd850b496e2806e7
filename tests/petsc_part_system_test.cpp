#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/SparseCore>

#include "distributed/MeshPart.h"
#include "distributed/PartSystem.h"
#include "mesh_fixtures.h"
#include "vectorfield/ReducedSystem.h"

// The PETSc ranks' rows of A y = b against the CHOLMOD path's system, in one process: each part is built as the
// partition builds it (owned vertices in an order of their own, every triangle with an owned corner in file order,
// the other corners as ghosts), so no MPI is needed to assemble it.

using namespace Tolvane;
using namespace TestSupport;

namespace
{
	const char *EnergyName[] = { "Connection" , "Hodge" , "Killing" };

	/// The part of the vertices with owner[i]==rank: owned ones in a seeded order (not file order), ghosts after.
	Distributed::MeshPart MakePart( const MeshData &mesh , const std::vector< int > &owner , int rank )
	{
		Distributed::MeshPart part;
		part.vertexCount = mesh.size() , part.faceCount = mesh.triangles.size();
		for( size_t i=0 ; i<mesh.size() ; i++ ) if( owner[i]==rank ) part.global.push_back( i );
		std::shuffle( part.global.begin() , part.global.end() , std::mt19937{ static_cast< unsigned int >( rank ) } );
		part.owned = part.global.size();
		std::vector< int64_t > local( mesh.size() , -1 );
		for( size_t l=0 ; l<part.owned ; l++ ) local[ part.global[l] ] = static_cast< int64_t >( l );
		for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
		{
			const TriangleIndex &tri = mesh.triangles[t];
			if( owner[ tri[0] ]!=rank && owner[ tri[1] ]!=rank && owner[ tri[2] ]!=rank ) continue;
			TriangleIndex corners;
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				if( local[ tri[k] ]<0 ) local[ tri[k] ] = static_cast< int64_t >( part.global.size() ) , part.global.push_back( tri[k] );
				corners[k] = static_cast< uint32_t >( local[ tri[k] ] );
			}
			part.triangles.push_back( corners );
			part.triangleIds.push_back( t );
		}
		for( uint64_t i : part.global ) part.positions.push_back( mesh.vertices[i] ) , part.normals.push_back( mesh.normals[i] ) , part.owner.push_back( owner[i] );
		return part;
	}

	/// Owners for `parts` parts: slabs along x, or seeded at random (parts of scattered vertices, cut everywhere).
	std::vector< int > Owners( const MeshData &mesh , int parts , bool scattered )
	{
		std::vector< int > owner( mesh.size() );
		std::mt19937 generator{ 7 };
		double low = mesh.vertices[0][0] , high = low;
		for( const Vec3 &p : mesh.vertices ) low = std::min( low , p[0] ) , high = std::max( high , p[0] );
		for( size_t i=0 ; i<mesh.size() ; i++ )
			owner[i] = scattered ? static_cast< int >( generator() % static_cast< unsigned int >( parts ) ) : std::min( parts-1 , static_cast< int >( parts * ( mesh.vertices[i][0] - low ) / ( high - low ) ) );
		return owner;
	}

	/// The rows of free vertex f, gathered from whichever part owns it: blocks by free column, increasing.
	struct Row
	{
		int parts = 0;
		double rhs[2];
		std::vector< std::pair< int , std::array< double , 4 > > > blocks;
	};

	struct Rows
	{
		std::vector< Row > rows;
		/// Degenerate triangles left out, summed over the parts; constrained vertices that are ghosts of a part.
		size_t skipped = 0 , constrainedGhosts = 0;
	};

	Rows AssembleParts( unsigned int samples , const MeshData &mesh , unsigned int energy , const std::vector< char > &flags , const std::vector< Vec3 > &fixed , const FreeVertices &free , const std::vector< int > &owner , int parts )
	{
		Rows all;
		all.rows.resize( free.size() );
		for( int rank=0 ; rank<parts ; rank++ )
		{
			const Distributed::MeshPart part = MakePart( mesh , owner , rank );
			std::vector< char > partFlags;
			std::vector< Vec3 > partFixed;
			for( uint64_t i : part.global ) partFlags.push_back( flags[i] ) , partFixed.push_back( fixed[i] );
			for( size_t l=part.owned ; l<part.global.size() ; l++ ) all.constrainedGhosts += partFlags[l];
			const Distributed::PartRows rows = Distributed::AssemblePartRows( samples , part , energy , partFlags , partFixed );
			all.skipped += rows.skipped;
			for( size_t r=0 ; r<rows.vertices.size() ; r++ )
			{
				Row &row = all.rows[ free.index[ part.global[ rows.vertices[r] ] ] ];
				row.parts++;
				row.rhs[0] = rows.rhs[2*r] , row.rhs[1] = rows.rhs[2*r+1];
				for( int64_t e=rows.rowStart[r] ; e<rows.rowStart[r+1] ; e++ )
				{
					std::array< double , 4 > block;
					std::copy( rows.values.begin() + 4*e , rows.values.begin() + 4*e+4 , block.begin() );
					row.blocks.push_back( std::make_pair( free.index[ part.global[ rows.columns[e] ] ] , block ) );
				}
				std::sort( row.blocks.begin() , row.blocks.end() , []( const auto &a , const auto &b ){ return a.first<b.first; } );
			}
		}
		return all;
	}

	bool SameBits( double a , double b ){ return !std::memcmp( &a , &b , sizeof( double ) ); }

	struct Case
	{
		std::string name;
		MeshData mesh;
		std::vector< uint64_t > constrained;
		/// Whether the CHOLMOD path adds every entry's terms in triangle order, as the ranks do: then A and b are
		/// the same bits. Otherwise its colour order sums some entries in another order, which differs by rounding.
		bool triangleOrder;
	};

	/// Each part set's rows against the one-part rows (bit for bit) and against the CHOLMOD path's system: the
	/// same blocks, each free vertex in exactly one part, the same degenerate triangles, and the same values.
	template< unsigned int N >
	void ExpectRowsAreTheSystem( const Case &c , unsigned int energy )
	{
		const size_t V = c.mesh.size();
		std::vector< char > flags( V , 0 );
		std::vector< Vec3 > fixed( V , Vec3( 0. , 0. , 0. ) );
		std::mt19937 generator{ 1 };
		std::uniform_real_distribution< double > uniform( -1. , 1. );
		for( uint64_t i : c.constrained )
		{
			const Vec3 w( uniform( generator ) , uniform( generator ) , uniform( generator ) ) , &n = c.mesh.normals[i];
			flags[i] = 1 , fixed[i] = w - n * dot( n , w );
		}
		const FreeVertices free = NumberFreeVertices( flags );
		const FreeVertexGraph graph = BuildFreeVertexGraph( c.mesh.triangles , free );
		Eigen::SparseMatrix< double > A;
		Eigen::VectorXd b;
		const size_t skipped = AssembleReducedSystem< N >( c.mesh.view() , energy , free , graph , FreeTangentFrames( c.mesh.view() , free ) , fixed , A , b );
		// The lower triangle's entry ( i , j ), either order of i and j.
		auto lower = [&]( int i , int j ){ return i>=j ? A.coeff( i , j ) : A.coeff( j , i ); };
		const double bScale = b.cwiseAbs().maxCoeff();
		ASSERT_GT( bScale , 0. );

		const Rows one = AssembleParts( N , c.mesh , energy , flags , fixed , free , Owners( c.mesh , 1 , false ) , 1 );
		for( const std::pair< int , bool > &partition : { std::make_pair( 1 , false ) , std::make_pair( 2 , false ) , std::make_pair( 3 , false ) , std::make_pair( 5 , true ) } )
		{
			const int parts = partition.first;
			SCOPED_TRACE( std::to_string( parts ) + ( partition.second ? " scattered parts" : " slabs" ) );
			const Rows all = AssembleParts( N , c.mesh , energy , flags , fixed , free , Owners( c.mesh , parts , partition.second ) , parts );
			EXPECT_EQ( all.skipped , skipped );
			// Scattered parts cut through constrained vertices: some are ghosts, their fixed values reaching another part's b.
			if( partition.second ){ EXPECT_GT( all.constrainedGhosts , 0u ); }
			for( size_t f=0 ; f<free.size() ; f++ )
			{
				const Row &row = all.rows[f] , &single = one.rows[f];
				ASSERT_EQ( row.parts , 1 ) << "free vertex " << f;
				// The blocks of f and of its neighbours in the CHOLMOD path's graph, and no other.
				std::vector< int > expected( graph.neighbours.begin() + graph.start[f] , graph.neighbours.begin() + graph.start[f+1] );
				expected.push_back( static_cast< int >( f ) );
				std::sort( expected.begin() , expected.end() );
				ASSERT_EQ( row.blocks.size() , expected.size() ) << "free vertex " << f;
				ASSERT_EQ( single.blocks.size() , expected.size() ) << "free vertex " << f;
				for( unsigned int r=0 ; r<2 ; r++ )
				{
					const int i = static_cast< int >( 2*f+r );
					EXPECT_TRUE( SameBits( row.rhs[r] , single.rhs[r] ) ) << "b[" << i << "]: " << row.rhs[r] << " on one part " << single.rhs[r];
					if( c.triangleOrder ){ EXPECT_TRUE( SameBits( row.rhs[r] , b[i] ) ) << "b[" << i << "]: " << row.rhs[r] << " for " << b[i]; }
					else{ EXPECT_LE( std::fabs( row.rhs[r] - b[i] ) , 1e-14 * bScale ) << "b[" << i << "]: " << row.rhs[r] << " for " << b[i]; }
				}
				for( size_t e=0 ; e<expected.size() ; e++ )
				{
					const int g = row.blocks[e].first;
					ASSERT_EQ( g , expected[e] ) << "free vertex " << f;
					ASSERT_EQ( single.blocks[e].first , g );
					for( int r=0 ; r<2 ; r++ ) for( int s=0 ; s<2 ; s++ )
					{
						const int i = static_cast< int >( 2*f )+r , j = 2*g+s;
						const double value = row.blocks[e].second[ 2*r+s ] , reference = lower( i , j );
						EXPECT_TRUE( SameBits( value , single.blocks[e].second[ 2*r+s ] ) ) << "A( " << i << " , " << j << " ): " << value << " on one part " << single.blocks[e].second[ 2*r+s ];
						// Rounding of sums over a positive semi-definite matrix's terms: bounded by its diagonal.
						if( c.triangleOrder ){ EXPECT_TRUE( SameBits( value , reference ) ) << "A( " << i << " , " << j << " ): " << value << " for " << reference; }
						else{ EXPECT_LE( std::fabs( value - reference ) , 1e-14 * std::sqrt( lower( i , i ) * lower( j , j ) ) ) << "A( " << i << " , " << j << " ): " << value << " for " << reference; }
					}
				}
			}
		}
	}
}

// Whatever the parts, each free vertex's rows are the same bits, and they are the CHOLMOD path's system: bit for
// bit where its colours add the terms in triangle order (the fan), to rounding where they do not; with A from its
// lower triangle (mirrored above the diagonal) and b, and the degenerate triangles left out by both and counted once.
TEST( PartSystem , RowsAreTheCholmodSystemForEveryPartitionAndEnergy )
{
	std::vector< Case > cases;
	// Triangle i of the fan takes colour i, those past the 64th are added serially in order, and a rim vertex has
	// two triangles: every entry gets its terms in triangle order. Constrained rim vertices, the pole free.
	cases.push_back( { "fan" , PoleFan( 90 ) , { 3 , 4 , 30 , 47 , 61 , 62 , 80 } , true } );
	{
		// A noisy sphere with a zero-area triangle through an added constrained vertex, and one with a repeated corner.
		MeshData sphere = Icosphere( 3 );
		std::mt19937 generator{ 3 };
		std::uniform_real_distribution< double > radius( 0.93 , 1.07 );
		for( Vec3 &p : sphere.vertices ) p *= radius( generator );
		const TriangleIndex first = sphere.triangles[0];
		sphere.vertices.push_back( ( sphere.vertices[ first[0] ] + sphere.vertices[ first[1] ] ) * 0.5 );
		sphere.normals.push_back( sphere.normals[ first[0] ] );
		const uint32_t middle = static_cast< uint32_t >( sphere.size()-1 );
		sphere.triangles.push_back( TriangleIndex( first[0] , first[1] , middle ) );
		sphere.triangles.push_back( TriangleIndex( 5 , 5 , 9 ) );
		cases.push_back( { "sphere" , sphere , { 0 , 57 , 211 , 400 , 613 , middle } , false } );
	}
	// An open patch, constrained along the columns where the slabs cut it.
	cases.push_back( { "patch" , CurvedPatch( 14 ) , { 0 , 14 , 52 , 67 , 82 , 97 , 125 , 140 , 159 , 224 } , false } );

	for( const Case &c : cases ) for( unsigned int energy=0 ; energy<3 ; energy++ )
	{
		SCOPED_TRACE( c.name + " " + EnergyName[energy] );
		ExpectRowsAreTheSystem< 3 >( c , energy );
		ExpectRowsAreTheSystem< 12 >( c , energy );
		if( ::testing::Test::HasFailure() ) return;
	}
}
