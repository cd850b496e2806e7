#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include <unistd.h>

#include "api_arrays.h"
#include "direction_rows.h"
#include "field_design_fixtures.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

// --align-curvature through the real binary: line and cross fields drawn toward the principal directions, alone and
// with hard constraints and crease tangents, against the library.

using namespace TestSupport;

namespace
{
	/// The largest |d . axis| over vertex v's N directions: 1 when one of them lies along the axis.
	double Along( const tanfield::DirectionArray &directions , Eigen::Index v , const Eigen::RowVector3d &axis )
	{
		double best = 0;
		for( Eigen::Index j=0 ; 3*j<directions.cols() ; j++ ) best = std::max( best , std::abs( directions.block< 1 , 3 >( v , 3*j ).dot( axis ) ) );
		return best;
	}

	/// Cylinder( segments , rings ) closed by a fan on each rim (centres last): the rims are creases of 90 degrees.
	MeshData CappedCylinder( unsigned int segments , unsigned int rings )
	{
		MeshData mesh = Cylinder( segments , rings );
		const uint32_t S = segments , top = S*rings , bottomCentre = static_cast< uint32_t >( mesh.size() ) , topCentre = bottomCentre+1;
		mesh.vertices.push_back( Vec3( 0 , 0 , -1 ) ) , mesh.vertices.push_back( Vec3( 0 , 0 , 1 ) );
		mesh.normals.push_back( Vec3( 0 , 0 , -1 ) ) , mesh.normals.push_back( Vec3( 0 , 0 , 1 ) );
		for( uint32_t i=0 ; i<S ; i++ )
		{
			mesh.triangles.push_back( Tolvane::TriangleIndex( bottomCentre , ( i+1 )%S , i ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( topCentre , top+i , top+( i+1 )%S ) );
		}
		return mesh;
	}

	/// The constraints the command line builds: the given ones with weight `given` (hard by default, --soft's weight
	/// with it), then the curvature's at the other vertices with weight w times the anisotropy, those of weight 0
	/// left out.
	struct Weighted
	{
		std::vector< std::uint64_t > indices;
		tanfield::VectorArray vectors;
		std::vector< double > weights;
	};
	Weighted WithCurvature( const tanfield::Mesh &mesh , const tanfield::Constraints &hard , unsigned int symmetry , double w , double given=tanfield::HardConstraint )
	{
		const tanfield::WeightedConstraints curvature = tanfield::CurvatureAlignment( mesh , symmetry );
		Weighted all;
		all.indices = hard.indices;
		all.weights.assign( hard.indices.size() , given );
		std::vector< Eigen::RowVector3d > rows;
		for( Eigen::Index i=0 ; i<hard.vectors.rows() ; i++ ) rows.push_back( hard.vectors.row( i ) );
		std::vector< char > named( static_cast< size_t >( mesh.vertices.rows() ) , 0 );
		for( std::uint64_t v : hard.indices ) named[v] = 1;
		for( size_t i=0 ; i<curvature.indices.size() ; i++ ) if( !named[ curvature.indices[i] ] && curvature.weights[i]>0 )
			all.indices.push_back( curvature.indices[i] ) , all.weights.push_back( w * curvature.weights[i] ) , rows.push_back( curvature.vectors.row( static_cast< Eigen::Index >( i ) ) );
		all.vectors.resize( static_cast< Eigen::Index >( rows.size() ) , 3 );
		for( size_t i=0 ; i<rows.size() ; i++ ) all.vectors.row( static_cast< Eigen::Index >( i ) ) = rows[i];
		return all;
	}

	class AlignCurvatureCommandLine : public testing::Test
	{
	protected:
		std::string dir;

		void SetUp( void ) override
		{
			dir = testing::TempDir() + "align_curvature_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + "/";
			std::filesystem::create_directories( dir );
		}
		void TearDown( void ) override { std::filesystem::remove_all( dir ); }

		std::string Write( const std::string &name , const tanfield::Mesh &mesh ) const
		{
			tanfield::WritePly( dir + name , mesh.vertices , mesh.triangles , mesh.normals , tanfield::VectorArray::Zero( mesh.vertices.rows() , 3 ) );
			return dir + name;
		}

		/// Runs the binary with --out dir/field.txt and reads the N directions back (no rows on failure).
		tanfield::DirectionArray Run( std::vector< std::string > args , size_t V , unsigned int symmetry , int cpus=0 ) const
		{
			args.insert( args.end() , { "--symmetry" , std::to_string( symmetry ) , "--out" , dir + "field.txt" } );
			const RunResult r = RunTanfield( args , "." , cpus );
			EXPECT_EQ( r.status , 0 ) << r.err;
			EXPECT_EQ( r.err , "" );
			return r.status ? tanfield::DirectionArray() : ReadRows( dir + "field.txt" , V , 3*symmetry );
		}
	};
}

// With nothing but the curvature, a cross field and a line field on a cylinder lie along its axis at every vertex
// (the line field too when the normals face inward, where the axis is d1 instead of d2), on one processor as on all,
// bit for bit the library's soft solve.
TEST_F( AlignCurvatureCommandLine , AlignsWithACylindersAxis )
{
	const tanfield::Mesh outward = ToPublicMesh( Cylinder( 24 , 8 , 0.7 ) );
	tanfield::Mesh inward = outward;
	inward.normals = -outward.normals;
	struct Case { const char *name; const tanfield::Mesh *mesh; unsigned int symmetry; const char *weight; };
	const Case cases[] = { { "cross" , &outward , 4 , "1" } , { "line" , &outward , 2 , "1" } , { "line, inward normals" , &inward , 2 , "1" } , { "cross, weight 50" , &outward , 4 , "50" } };
	for( const Case &c : cases ) for( int cpus : { 1 , 0 } )
	{
		SCOPED_TRACE( std::string( c.name ) + " cpus " + std::to_string( cpus ) );
		const size_t V = static_cast< size_t >( c.mesh->vertices.rows() );
		const tanfield::DirectionArray directions = Run( { "--in" , Write( "cylinder.ply" , *c.mesh ) , "--align-curvature" , c.weight } , V , c.symmetry , cpus );
		ASSERT_EQ( directions.rows() , static_cast< Eigen::Index >( V ) );
		for( Eigen::Index v=0 ; v<directions.rows() ; v++ ) EXPECT_GT( Along( directions , v , Eigen::RowVector3d( 0 , 0 , 1 ) ) , 1. - 1e-9 ) << v;
		tanfield::Options options;
		options.symmetry = c.symmetry;
		const Weighted all = WithCurvature( *c.mesh , tanfield::Constraints() , c.symmetry , std::stod( c.weight ) );
		EXPECT_TRUE( SameBits( directions , tanfield::Directions( tanfield::UnitNormals( *c.mesh ) , tanfield::Solve( *c.mesh , all.indices , all.vectors , all.weights , options ) , c.symmetry ) ) );
	}
}

// Where the surface is flat every weight is 0: --align-curvature adds nothing, and the field is the one of the
// constraint file alone, bit for bit.
TEST_F( AlignCurvatureCommandLine , AddsNothingWhereTheSurfaceIsFlat )
{
	const tanfield::Mesh grid = ToPublicMesh( FlatGrid( 8 , 2. , 0.2 ) );
	const std::string mesh = Write( "grid.ply" , grid );
	std::ofstream( dir + "constraints.txt" ) << "10 1 0.5 0\n70 -0.3 1 0\n";
	const size_t V = static_cast< size_t >( grid.vertices.rows() );
	for( unsigned int symmetry : { 2u , 4u } )
	{
		const tanfield::DirectionArray plain = Run( { "--in" , mesh , dir + "constraints.txt" } , V , symmetry );
		const tanfield::DirectionArray aligned = Run( { "--in" , mesh , dir + "constraints.txt" , "--align-curvature" , "10" } , V , symmetry );
		ASSERT_GT( plain.rows() , 0 );
		EXPECT_TRUE( SameBits( plain , aligned ) ) << symmetry;
	}
	const RunResult r = RunTanfield( { "--in" , mesh , "--align-curvature" , "1" , "--symmetry" , "4" , "--out" , dir + "none.txt" } );
	EXPECT_EQ( r.status , 1 );
	EXPECT_NE( r.err.find( "Need at least one constraint vertex: the surface bends the same way in every direction at every vertex (flat or spherical), so --align-curvature has nothing to follow; give constraints" ) , std::string::npos ) << r.err;
	EXPECT_FALSE( std::filesystem::exists( dir + "none.txt" ) );
}

// A hard constraint keeps its direction exactly, at 45 degrees to the axis, and the curvature holds the rest; the
// creases of a capped cylinder (its rims) keep their tangents while its side follows the axis; each run is the
// library's solve of the same constraints.
TEST_F( AlignCurvatureCommandLine , ComposesWithHardConstraintsAndCreases )
{
	const tanfield::Mesh open = ToPublicMesh( Cylinder( 24 , 8 , 0.7 ) );
	tanfield::Mesh capped = ToPublicMesh( CappedCylinder( 24 , 8 ) );
	// The area-weighted normals, orthogonal to the rims' tangents.
	capped.normals = tanfield::VertexNormals( capped.vertices , capped.triangles );
	const std::uint64_t named = 4*24 + 3;
	const Eigen::RowVector3d around( -std::sin( 2. * M_PI * 3 / 24 ) , std::cos( 2. * M_PI * 3 / 24 ) , 0. ) , axis( 0 , 0 , 1 );
	const Eigen::RowVector3d diagonal = ( around + axis ).normalized();
	std::ofstream( dir + "constraints.txt" ) << std::setprecision( 17 ) << named << " " << diagonal[0] << " " << diagonal[1] << " " << diagonal[2] << "\n";
	tanfield::Constraints file;
	file.indices = { named };
	file.vectors = diagonal;
	struct Case { const char *name; const tanfield::Mesh *mesh; std::vector< std::string > args; tanfield::Constraints hard; double given; };
	const Case cases[] =
	{
		{ "constraint file" , &open , { "--in" , Write( "open.ply" , open ) , dir + "constraints.txt" , "--align-curvature" , "2" } , file , tanfield::HardConstraint } ,
		{ "creases" , &capped , { "--in" , Write( "capped.ply" , capped ) , "--align-creases" , "45" , "--align-curvature" , "2" } , tanfield::CreaseTangents( capped , 45. , 4 ) , tanfield::HardConstraint } ,
		{ "constraint file, --soft 1e4" , &open , { "--in" , dir + "open.ply" , dir + "constraints.txt" , "--align-curvature" , "2" , "--soft" , "1e4" } , file , 1e4 } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		ASSERT_FALSE( c.hard.indices.empty() );
		const size_t V = static_cast< size_t >( c.mesh->vertices.rows() );
		const tanfield::DirectionArray directions = Run( c.args , V , 4 );
		ASSERT_EQ( directions.rows() , static_cast< Eigen::Index >( V ) );
		// Kept as the solve keeps it, its part in the vertex's tangent plane (nearly, with --soft).
		const tanfield::VectorArray projected = tanfield::ProjectConstraints( tanfield::UnitNormals( *c.mesh ) , c.hard.indices , c.hard.vectors );
		for( size_t i=0 ; i<c.hard.indices.size() ; i++ )
		{
			const Eigen::RowVector3d kept = projected.row( static_cast< Eigen::Index >( i ) ).normalized();
			EXPECT_GT( Along( directions , static_cast< Eigen::Index >( c.hard.indices[i] ) , kept ) , c.given==tanfield::HardConstraint ? 1. - 1e-12 : 0.999 ) << c.hard.indices[i];
		}
		// Away from the hard constraints (two rings and more), the side's crosses lie along the axis.
		for( Eigen::Index v=0 ; v<static_cast< Eigen::Index >( 24*9 ) ; v++ )
		{
			const Eigen::Index ring = v / 24 , segment = v % 24;
			const bool far = c.mesh==&open ? std::abs( ring - 4 ) + std::min( std::abs( segment - 3 ) , 24 - std::abs( segment - 3 ) ) >= 3 : ring>=2 && ring<=6;
			if( far ){ EXPECT_GT( Along( directions , v , axis ) , 0.98 ) << v; }
		}
		tanfield::Options options;
		options.symmetry = 4;
		const Weighted all = WithCurvature( *c.mesh , c.hard , 4 , 2. , c.given );
		EXPECT_TRUE( SameBits( directions , tanfield::Directions( tanfield::UnitNormals( *c.mesh ) , tanfield::Solve( *c.mesh , all.indices , all.vectors , all.weights , options ) , 4 ) ) );
	}
}

// Refused before any work, with what to do: a symmetry the curvature does not name, a weight that is not a finite
// number > 0, and --smoothest; nothing is written.
TEST_F( AlignCurvatureCommandLine , RefusesWhatItCannotDo )
{
	const std::string mesh = Write( "cylinder.ply" , ToPublicMesh( Cylinder( 12 , 3 ) ) );
	const std::string symmetry = "--align-curvature aligns a line or cross field with the principal directions: add --symmetry 2 or --symmetry 4 (got --symmetry ";
	const std::string weight = "--align-curvature takes a weight, a finite number > 0 (1 for the anisotropy as it is, more to follow the curvature more closely): ";
	struct Case { std::vector< std::string > args; std::string message; };
	const Case cases[] =
	{
		{ { "--align-curvature" , "1" } , symmetry + "1)" } ,
		{ { "--align-curvature" , "1" , "--symmetry" , "3" } , symmetry + "3)" } ,
		{ { "--align-curvature" , "1" , "--symmetry" , "6" } , symmetry + "6)" } ,
		{ { "--align-curvature" , "0" , "--symmetry" , "4" } , weight + "0" } ,
		{ { "--align-curvature" , "-2" , "--symmetry" , "4" } , weight + "-2" } ,
		{ { "--align-curvature" , "inf" , "--symmetry" , "2" } , weight + "inf" } ,
		{ { "--align-curvature" , "abc" , "--symmetry" , "4" } , "abc" } ,
		{ { "--align-curvature" , "1" , "--symmetry" , "4" , "--smoothest" } , "--smoothest uses no constraints, so --align-curvature does not go with it" } ,
	};
	for( const Case &c : cases )
	{
		std::vector< std::string > args = { "--in" , mesh , "--out" , dir + "refused.txt" };
		args.insert( args.end() , c.args.begin() , c.args.end() );
		const RunResult r = RunTanfield( args );
		EXPECT_EQ( r.status , 1 ) << c.message;
		EXPECT_NE( r.err.find( c.message ) , std::string::npos ) << r.err;
		EXPECT_FALSE( std::filesystem::exists( dir + "refused.txt" ) ) << c.message;
	}
}
