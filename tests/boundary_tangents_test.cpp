#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mesh_fixtures.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

using namespace TestSupport;

namespace
{
	// Reversal reads corner 2-k in place of k, so (a,b,c) becomes (c,b,a): the same triangle with
	// opposite orientation, over unchanged vertex numbers.
	tanfield::Mesh ToMesh( const MeshData &data , double scale=1. , bool reversed=false )
	{
		tanfield::Mesh mesh;
		mesh.vertices.resize( data.size() , 3 );
		mesh.triangles.resize( data.triangles.size() , 3 );
		for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = scale*data.vertices[i][k];
		for( size_t t=0 ; t<data.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = data.triangles[t][ reversed ? 2-k : k ];
		return mesh;
	}

	// The boundary tangents and the warnings given meanwhile.
	struct Found
	{
		tanfield::Constraints tangents;
		std::vector< std::string > warnings;
	};

	Found Find( const tanfield::Mesh &mesh , unsigned int symmetry=1 )
	{
		Found found;
		tanfield::WarningScope scope( [&]( const std::string &report ){ found.warnings.push_back( report ); } );
		found.tangents = tanfield::BoundaryTangents( mesh , symmetry );
		return found;
	}

	// The last line of a report: its message.
	std::string Message( const std::string &report ){ const size_t at = report.find_last_of( '\n' ) ; return report.substr( report.find_first_not_of( ' ' , at+1 ) ); }

	// Rings 1 .. 4 of 24 vertices around a centre vertex: the outer ring is vertices 73 ... 96.
	const unsigned int Segments = 24;
}

// On a flat disc the boundary vertices are the outer ring's and their tangents are the circle's, counter-clockwise
// for counter-clockwise triangles (interior on the left) and clockwise for the reversed winding, at any scale.
TEST( BoundaryTangents , OfAFlatDiscAreTheCircleTangents )
{
	const MeshData disc = Annulus( 0. , 1. , 4 , Segments );
	for( double scale : { 1. , 1e-8 , 1e8 } ) for( bool reversed : { false , true } )
	{
		SCOPED_TRACE( "scale " + std::to_string( scale ) + ( reversed ? ", reversed" : "" ) );
		const Found found = Find( ToMesh( disc , scale , reversed ) );
		EXPECT_TRUE( found.warnings.empty() );
		ASSERT_EQ( found.tangents.indices.size() , Segments );
		for( unsigned int i=0 ; i<Segments ; i++ )
		{
			const double angle = 2. * M_PI * i / Segments , sense = reversed ? -1. : 1.;
			// Vertex 0 is the centre and three inner rings of 24 follow, so i=0 expects 73 and
			// i=23 expects 96. The order is checked as well as the set.
			EXPECT_EQ( found.tangents.indices[i] , 1 + 3*Segments + i );
			// Derivative of (cos, sin) by the angle: at angle 0 the vertex is at (1,0) and the
			// counter-clockwise tangent is (0,1,0). Scale does not enter because tangents have
			// unit length, which lets one absolute tolerance serve all three scales.
			const Eigen::RowVector3d expected( -sense * std::sin( angle ) , sense * std::cos( angle ) , 0. );
			EXPECT_LT( ( found.tangents.vectors.row( i ) - expected ).norm() , 1e-15 ) << i;
		}
	}
}

// Vertices where the tangent is not defined are left out with one warning per kind; a closed mesh has no boundary.
TEST( BoundaryTangents , LeavesOutVerticesWithoutOneTangentAndWarns )
{
	struct Case
	{
		const char *name;
		std::vector< std::array< double , 3 > > vertices;
		std::vector< std::array< uint32_t , 3 > > triangles;
		std::vector< std::uint64_t > kept;
		std::vector< std::string > warnings;
	};
	const Case cases[] =
	{
		{ "two triangles meeting at a vertex" , { {0,0,0} , {1,0,0} , {0,1,0} , {-1,0,0} , {0,-1,0} } , { {0,1,2} , {0,3,4} } , { 1 , 2 , 3 , 4 } ,
			{ "Left out 1 boundary vertex on more than two boundary edges (the first: vertex 0), where boundary loops touch and the tangent is not defined" } },
		{ "two triangles wound against each other" , { {0,0,0} , {1,0,0} , {0,1,0} , {0,-1,0} } , { {0,1,2} , {0,1,3} } , { 2 , 3 } ,
			{ "Left out 2 boundary vertices whose boundary edges do not continue one another (the first: vertex 0): a single boundary edge, or triangles wound inconsistently" } },
		{ "a triangle with two corners at one place" , { {0,0,0} , {1,0,0} , {1,0,0} } , { {0,1,2} } , {} ,
			{ "Left out 3 boundary vertices where the boundary turns back on itself or has a zero-length edge (the first: vertex 0)" } },
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		tanfield::Mesh mesh;
		mesh.vertices.resize( c.vertices.size() , 3 );
		mesh.triangles.resize( c.triangles.size() , 3 );
		for( size_t i=0 ; i<c.vertices.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = c.vertices[i][k];
		for( size_t t=0 ; t<c.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = c.triangles[t][k];
		const Found found = Find( mesh );
		EXPECT_EQ( found.tangents.indices , c.kept );
		std::vector< std::string > messages;
		for( const std::string &w : found.warnings ) messages.push_back( Message( w ) );
		EXPECT_EQ( messages , c.warnings );
		for( Eigen::Index i=0 ; i<found.tangents.vectors.rows() ; i++ ) EXPECT_NEAR( found.tangents.vectors.row( i ).norm() , 1. , 1e-15 );
	}
	const Found closed = Find( ToMesh( Icosphere( 2 ) ) );
	EXPECT_TRUE( closed.tangents.indices.empty() );
	EXPECT_TRUE( closed.warnings.empty() );
}

// Of an N-direction field, a corner's direction is the one whose power is the mean of its edges' powers: on a square,
// a cross field takes the edges' own direction at the corners (a vector field their bisector), a line field is left
// without one (its two lines are equally near both edges), and along the straight sides every N gives the side.
TEST( BoundaryTangents , CornersOfASquareForEachSymmetry )
{
	tanfield::Mesh mesh;
	const TestSupport::MeshData grid = TestSupport::FlatGrid( 3 );
	mesh.vertices.resize( grid.size() , 3 );
	mesh.triangles.resize( grid.triangles.size() , 3 );
	for( size_t i=0 ; i<grid.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = grid.vertices[i][k];
	for( size_t t=0 ; t<grid.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = grid.triangles[t][k];
	struct Case { unsigned int symmetry ; size_t found ; double cornerX , cornerY ; const char *warning; };
	// Vertex 0 is the corner at the origin: the boundary arrives along -y (from ( 0 , 1 )) and leaves along +x.
	const Case cases[] =
	{
		{ 1 , 12 , std::sqrt( 0.5 ) , -std::sqrt( 0.5 ) , nullptr } ,
		{ 4 , 12 , 1. , 0. , nullptr } ,
		{ 2 , 8 , 0. , 0. , "Left out 4 boundary corners whose two edges lie midway between directions of the 2-direction field (the first: vertex 0), so neither edge decides its direction" } ,
	};
	for( const Case &c : cases )
	{
		const Found found = Find( mesh , c.symmetry );
		ASSERT_EQ( found.tangents.indices.size() , c.found ) << c.symmetry;
		ASSERT_EQ( found.warnings.size() , c.warning ? 1u : 0u ) << c.symmetry;
		if( c.warning ){ EXPECT_EQ( Message( found.warnings[0] ) , c.warning ) ; continue; }
		ASSERT_EQ( found.tangents.indices[0] , 0u );
		EXPECT_NEAR( found.tangents.vectors( 0 , 0 ) , c.cornerX , 1e-15 ) << c.symmetry;
		EXPECT_NEAR( found.tangents.vectors( 0 , 1 ) , c.cornerY , 1e-15 ) << c.symmetry;
		// Vertex 1 is on the side y = 0: the side's direction.
		EXPECT_EQ( found.tangents.indices[1] , 1u );
		EXPECT_NEAR( found.tangents.vectors( 1 , 0 ) , 1. , 1e-15 ) << c.symmetry;
		EXPECT_NEAR( found.tangents.vectors( 1 , 1 ) , 0. , 1e-15 ) << c.symmetry;
	}
}
