#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "api_arrays.h"
#include "mesh_fixtures.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

// --soft and --align-boundary through the real binary, against the library.

using namespace TestSupport;

namespace
{
	using TestSupport::SameBits;

	tanfield::Mesh ToMesh( const MeshData &data )
	{
		tanfield::Mesh mesh;
		mesh.vertices.resize( data.size() , 3 );
		mesh.triangles.resize( data.triangles.size() , 3 );
		mesh.normals.resize( data.size() , 3 );
		for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = data.vertices[i][k] , mesh.normals( i , k ) = data.normals[i][k];
		for( size_t t=0 ; t<data.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = data.triangles[t][k];
		return mesh;
	}

	// The text output read back (it holds every double exactly).
	tanfield::VectorArray ReadField( const std::string &path , size_t V )
	{
		std::ifstream in( path );
		tanfield::VectorArray field( V , 3 );
		for( size_t i=0 ; i<V ; i++ ) for( int k=0 ; k<3 ; k++ ) in >> field( i , k );
		return in ? field : tanfield::VectorArray();
	}

	// Annulus between radii 0.5 and 1, 5 circles of 32 vertices: the inner circle is vertices 0 ... 31, the outer 128 ... 159.
	const unsigned int Rings = 4 , Segments = 32;

	class FieldDesignCommandLine : public testing::Test
	{
	protected:
		std::string dir;
		tanfield::Mesh annulus = ToMesh( Annulus( 0.5 , 1. , Rings , Segments ) );

		void SetUp( void ) override
		{
			dir = testing::TempDir() + "field_design_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + "/";
			std::filesystem::create_directories( dir );
			tanfield::WritePly( dir + "annulus.ply" , annulus.vertices , annulus.triangles , annulus.normals , tanfield::VectorArray::Zero( annulus.vertices.rows() , 3 ) );
		}
		void TearDown( void ) override { std::filesystem::remove_all( dir ); }

		void WriteFile( const std::string &name , const std::string &text ){ std::ofstream( dir + name ) << text; }
	};
}

// The field of --align-boundary on an annulus is tangent to both circles, counter-clockwise on the outer one and
// clockwise on the inner one (the interior on the left), without a constraint file; hard it has the library's bits
// for the boundary tangents, and with --soft those of the library's soft solve, tangent to the circles to within 1/w.
TEST_F( FieldDesignCommandLine , AlignBoundaryOnAnAnnulusIsTangentToBothCircles )
{
	const size_t V = static_cast< size_t >( annulus.vertices.rows() );
	const tanfield::Constraints boundary = tanfield::BoundaryTangents( annulus );
	ASSERT_EQ( boundary.indices.size() , 2*Segments );
	struct Case { std::vector< std::string > options; double tolerance; };
	const Case cases[] = { { {} , 1e-15 } , { { "--soft" , "1e6" } , 1e-5 } };
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.options.empty() ? "hard" : "soft" );
		std::vector< std::string > args = { "--in" , dir + "annulus.ply" , "--align-boundary" , "--out" , dir + "field.txt" };
		args.insert( args.end() , c.options.begin() , c.options.end() );
		const RunResult r = RunTanfield( args );
		ASSERT_EQ( r.status , 0 ) << r.err;
		EXPECT_EQ( r.err , "" );
		const tanfield::VectorArray field = ReadField( dir + "field.txt" , V );
		ASSERT_EQ( static_cast< size_t >( field.rows() ) , V );

		const tanfield::VectorArray expected = c.options.empty()
			? tanfield::Solve( annulus , boundary.indices , boundary.vectors )
			: tanfield::Solve( annulus , boundary.indices , boundary.vectors , std::vector< double >( boundary.indices.size() , 1e6 ) );
		EXPECT_TRUE( SameBits( field , expected ) );

		for( unsigned int ring : { 0u , Rings } ) for( unsigned int i=0 ; i<Segments ; i++ )
		{
			const size_t v = ring*Segments + i;
			const Eigen::RowVector3d p = annulus.vertices.row( v );
			const Eigen::RowVector3d radial = p / p.norm() , around( -radial[1] , radial[0] , 0. );
			const Eigen::RowVector3d f = field.row( v );
			EXPECT_LT( std::abs( f.dot( radial ) ) , c.tolerance ) << v;
			EXPECT_NEAR( f.dot( around ) , ring ? 1. : -1. , c.tolerance ) << v;
			EXPECT_EQ( f[2] , 0. );
		}
	}
}

// A vertex both in the constraint file and on the boundary keeps the file's vector; the others get their tangents,
// listed after the file's constraints.
TEST_F( FieldDesignCommandLine , AlignBoundaryKeepsTheConstraintFilesVectors )
{
	// Vertex 136 is on the outer circle at a quarter turn, where the tangent is ( -1 , 0 , 0 ); vertex 70 is inside.
	WriteFile( "constraints.txt" , "136 1 0 0\n70 0 1 0\n" );
	const RunResult r = RunTanfield( { "--in" , dir + "annulus.ply" , dir + "constraints.txt" , "--align-boundary" , "--out" , dir + "field.txt" , "--verbose" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_NE( r.out.find( "Constraints: 65\n\t136 : ( 1 , 0 , 0 )\n\t70 : ( 0 , 1 , 0 )\n\t0 : " ) , std::string::npos ) << r.out;
	const tanfield::VectorArray field = ReadField( dir + "field.txt" , static_cast< size_t >( annulus.vertices.rows() ) );
	ASSERT_GT( field.rows() , 0 );
	EXPECT_TRUE( field.row( 136 )==Eigen::RowVector3d( 1. , 0. , 0. ) );
	EXPECT_TRUE( field.row( 70 )==Eigen::RowVector3d( 0. , 1. , 0. ) );
	const tanfield::Constraints boundary = tanfield::BoundaryTangents( annulus );
	for( size_t i=0 ; i<boundary.indices.size() ; i++ ) if( boundary.indices[i]!=136 ){ EXPECT_TRUE( field.row( boundary.indices[i] )==boundary.vectors.row( i ) ); }
}

// --soft with a constraint file gives the library's soft field; refused weights and a mesh without boundary end the
// run with status 1 and the reason, before any output is written.
TEST_F( FieldDesignCommandLine , SoftWeightsAndTheirRefusals )
{
	WriteFile( "constraints.txt" , "40 1 0 0\n100 0 1 0\n" );
	const RunResult r = RunTanfield( { "--in" , dir + "annulus.ply" , dir + "constraints.txt" , "--soft" , "2.5" , "--energy" , "2" , "--out" , dir + "field.txt" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	tanfield::VectorArray vectors( 2 , 3 );
	vectors << 1. , 0. , 0. , 0. , 1. , 0.;
	tanfield::Options options;
	options.energy = tanfield::Energy::Killing;
	EXPECT_TRUE( SameBits( ReadField( dir + "field.txt" , static_cast< size_t >( annulus.vertices.rows() ) ) , tanfield::Solve( annulus , { 40 , 100 } , vectors , { 2.5 , 2.5 } , options ) ) );

	const tanfield::Mesh sphere = ToMesh( Icosphere( 1 ) );
	tanfield::WritePly( dir + "sphere.ply" , sphere.vertices , sphere.triangles , sphere.normals , tanfield::VectorArray::Zero( sphere.vertices.rows() , 3 ) );
	struct Case { std::vector< std::string > args; std::string message; };
	const Case cases[] =
	{
		{ { "--in" , dir + "annulus.ply" , dir + "constraints.txt" , "--soft" , "0" } , "Every constrained vertex has weight 0, so nothing holds the field: give a constraint a positive weight (infinity: hard)" },
		{ { "--in" , dir + "annulus.ply" , "--align-boundary" , "--soft" , "-1" } , "Constraint 0 has weight -1: weights must be >= 0 (infinity: hard)" },
		{ { "--in" , dir + "sphere.ply" , "--align-boundary" } , "Need at least one constraint vertex: the mesh has no boundary vertex for --align-boundary" },
		{ { "--in" , dir + "annulus.ply" , dir + "constraints.txt" , "--soft" , "2" , "--solver" , "petsc" } , "--soft is not available with --solver petsc, whose solve keeps every constraint hard" },
		{ { "--in" , dir + "annulus.ply" , "--align-boundary" , "--solver" , "petsc" } , "--align-boundary is not available with --solver petsc, whose ranks take their constraints from the constraint file" },
	};
	for( const Case &c : cases )
	{
		std::vector< std::string > args = c.args;
		args.insert( args.end() , { "--out" , dir + "refused.txt" } );
		const RunResult refused = RunTanfield( args );
		EXPECT_EQ( refused.status , 1 ) << c.message;
		EXPECT_NE( refused.err.find( c.message + "\n" ) , std::string::npos ) << refused.err;
		EXPECT_FALSE( std::filesystem::exists( dir + "refused.txt" ) ) << c.message;
	}
}

// --soft inf is every constraint hard: the bytes of the run without --soft. Not-a-number weights are refused before
// the mesh is read.
TEST_F( FieldDesignCommandLine , SoftInfinityIsHardAndWordsAreNoWeight )
{
	WriteFile( "constraints.txt" , "40 1 0 0\n100 0 1 0\n" );
	ASSERT_EQ( RunTanfield( { "--in" , dir + "annulus.ply" , dir + "constraints.txt" , "--out" , dir + "hard.txt" } ).status , 0 );
	for( const char *infinity : { "inf" , "Infinity" , "1e999" } )
	{
		const RunResult r = RunTanfield( { "--in" , dir + "annulus.ply" , dir + "constraints.txt" , "--soft" , infinity , "--out" , dir + "soft.txt" } );
		ASSERT_EQ( r.status , 0 ) << infinity << r.err;
		EXPECT_EQ( r.err , "" );
		EXPECT_EQ( ReadFile( dir + "soft.txt" ) , ReadFile( dir + "hard.txt" ) ) << infinity;
	}
	for( const char *word : { "abc" , "nan" , "-nan" , "2x" , "" } )
	{
		const RunResult r = RunTanfield( { "--in" , dir + "missing.ply" , dir + "constraints.txt" , "--soft" , word , "--out" , dir + "refused.txt" } );
		EXPECT_EQ( r.status , 1 ) << word;
		EXPECT_NE( r.err.find( "--soft takes a number: \"" + std::string( word ) + "\"\n" ) , std::string::npos ) << r.err;
		EXPECT_EQ( r.err.find( "missing.ply" ) , std::string::npos ) << r.err;
		EXPECT_FALSE( std::filesystem::exists( dir + "refused.txt" ) ) << word;
	}
}

// What a run was asked for but cannot give is said: --align-boundary on a closed mesh adds nothing, and a constraint
// with no tangent part (zero, or along the normal) asks for the zero vector; the field is still written.
TEST_F( FieldDesignCommandLine , RequestsThatGiveNothingAreWarnedAbout )
{
	const tanfield::Mesh sphere = ToMesh( Icosphere( 1 ) );
	tanfield::WritePly( dir + "sphere.ply" , sphere.vertices , sphere.triangles , sphere.normals , tanfield::VectorArray::Zero( sphere.vertices.rows() , 3 ) );
	const Eigen::RowVector3d n = sphere.normals.row( 3 ) / sphere.normals.row( 3 ).norm();
	char along[200];
	std::snprintf( along , sizeof along , "3 %.17g %.17g %.17g\n" , 2*n[0] , 2*n[1] , 2*n[2] );
	WriteFile( "tangent.txt" , "0 1 0 0\n" );
	WriteFile( "zero.txt" , "0 1 0 0\n5 0 0 0\n" );
	WriteFile( "along.txt" , std::string( "0 1 0 0\n" ) + along );
	WriteFile( "both.txt" , std::string( "5 0 0 0\n0 1 0 0\n" ) + along );
	// A vertex named twice keeps the later vector: only that one counts.
	WriteFile( "replaced.txt" , "5 0 0 0\n5 0 1 0\n" );
	const std::string closed = "--align-boundary adds nothing: the mesh has no boundary vertex with a tangent (a closed mesh has none)\n";
	struct Case { std::vector< std::string > args ; std::string warning; };
	const Case cases[] =
	{
		{ { dir + "sphere.ply" , dir + "tangent.txt" } , "" } ,
		{ { dir + "sphere.ply" , dir + "replaced.txt" } , "" } ,
		{ { dir + "sphere.ply" , dir + "tangent.txt" , "--align-boundary" } , closed } ,
		{ { dir + "sphere.ply" , dir + "zero.txt" } , "Constraint 1 (vertex 5) has no tangent part (its vector is zero or along the normal): it asks for the zero vector there\n" } ,
		{ { dir + "sphere.ply" , dir + "along.txt" , "--soft" , "3" } , "Constraint 1 (vertex 3) has no tangent part (its vector is zero or along the normal): it asks for the zero vector there\n" } ,
		{ { dir + "sphere.ply" , dir + "both.txt" } , "2 constraints have no tangent part (their vectors are zero or along the normal), the first constraint 0 (vertex 5): they ask for the zero vector there\n" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.args[1] );
		std::vector< std::string > args = { "--in" };
		args.insert( args.end() , c.args.begin() , c.args.end() );
		args.insert( args.end() , { "--out" , dir + "field.txt" } );
		std::filesystem::remove( dir + "field.txt" );
		const RunResult r = RunTanfield( args );
		EXPECT_EQ( r.status , 0 ) << r.err;
		if( c.warning.empty() ) EXPECT_EQ( r.err , "" );
		else
		{
			EXPECT_EQ( r.err.rfind( "[WARNING] " , 0 ) , 0u ) << r.err;
			EXPECT_EQ( r.err.size()-r.err.find( c.warning ) , c.warning.size() ) << r.err;
		}
		EXPECT_TRUE( std::filesystem::exists( dir + "field.txt" ) );
	}
}

// --soft too small for the solve to honour on a part no hard constraint holds: a warning naming the weight needed
// (the field is still written), or, where the factorisation fails, that reason instead of a bare failure.
TEST_F( FieldDesignCommandLine , SoftWeightTooSmallNamesTheWeightNeeded )
{
	const tanfield::Mesh grid = ToMesh( FlatGrid( 4 ) );
	tanfield::WritePly( dir + "grid.ply" , grid.vertices , grid.triangles , grid.normals , tanfield::VectorArray::Zero( grid.vertices.rows() , 3 ) );
	WriteFile( "middle.txt" , "12 1 0 0\n" );
	const std::string weak = "he soft constraints alone hold a part of 25 vertices, too weakly for the solve to honour them to 1e-06 (the energy does not hold that part by itself, so rounding decides its field): the weight needs to be at least about ";
	for( const char *weight : { "1e-3" , "1e-15" , "1e-20" } )
	{
		SCOPED_TRACE( weight );
		std::filesystem::remove( dir + "field.txt" );
		const RunResult r = RunTanfield( { "--in" , dir + "grid.ply" , dir + "middle.txt" , "--soft" , weight , "--out" , dir + "field.txt" } );
		if( std::string( weight )=="1e-3" )
		{
			EXPECT_EQ( r.status , 0 ) << r.err;
			EXPECT_EQ( r.err , "" );
			continue;
		}
		// A warning with the field written, or (where the factorisation failed, as rounding decides) the error and no file.
		EXPECT_EQ( r.err.rfind( r.status==0 ? "[WARNING] vectorfield/FieldSolver.cpp" : "[ERROR] vectorfield/FieldSolver.cpp" , 0 ) , 0u ) << r.err;
		EXPECT_EQ( std::filesystem::exists( dir + "field.txt" ) , r.status==0 );
		if( r.status ){ EXPECT_EQ( r.status , 1 ); }
		const size_t at = r.err.find( weak );
		ASSERT_NE( at , std::string::npos ) << r.err;
		const double needed = std::stod( r.err.substr( at + weak.size() ) );
		EXPECT_GT( needed , 1e-9 );
		EXPECT_LT( needed , 1e-5 );
	}
}
