#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "api_arrays.h"
#include "direction_rows.h"
#include "expect_error.h"
#include "field_design_fixtures.h"
#include "mesh_fixtures.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

// The creases' tangents as constraints, through the library and the real binary (--align-creases).

using namespace TestSupport;

namespace
{
	/// The surface of the cube [ -1 , 1 ]^3, each face an n x n grid of squares cut into two triangles, counter-clockwise
	/// seen from outside; vertices shared between faces. flip: the triangles to wind the other way.
	MeshData Cube( unsigned int n , const std::vector< size_t > &flip={} )
	{
		MeshData mesh;
		std::map< std::array< unsigned int , 3 > , uint32_t > index;
		auto vertex = [&]( std::array< unsigned int , 3 > g )
		{
			auto it = index.find( g );
			if( it!=index.end() ) return it->second;
			mesh.vertices.push_back( Vec3( -1. + 2. * g[0] / n , -1. + 2. * g[1] / n , -1. + 2. * g[2] / n ) );
			return index[g] = static_cast< uint32_t >( mesh.vertices.size()-1 );
		};
		for( unsigned int axis=0 ; axis<3 ; axis++ ) for( bool high : { false , true } )
		{
			// ( u , v , axis ) right-handed for the face at +1, swapped for the one at -1, so the triangles face outward.
			unsigned int u = ( axis+1 )%3 , v = ( axis+2 )%3;
			if( !high ) std::swap( u , v );
			auto at = [&]( unsigned int i , unsigned int j ){ std::array< unsigned int , 3 > g ; g[axis] = high ? n : 0 , g[u] = i , g[v] = j ; return vertex( g ); };
			for( unsigned int i=0 ; i<n ; i++ ) for( unsigned int j=0 ; j<n ; j++ )
			{
				mesh.triangles.push_back( Tolvane::TriangleIndex( at( i , j ) , at( i+1 , j ) , at( i+1 , j+1 ) ) );
				mesh.triangles.push_back( Tolvane::TriangleIndex( at( i , j ) , at( i+1 , j+1 ) , at( i , j+1 ) ) );
			}
		}
		for( size_t t : flip ) std::swap( mesh.triangles[t][1] , mesh.triangles[t][2] );
		mesh.normals = mesh.vertices;
		return mesh;
	}

	/// A closed cylinder of radius 1 and height 2 around the z axis: its side one ring of `segments` quads, each cap a
	/// fan around a centre vertex; outward counter-clockwise triangles. The rims (vertices 0 ... segments-1 at z = -1,
	/// segments ... 2 segments - 1 at z = 1) are creases of 90 degrees; the side bends by 360 / segments degrees.
	MeshData ClosedCylinder( unsigned int segments )
	{
		MeshData mesh;
		for( double z : { -1. , 1. } ) for( unsigned int i=0 ; i<segments ; i++ )
			mesh.vertices.push_back( Vec3( std::cos( 2. * M_PI * i / segments ) , std::sin( 2. * M_PI * i / segments ) , z ) );
		mesh.vertices.push_back( Vec3( 0 , 0 , -1 ) ) , mesh.vertices.push_back( Vec3( 0 , 0 , 1 ) );
		const uint32_t S = segments , bottom = 2*S , top = 2*S+1;
		for( uint32_t i=0 ; i<S ; i++ )
		{
			const uint32_t j = ( i+1 )%S;
			mesh.triangles.push_back( Tolvane::TriangleIndex( i , j , S+j ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( i , S+j , S+i ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( bottom , j , i ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( top , S+i , S+j ) );
		}
		mesh.normals = mesh.vertices;
		return mesh;
	}

	/// The cube without its face at z = +1: an open box whose rim is the boundary.
	MeshData OpenBox( unsigned int n )
	{
		MeshData mesh = Cube( n );
		std::vector< Tolvane::TriangleIndex > kept;
		for( const Tolvane::TriangleIndex &t : mesh.triangles ) if( !( mesh.vertices[ t[0] ][2]==1. && mesh.vertices[ t[1] ][2]==1. && mesh.vertices[ t[2] ][2]==1. ) ) kept.push_back( t );
		// Without the vertices inside the top face, which no triangle uses now.
		MeshData open;
		std::vector< uint32_t > renumbered( mesh.size() , ~0u );
		for( Tolvane::TriangleIndex &t : kept ) for( unsigned int k=0 ; k<3 ; k++ )
		{
			if( renumbered[ t[k] ]==~0u ) renumbered[ t[k] ] = static_cast< uint32_t >( open.vertices.size() ) , open.vertices.push_back( mesh.vertices[ t[k] ] );
			t[k] = renumbered[ t[k] ];
		}
		open.triangles = kept;
		open.normals = open.vertices;
		return open;
	}

	// The crease tangents and the messages of the warnings given meanwhile.
	struct Found
	{
		tanfield::Constraints tangents;
		std::vector< std::string > warnings;
	};

	std::string Message( const std::string &report ){ const size_t at = report.find_last_of( '\n' ) ; return report.substr( report.find_first_not_of( ' ' , at+1 ) ); }

	Found Find( const MeshData &mesh , double degrees , unsigned int symmetry=1 )
	{
		Found found;
		tanfield::WarningScope scope( [&]( const std::string &report ){ found.warnings.push_back( Message( report ) ); } );
		found.tangents = tanfield::CreaseTangents( ToPublicMesh( mesh ) , degrees , symmetry );
		return found;
	}

	/// A plateau over [ -1 , 1 ]^2 on an 8 x 8 grid: flat at height 1 over [ -0.5 , 0.5 ]^2, falling with slope 1 with
	/// the distance from that square (conical beyond its corners). The square's rim is one closed crease of 45 degrees
	/// that turns a right angle at each of its corners (grid points 2 and 6); the cones bend by less than 40 degrees.
	MeshData Plateau( void )
	{
		MeshData mesh = FlatGrid( 8 );
		for( Vec3 &p : mesh.vertices )
		{
			const double x = 2. * p[0] - 1. , y = 2. * p[1] - 1.;
			p = Vec3( x , y , 1. - std::hypot( std::max( std::abs( x ) - 0.5 , 0. ) , std::max( std::abs( y ) - 0.5 , 0. ) ) );
		}
		mesh.normals = mesh.vertices;
		return mesh;
	}

	/// The axis a vertex's cube edge runs along when exactly two of its coordinates are +-1, else 3.
	unsigned int EdgeAxis( const Vec3 &p )
	{
		unsigned int onFace = 0 , free = 3;
		for( unsigned int d=0 ; d<3 ; d++ ) if( std::abs( p[d] )==1. ) onFace++ ; else free = d;
		return onFace==2 ? free : 3;
	}

	/// The least index of a cube corner (a vertex at +-1 in every coordinate).
	size_t FirstCorner( const MeshData &mesh )
	{
		for( size_t v=0 ; v<mesh.size() ; v++ ) if( std::abs( mesh.vertices[v][0] )==1. && std::abs( mesh.vertices[v][1] )==1. && std::abs( mesh.vertices[v][2] )==1. ) return v;
		return mesh.size();
	}

	/// Which of the 12 cube edges a vertex with EdgeAxis < 3 is on: its axis and the signs of its other coordinates.
	unsigned int EdgeKey( const Vec3 &p ){ const unsigned int a = EdgeAxis( p ) ; return 4*a + 2*( p[( a+1 )%3]>0 ) + ( p[( a+2 )%3]>0 ); }
}

// On a cube the creases are its 12 edges: each vertex inside an edge gets the edge's direction, the same along the
// whole edge; the 8 corners, where three creases meet, are left out with one warning that counts them. A face
// triangle wound the other way changes nothing. Thresholds of 90 degrees and above give no creases.
TEST( CreaseTangents , OfACubeRunAlongItsEdges )
{
	const unsigned int n = 3;
	struct Case { const char *name; MeshData mesh; double degrees; size_t found; };
	const Case cases[] =
	{
		{ "45 degrees" , Cube( n ) , 45. , 12*( n-1 ) },
		{ "0 degrees" , Cube( n ) , 0. , 12*( n-1 ) },
		{ "89.9 degrees, triangles 0, 7 and 20 wound the other way" , Cube( n , { 0 , 7 , 20 } ) , 89.9 , 12*( n-1 ) },
		{ "90 degrees" , Cube( n ) , 90. , 0 },
		{ "120 degrees" , Cube( n ) , 120. , 0 },
		{ "180 degrees" , Cube( n ) , 180. , 0 },
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const Found found = Find( c.mesh , c.degrees );
		ASSERT_EQ( found.tangents.indices.size() , c.found );
		if( !c.found ){ EXPECT_TRUE( found.warnings.empty() ) ; continue; }
		ASSERT_EQ( found.warnings.size() , 1u );
		EXPECT_EQ( found.warnings[0] , "Left out 8 crease vertices on three or more crease edges (the first: vertex " + std::to_string( FirstCorner( c.mesh ) ) + "), where creases meet and the tangent is not defined" );
		std::map< unsigned int , Eigen::RowVector3d > edgeTangent;
		for( size_t i=0 ; i<found.tangents.indices.size() ; i++ )
		{
			const Vec3 p = c.mesh.vertices[ found.tangents.indices[i] ];
			const unsigned int axis = EdgeAxis( p );
			ASSERT_LT( axis , 3u ) << "vertex " << found.tangents.indices[i] << " is on no cube edge";
			const Eigen::RowVector3d t = found.tangents.vectors.row( i );
			EXPECT_EQ( std::abs( t[axis] ) , 1. );
			EXPECT_EQ( t.norm() , 1. );
			// One direction along each edge.
			const auto seen = edgeTangent.emplace( EdgeKey( p ) , t );
			EXPECT_EQ( seen.first->second , t ) << "vertex " << found.tangents.indices[i];
			if( i ){ EXPECT_LT( found.tangents.indices[i-1] , found.tangents.indices[i] ); }
		}
		EXPECT_EQ( edgeTangent.size() , 12u );
	}
}

// A crease that closes on itself gets tangents that run one way round it; a crease that reaches the boundary leaves
// out its vertices there, with a warning that counts them; a smooth sphere has no creases.
TEST( CreaseTangents , RunOneWayRoundLoopsAndStopAtTheBoundary )
{
	const unsigned int S = 16;
	const Found cylinder = Find( ClosedCylinder( S ) , 60. );
	EXPECT_TRUE( cylinder.warnings.empty() );
	ASSERT_EQ( cylinder.tangents.indices.size() , 2*S );
	for( unsigned int rim=0 ; rim<2 ; rim++ )
	{
		double sense = 0;
		for( unsigned int i=0 ; i<S ; i++ )
		{
			const double angle = 2. * M_PI * i / S;
			const Eigen::RowVector3d around( -std::sin( angle ) , std::cos( angle ) , 0. ) , t = cylinder.tangents.vectors.row( rim*S + i );
			EXPECT_EQ( cylinder.tangents.indices[ rim*S + i ] , rim*S + i );
			if( !i ) sense = t.dot( around );
			EXPECT_NEAR( std::abs( sense ) , 1. , 1e-15 );
			EXPECT_LT( ( t - sense * around ).norm() , 1e-15 ) << rim << " " << i;
		}
	}
	// Every edge of the side bends by 22.5 degrees.
	EXPECT_EQ( Find( ClosedCylinder( S ) , 22. ).tangents.indices.size() , 0u );

	const unsigned int n = 3;
	const MeshData box = OpenBox( n );
	const Found open = Find( box , 45. );
	// Four bottom edges and four upright ones, without the bottom corners (three creases) and the top ones (the rim).
	EXPECT_EQ( open.tangents.indices.size() , 8*( n-1 ) );
	ASSERT_EQ( open.warnings.size() , 2u );
	EXPECT_EQ( open.warnings[0].rfind( "Left out 4 crease vertices on three or more crease edges (the first: vertex " + std::to_string( FirstCorner( box ) ) + ")" , 0 ) , 0u ) << open.warnings[0];
	EXPECT_EQ( open.warnings[1].rfind( "Left out 4 crease vertices on the boundary (the first: vertex " , 0 ) , 0u ) << open.warnings[1];
	for( std::uint64_t v : open.tangents.indices ) EXPECT_LT( box.vertices[v][2] , 1. );

	const Found sphere = Find( Icosphere( 3 ) , 20. );
	EXPECT_TRUE( sphere.tangents.indices.empty() );
	EXPECT_TRUE( sphere.warnings.empty() );
}

// A crease that ends inside the surface gives its last vertex that edge's direction, the way the rest of it runs,
// whichever end has the lower indices: a roof z = -0.6 |y| over 0 <= x <= 2 that flattens out by x = 3, on a 5 x 3
// grid mirrored about its ridge. The ridge bends by 61.9 degrees, the edges where the roof flattens by 40.3 at most;
// the ridge's vertex on the boundary is left out.
TEST( CreaseTangents , ACreaseThatEndsGetsItsLastEdgesDirection )
{
	MeshData roof;
	const double h[] = { 0.6 , 0.6 , 0.6 , 0. , 0. };
	for( int y=-1 ; y<=1 ; y++ ) for( int x=0 ; x<5 ; x++ ) roof.vertices.push_back( Vec3( x , y , -h[x] * std::abs( y ) ) );
	auto at = []( int x , int y ){ return static_cast< uint32_t >( ( y+1 )*5 + x ); };
	for( int y=-1 ; y<=0 ; y++ ) for( int x=0 ; x<4 ; x++ )
	{
		const uint32_t a = at( x , y ) , b = at( x+1 , y ) , c = at( x , y+1 ) , d = at( x+1 , y+1 );
		if( y<0 ) roof.triangles.push_back( Tolvane::TriangleIndex( a , b , c ) ) , roof.triangles.push_back( Tolvane::TriangleIndex( b , d , c ) );
		else roof.triangles.push_back( Tolvane::TriangleIndex( a , b , d ) ) , roof.triangles.push_back( Tolvane::TriangleIndex( a , d , c ) );
	}
	roof.normals.assign( roof.size() , Vec3( 0 , 0 , 1 ) );
	// The same mesh with its vertices numbered backwards, so the walk starts at the crease's end.
	MeshData backwards = roof;
	const uint32_t V = static_cast< uint32_t >( roof.size() );
	for( size_t v=0 ; v<V ; v++ ) backwards.vertices[V-1-v] = roof.vertices[v];
	for( Tolvane::TriangleIndex &t : backwards.triangles ) for( unsigned int k=0 ; k<3 ; k++ ) t[k] = V-1-t[k];
	struct Case { const char *name; const MeshData &mesh; std::vector< std::uint64_t > ridge; uint32_t boundary; double sense; };
	const Case cases[] = { { "numbered along x" , roof , { at( 1 , 0 ) , at( 2 , 0 ) } , at( 0 , 0 ) , 1. } , { "numbered backwards" , backwards , { V-1-at( 2 , 0 ) , V-1-at( 1 , 0 ) } , V-1-at( 0 , 0 ) , -1. } };
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const Found found = Find( c.mesh , 45. );
		EXPECT_EQ( found.tangents.indices , c.ridge );
		ASSERT_EQ( found.tangents.vectors.rows() , 2 );
		for( Eigen::Index i=0 ; i<2 ; i++ ) EXPECT_EQ( found.tangents.vectors.row( i ) , Eigen::RowVector3d( c.sense , 0 , 0 ) );
		EXPECT_EQ( found.warnings , std::vector< std::string >{ "Left out 1 crease vertex on the boundary (the first: vertex " + std::to_string( c.boundary ) + "), where a crease meets the boundary and the tangent is not defined" } );
	}
	// Above the ridge's bend nothing is a crease; below the flattening edges' they join in.
	EXPECT_TRUE( Find( roof , 62. ).tangents.indices.empty() );
	EXPECT_NE( Find( roof , 40. ).tangents.indices , cases[0].ridge );
}

// Edges without an angle are no creases, with a warning that counts them.
TEST( CreaseTangents , EdgesWithoutAnAngleAreNoCreases )
{
	struct Case { const char *name; std::vector< Vec3 > vertices; std::vector< Tolvane::TriangleIndex > triangles; std::string warning; };
	const Case cases[] =
	{
		{ "three triangles on one edge" , { Vec3( 0 , 0 , 0 ) , Vec3( 1 , 0 , 0 ) , Vec3( 0 , 1 , 0 ) , Vec3( 0 , -1 , 0 ) , Vec3( 0 , 0 , 1 ) } ,
			{ Tolvane::TriangleIndex( 0 , 1 , 2 ) , Tolvane::TriangleIndex( 1 , 0 , 3 ) , Tolvane::TriangleIndex( 1 , 0 , 4 ) } ,
			"1 edge of more than two triangles has no dihedral angle and are not taken as creases (the first: vertices 0 and 1)" },
		{ "a triangle of zero area beside another" , { Vec3( 0 , 0 , 0 ) , Vec3( 1 , 0 , 0 ) , Vec3( 0 , 1 , 0 ) , Vec3( 2 , 0 , 0 ) } ,
			{ Tolvane::TriangleIndex( 0 , 1 , 2 ) , Tolvane::TriangleIndex( 1 , 0 , 3 ) } ,
			"1 edge beside a triangle of zero area has no dihedral angle and are not taken as creases (the first: vertices 0 and 1)" },
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		MeshData mesh;
		mesh.vertices = c.vertices , mesh.triangles = c.triangles , mesh.normals.assign( c.vertices.size() , Vec3( 0 , 0 , 1 ) );
		const Found found = Find( mesh , 0. );
		EXPECT_TRUE( found.tangents.indices.empty() );
		EXPECT_EQ( found.warnings , std::vector< std::string >{ c.warning } );
	}
}

// Thresholds outside 0 to 180 degrees, NaN and texts that are not a whole number are refused with one message.
TEST( CreaseTangents , RefusesBadThresholds )
{
	const tanfield::Mesh cube = ToPublicMesh( Cube( 2 ) );
	const std::string reason = ": give a number of degrees from 0 to 180 \\(the angle between the normals of an edge's two triangles\\)\n";
	struct Case { double degrees; const char *text; };
	const Case cases[] = { { -1. , "-1.0" } , { 180.5 , "180.5" } , { std::nan( "" ) , "nan" } , { INFINITY , "inf" } , { -1e-300 , "-1e-300" } };
	for( const Case &c : cases ) EXPECT_ERROR( tanfield::CreaseTangents( cube , c.degrees ) , std::string( "tanfield::CreaseTangents\n.*Crease angle " ) + c.text + reason );
	for( const char *text : { "abc" , "" , "nan" , "-5" , "200" , "30deg" , " 30" , "30 " , "1e999" , "0x10" } )
	{
		SCOPED_TRACE( text );
		EXPECT_ERROR( tanfield::CreaseAngleFromText( text ) , std::string( "Crease angle " ) + text + reason );
	}
	struct Read { const char *text; double degrees; };
	for( const Read &r : { Read{ "30" , 30. } , Read{ "12.5" , 12.5 } , Read{ "1e1" , 10. } , Read{ "0" , 0. } , Read{ "180" , 180. } , Read{ "090" , 90. } } )
		EXPECT_EQ( tanfield::CreaseAngleFromText( r.text ) , r.degrees ) << r.text;
}

namespace
{
	// The text output read back (it holds every double exactly).
	tanfield::VectorArray ReadField( const std::string &path , size_t V )
	{
		std::ifstream in( path );
		tanfield::VectorArray field( V , 3 );
		for( size_t i=0 ; i<V ; i++ ) for( int k=0 ; k<3 ; k++ ) in >> field( i , k );
		return in ? field : tanfield::VectorArray();
	}

	class AlignCreasesCommandLine : public testing::Test
	{
	protected:
		std::string dir;
		tanfield::Mesh cube = ToPublicMesh( Cube( 3 ) ) , box = ToPublicMesh( OpenBox( 3 ) );

		void SetUp( void ) override
		{
			// The area-weighted normals, which are orthogonal to the crease tangents of a cube's edges.
			cube.normals = tanfield::VertexNormals( cube.vertices , cube.triangles ) , box.normals = tanfield::VertexNormals( box.vertices , box.triangles );
			dir = testing::TempDir() + "align_creases_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + "/";
			std::filesystem::create_directories( dir );
			for( const auto &named : { std::make_pair( "cube.ply" , &cube ) , std::make_pair( "box.ply" , &box ) } )
				tanfield::WritePly( dir + named.first , named.second->vertices , named.second->triangles , named.second->normals , tanfield::VectorArray::Zero( named.second->vertices.rows() , 3 ) );
		}
		void TearDown( void ) override { std::filesystem::remove_all( dir ); }
	};
}

// --align-creases without a constraint file gives the library's field for the crease tangents, with the warning that
// counts the corners left out; hard, the crease vertices keep their tangents; with --soft, every crease is soft.
TEST_F( AlignCreasesCommandLine , AlignsTheFieldOfACubeWithItsEdges )
{
	const tanfield::Constraints creases = tanfield::CreaseTangents( cube , 45. );
	struct Case { const char *energy; const char *soft; };
	for( const Case &c : { Case{ "0" , nullptr } , Case{ "2" , nullptr } , Case{ "0" , "100" } } )
	{
		SCOPED_TRACE( std::string( c.energy ) + ( c.soft ? " soft" : "" ) );
		std::vector< std::string > args = { "--in" , dir + "cube.ply" , "--align-creases" , "45" , "--energy" , c.energy , "--out" , dir + "field.txt" };
		if( c.soft ) args.insert( args.end() , { "--soft" , c.soft } );
		const RunResult r = RunTanfield( args );
		ASSERT_EQ( r.status , 0 ) << r.err;
		EXPECT_NE( r.err.find( "Left out 8 crease vertices on three or more crease edges (the first: vertex " ) , std::string::npos ) << r.err;
		const tanfield::VectorArray field = ReadField( dir + "field.txt" , static_cast< size_t >( cube.vertices.rows() ) );
		ASSERT_GT( field.rows() , 0 );
		tanfield::Options options;
		options.energy = tanfield::EnergyFromText( c.energy );
		const tanfield::VectorArray expected = c.soft ? tanfield::Solve( cube , creases.indices , creases.vectors , std::vector< double >( creases.indices.size() , 100. ) , options )
			: tanfield::Solve( cube , creases.indices , creases.vectors , options );
		EXPECT_TRUE( SameBits( field , expected ) );
		for( size_t i=0 ; i<creases.indices.size() ; i++ )
		{
			if( c.soft ){ EXPECT_LT( ( field.row( creases.indices[i] ) - creases.vectors.row( i ) ).norm() , 0.1 ) << creases.indices[i]; }
			else{ EXPECT_TRUE( field.row( creases.indices[i] )==creases.vectors.row( i ) ) << creases.indices[i]; }
		}
	}
}

// The constraint file's vectors come first and win at the vertices they name; then the boundary's tangents, then
// the creases' (none of which is on the boundary).
TEST_F( AlignCreasesCommandLine , AddsToTheFileAndTheBoundaryConstraints )
{
	const tanfield::Constraints creases = tanfield::CreaseTangents( box , 45. ) , boundary = tanfield::BoundaryTangents( box );
	ASSERT_EQ( creases.indices.size() , 16u );
	const std::uint64_t named = creases.indices[3];
	std::ofstream( dir + "constraints.txt" ) << named << " 0 0 5\n";
	const RunResult r = RunTanfield( { "--in" , dir + "box.ply" , dir + "constraints.txt" , "--align-boundary" , "--align-creases" , "45" , "--verbose" , "--out" , dir + "field.txt" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	const size_t expected = 1 + boundary.indices.size() + creases.indices.size() - 1;
	EXPECT_NE( r.out.find( "Constraints: " + std::to_string( expected ) + "\n\t" + std::to_string( named ) + " : " ) , std::string::npos ) << r.out;
	tanfield::Constraints all;
	all.indices = { named };
	all.indices.insert( all.indices.end() , boundary.indices.begin() , boundary.indices.end() );
	std::vector< Eigen::Index > kept;
	for( size_t i=0 ; i<creases.indices.size() ; i++ ) if( creases.indices[i]!=named ) all.indices.push_back( creases.indices[i] ) , kept.push_back( Eigen::Index( i ) );
	all.vectors.resize( Eigen::Index( all.indices.size() ) , 3 );
	all.vectors.row( 0 ) << 0 , 0 , 5;
	all.vectors.middleRows( 1 , boundary.vectors.rows() ) = boundary.vectors;
	for( size_t j=0 ; j<kept.size() ; j++ ) all.vectors.row( 1 + boundary.vectors.rows() + Eigen::Index( j ) ) = creases.vectors.row( kept[j] );
	EXPECT_TRUE( SameBits( ReadField( dir + "field.txt" , static_cast< size_t >( box.vertices.rows() ) ) , tanfield::Solve( box , all.indices , all.vectors ) ) );
}

// Bad thresholds are refused before any work (even before the mesh is read), other options that do not go with
// --align-creases and a mesh without creases end the run too: status 1, the reason, no output.
TEST_F( AlignCreasesCommandLine , RefusesBadThresholdsAndOptionsThatDoNotGoWithIt )
{
	const std::string reason = ": give a number of degrees from 0 to 180 (the angle between the normals of an edge's two triangles)";
	struct Case { std::vector< std::string > args; std::string message; };
	const Case cases[] =
	{
		{ { "--in" , dir + "missing.ply" , "--align-creases" , "-1" } , "Crease angle -1" + reason },
		{ { "--in" , dir + "missing.ply" , "--align-creases" , "200" } , "Crease angle 200" + reason },
		{ { "--in" , dir + "missing.ply" , "--align-creases" , "nan" } , "Crease angle nan" + reason },
		{ { "--in" , dir + "missing.ply" , "--align-creases" , "sharp" } , "Crease angle sharp" + reason },
		{ { "--in" , dir + "cube.ply" , "--align-creases" , "90" } , "Need at least one constraint vertex: the mesh has no crease vertex for --align-creases 90 (an edge whose triangles' normals differ by more than that many degrees, not where creases meet or reach the boundary)" },
		{ { "--in" , dir + "cube.ply" , "--align-boundary" , "--align-creases" , "120" } , "Need at least one constraint vertex: the mesh has no boundary vertex for --align-boundary and no crease vertex for --align-creases 120" },
		{ { "--in" , dir + "cube.ply" , "--align-creases" , "30" , "--smoothest" } , "--smoothest uses no constraints, so --align-creases does not go with it" },
		{ { "--in" , dir + "cube.ply" , "--align-creases" , "30" , "--solver" , "petsc" } , "--align-creases is not available with --solver petsc, whose ranks take their constraints from the constraint file" },
	};
	for( const Case &c : cases )
	{
		std::vector< std::string > args = c.args;
		args.insert( args.end() , { "--out" , dir + "refused.txt" } );
		const RunResult refused = RunTanfield( args );
		EXPECT_EQ( refused.status , 1 ) << c.message;
		EXPECT_NE( refused.err.find( c.message ) , std::string::npos ) << refused.err;
		EXPECT_EQ( refused.err.find( "missing.ply" ) , std::string::npos ) << refused.err;
		EXPECT_FALSE( std::filesystem::exists( dir + "refused.txt" ) ) << c.message;
	}
}

// Where a crease turns a corner, an N-direction field takes the direction whose power is the mean of the two edges'
// powers, as the boundary does: at the plateau's right-angled corners a cross field the edges' own direction, a vector
// field their bisector, N = 3 the bisector turned by a third of a turn; a line field and N = 6 are left without one
// (the edges lie midway between two of their directions). The straight sides keep their direction for every N.
TEST( CreaseTangents , CornersOfACreaseForEachSymmetry )
{
	const MeshData plateau = Plateau();
	const uint64_t corner = 2*9 + 2 , side = 2*9 + 3;
	const double h = std::sqrt( 0.5 ) , third = M_PI / 4 + M_PI / 3;
	struct Case { unsigned int symmetry; size_t found; double cornerX , cornerY; const char *warning; };
	// At the corner ( -0.5 , -0.5 ), vertex 20, the crease is walked from its least vertex toward the higher
	// neighbour: it arrives along -x (from vertex 21) and leaves along +y (to vertex 29). The direction at angle b from
	// -x toward +y is ( -cos b , sin b ): b = 45 degrees for N = 1, 90 (the leaving edge) for N = 4, 45 + 60 for N = 3.
	const Case cases[] =
	{
		{ 1 , 16 , -h , h , nullptr } ,
		{ 4 , 16 , 0. , 1. , nullptr } ,
		{ 3 , 16 , -std::cos( third ) , std::sin( third ) , nullptr } ,
		{ 2 , 12 , 0. , 0. , "Left out 4 crease corners whose two edges lie midway between directions of the 2-direction field (the first: vertex 20), so neither edge decides its direction" } ,
		{ 6 , 12 , 0. , 0. , "Left out 4 crease corners whose two edges lie midway between directions of the 6-direction field (the first: vertex 20), so neither edge decides its direction" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.symmetry );
		const Found found = Find( plateau , 40. , c.symmetry );
		ASSERT_EQ( found.tangents.indices.size() , c.found );
		ASSERT_EQ( found.warnings.size() , c.warning ? 1u : 0u );
		for( Eigen::Index i=0 ; i<found.tangents.vectors.rows() ; i++ ) EXPECT_NEAR( found.tangents.vectors.row( i ).norm() , 1. , 1e-15 );
		if( c.warning ){ EXPECT_EQ( found.warnings[0] , c.warning ) ; continue; }
		ASSERT_EQ( found.tangents.indices[0] , corner );
		EXPECT_NEAR( found.tangents.vectors( 0 , 0 ) , c.cornerX , 1e-15 );
		EXPECT_NEAR( found.tangents.vectors( 0 , 1 ) , c.cornerY , 1e-15 );
		EXPECT_EQ( found.tangents.vectors( 0 , 2 ) , 0. );
		ASSERT_EQ( found.tangents.indices[1] , side );
		EXPECT_EQ( found.tangents.vectors.row( 1 ) , Eigen::RowVector3d( -1 , 0 , 0 ) );
	}
	EXPECT_ERROR( tanfield::CreaseTangents( ToPublicMesh( plateau ) , 40. , 5 ) , "Unsupported symmetry: 5" );
}

// --align-creases with --symmetry 4 takes the cross field's corners: the library's solve of CreaseTangents( mesh ,
// degrees , 4 ), whose corners hold the edges' direction as one of the cross's.
TEST_F( AlignCreasesCommandLine , CornersOfACrossField )
{
	tanfield::Mesh plateau = ToPublicMesh( Plateau() );
	plateau.normals = tanfield::VertexNormals( plateau.vertices , plateau.triangles );
	tanfield::WritePly( dir + "plateau.ply" , plateau.vertices , plateau.triangles , plateau.normals , tanfield::VectorArray::Zero( plateau.vertices.rows() , 3 ) );
	const RunResult r = RunTanfield( { "--in" , dir + "plateau.ply" , "--align-creases" , "40" , "--symmetry" , "4" , "--out" , dir + "field.txt" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_EQ( r.err , "" );
	const size_t V = static_cast< size_t >( plateau.vertices.rows() );
	const tanfield::DirectionArray directions = ReadRows( dir + "field.txt" , V , 12 );
	tanfield::Options options;
	options.symmetry = 4;
	const tanfield::Constraints creases = tanfield::CreaseTangents( plateau , 40. , 4 );
	ASSERT_EQ( creases.indices.size() , 16u );
	EXPECT_TRUE( SameBits( directions , tanfield::Directions( tanfield::UnitNormals( plateau ) , tanfield::Solve( plateau , creases.indices , creases.vectors , options ) , 4 ) ) );
	// The corner ( -0.5 , -0.5 ), constraint 0: one of its four directions is its leaving edge's (+y), as far as the
	// tangent plane of its tilted normal lets it be.
	ASSERT_EQ( creases.indices[0] , 2u*9 + 2 );
	const Eigen::RowVector3d edge = tanfield::ProjectConstraints( tanfield::UnitNormals( plateau ) , { creases.indices[0] } , Eigen::RowVector3d( 0 , 1 , 0 ) ).row( 0 ).normalized();
	double along = 0;
	for( Eigen::Index j=0 ; j<4 ; j++ ) along = std::max( along , std::abs( directions.block< 1 , 3 >( 2*9 + 2 , 3*j ).dot( edge ) ) );
	EXPECT_GT( along , 1. - 1e-12 );
}
