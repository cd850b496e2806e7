/*
 * Runs the tanfield command on a small curved mesh and checks its exit status, error text and
 * output files. The fixture writes the mesh and a constraint file into a directory of its own
 * before each test and deletes it afterwards, so tests share no files. Expected fields are
 * computed in-process from the mesh the fixture wrote, so a match covers reading the input and
 * writing the output as well as the solve. Accepted runs are compared by bits or bytes, refused
 * ones by status, message and the absence of an output file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "api_arrays.h"
#include "direction_rows.h"
#include "field_design_fixtures.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

// --symmetry and --unit through the real binary, against the library.

using namespace TestSupport;

namespace
{
	class DirectionCommandLine : public testing::Test
	{
	protected:
		std::string dir;
		// Has 121 vertices, as the PLY header checked below shows, so constraint indices must stay
		// below 121.
		tanfield::Mesh patch = ToPublicMesh( CurvedPatch( 10 ) );

		void SetUp( void ) override
		{
			// The test name and process id keep tests running at the same time apart. The trailing
			// slash lets file names be appended directly.
			dir = testing::TempDir() + "direction_cli_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + "/";
			std::filesystem::create_directories( dir );
			tanfield::WritePly( dir + "patch.ply" , patch.vertices , patch.triangles , patch.normals , tanfield::VectorArray::Zero( patch.vertices.rows() , 3 ) );
			// Each line is a vertex index and three components. The first test repeats these rows
			// in code, so change both together. The temporary stream closes at the end of the
			// statement, so the file is complete before a run reads it.
			std::ofstream( dir + "constraints.txt" ) << "5 1 0 0.3\n60 0.2 1 0\n100 -1 1 0\n";
		}
		void TearDown( void ) override { std::filesystem::remove_all( dir ); }
	};
}

// Constrained, boundary-aligned and smoothest N-fields: the text output is the library's N unit directions, bit for
// bit, on one processor as on all.
TEST_F( DirectionCommandLine , TextOutputIsTheLibrarysDirections )
{
	const size_t V = static_cast< size_t >( patch.vertices.rows() );
	tanfield::VectorArray vectors( 3 , 3 );
	// Filled row by row: row 0 (1, 0, 0.3) belongs to vertex 5, row 1 to 60, row 2 to 100.
	vectors << 1 , 0 , 0.3 , 0.2 , 1 , 0 , -1 , 1 , 0;
	const tanfield::VectorArray normals = tanfield::UnitNormals( patch );
	for( unsigned int N : { 2u , 3u , 4u , 6u } )
	{
		tanfield::Options options;
		options.symmetry = N;
		const tanfield::Constraints boundary = tanfield::BoundaryTangents( patch , N );
		struct Case { std::vector< std::string > args ; tanfield::VectorArray field; };
		const Case cases[] =
		{
			{ { "--in" , dir + "patch.ply" , dir + "constraints.txt" } , tanfield::Solve( patch , { 5 , 60 , 100 } , vectors , options ) } ,
			{ { "--in" , dir + "patch.ply" , "--align-boundary" } , tanfield::Solve( patch , boundary.indices , boundary.vectors , options ) } ,
			{ { "--in" , dir + "patch.ply" , "--smoothest" } , tanfield::SmoothestField( patch , options ).field } ,
		};
		for( const Case &c : cases ) for( int cpus : { 1 , 0 } )
		{
			std::vector< std::string > args = c.args;
			// Appended at the end so that args[2] still tells the cases apart in the failure
			// message.
			args.insert( args.end() , { "--symmetry" , std::to_string( N ) , "--out" , dir + "directions.txt" } );
			const RunResult r = RunTanfield( args , "." , cpus );
			// Must stop the test: runs share directions.txt, and after a failed run the comparison
			// could read the previous run's file.
			ASSERT_EQ( r.status , 0 ) << r.err;
			EXPECT_EQ( r.err , "" );
			// One row per vertex with N directions of three components, so N = 4 gives 12 columns.
			// Bit equality needs text with enough digits to restore each double.
			EXPECT_TRUE( SameBits( ReadRows( dir + "directions.txt" , V , 3*N ) , tanfield::Directions( normals , c.field , N ) ) ) << "N = " << N << " " << c.args[2] << " cpus " << cpus;
		}
	}
	// --unit for a vector field: the unit vectors of the plain solve.
	const RunResult r = RunTanfield( { "--in" , dir + "patch.ply" , dir + "constraints.txt" , "--unit" , "--out" , dir + "unit.txt" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_TRUE( SameBits( ReadRows( dir + "unit.txt" , V , 3 ) , tanfield::Directions( normals , tanfield::Solve( patch , { 5 , 60 , 100 } , vectors ) , 1 ) ) );
}

// Without --symmetry and --unit, and with --symmetry 1, the files are those of a vector field, byte for byte.
TEST_F( DirectionCommandLine , SymmetryOneWritesTheVectorFieldsBytes )
{
	for( const char *name : { "f.ply" , "f.vtp" , "f.txt" } )
	{
		ASSERT_EQ( RunTanfield( { "--in" , dir + "patch.ply" , dir + "constraints.txt" , "--out" , dir + "plain_" + name } ).status , 0 );
		ASSERT_EQ( RunTanfield( { "--in" , dir + "patch.ply" , dir + "constraints.txt" , "--symmetry" , "1" , "--out" , dir + "one_" + name } ).status , 0 );
		EXPECT_EQ( ReadFile( dir + "plain_" + name ) , ReadFile( dir + "one_" + name ) ) << name;
		// Equal files alone would not show this, since both could carry the comment.
		EXPECT_EQ( ReadFile( dir + "plain_" + name ).find( "symmetry" ) , std::string::npos ) << name;
	}
	ASSERT_EQ( RunTanfield( { "--in" , dir + "patch.ply" , dir + "constraints.txt" , "--symmetry" , "4" , "--out" , dir + "cross.ply" } ).status , 0 );
	EXPECT_NE( ReadFile( dir + "cross.ply" ).find( "format binary_little_endian 1.0\ncomment symmetry 4\nelement vertex 121\n" ) , std::string::npos );
}

// Refused before any work: a symmetry without an energy, Hodge or Killing above 1, the distributed solve, and a
// constraint without a tangent direction; nothing is written.
TEST_F( DirectionCommandLine , RefusesWhatItCannotDo )
{
	// 17 significant digits restore each double exactly. Fewer would tilt the vector off the
	// normal, and the remainder could pass for a tangent direction.
	std::ofstream( dir + "normal.txt" ) << std::setprecision( 17 ) << "5 " << patch.normals( 5 , 0 ) << " " << patch.normals( 5 , 1 ) << " " << patch.normals( 5 , 2 ) << "\n";
	struct Case { std::vector< std::string > args; std::string message; };
	const Case cases[] =
	{
		{ { "--symmetry" , "5" } , "Unsupported symmetry: 5 (expected 1, 2, 3, 4 or 6: 1 a vector field, 2 a line field, 4 a cross field)" } ,
		{ { "--symmetry" , "0" } , "Unsupported symmetry: 0 (expected 1, 2, 3, 4 or 6" } ,
		{ { "--symmetry" , "4" , "--energy" , "hodge" } , "The Hodge energy is not defined for symmetry 4: it measures the divergence and curl of a vector, which a direction known only up to a turn by 2 pi / 4 does not have; use the Connection energy (--energy 0)" } ,
		{ { "--symmetry" , "2" , "--energy" , "2" } , "The Killing energy is not defined for symmetry 2: it measures the symmetric part of the derivative of a vector" } ,
		{ { "--symmetry" , "4" , "--solver" , "petsc" } , "--symmetry above 1 runs on the cholmod solver only" } ,
		{ { "--unit" , "--solver" , "petsc" } , "--unit runs on the cholmod solver only" } ,
	};
	for( const Case &c : cases )
	{
		// The inputs are the ones the other tests solve, so a refusal comes from the appended
		// options.
		std::vector< std::string > args = { "--in" , dir + "patch.ply" , dir + "constraints.txt" , "--out" , dir + "refused.txt" };
		args.insert( args.end() , c.args.begin() , c.args.end() );
		const RunResult r = RunTanfield( args );
		EXPECT_EQ( r.status , 1 ) << c.message;
		// Matched as a substring, so an expected message may be cut short.
		EXPECT_NE( r.err.find( c.message ) , std::string::npos ) << r.err;
		EXPECT_FALSE( std::filesystem::exists( dir + "refused.txt" ) ) << c.message;
	}
	const RunResult r = RunTanfield( { "--in" , dir + "patch.ply" , dir + "normal.txt" , "--symmetry" , "4" , "--out" , dir + "refused.txt" , "--verbose" } );
	EXPECT_EQ( r.status , 1 );
	// Before the work: no stage ran.
	EXPECT_EQ( r.out.find( "Got system" ) , std::string::npos ) << r.out;
	// Vector 0 is the position in the constraint file, counted from zero; 5 is the vertex it
	// names.
	EXPECT_NE( r.err.find( "Constraint vector 0 has no direction in the tangent plane of vertex 5 (it is zero or along the normal), so it names none of the 4 directions: give a tangent direction" ) , std::string::npos ) << r.err;
	EXPECT_FALSE( std::filesystem::exists( dir + "refused.txt" ) );
}
