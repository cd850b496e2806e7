#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "field_design_fixtures.h"
#include "ply_test_support.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

using namespace TestSupport;

extern "C" void openblas_set_num_threads( int threads );

namespace
{
	class SmoothestCommandLine : public PlyTestSupport::ScratchTest
	{
	protected:
		tanfield::Mesh torus;
		void SetUp( void ) override
		{
			ScratchTest::SetUp();
			torus = ToPublicMesh( Torus( 48 , 20 ) );
			tanfield::WritePly( Path( "torus.ply" ) , torus.vertices , torus.triangles , torus.normals , tanfield::VectorArray::Zero( torus.vertices.rows() , 3 ) , false );
		}
		RunResult Run( const std::vector< std::string > &args , int cpus=0 ) { return RunTanfield( args , dir , cpus ); }
	};

	// The text output's vectors (strtod reads back the shortest texts exactly).
	tanfield::VectorArray ReadText( const std::string &path )
	{
		std::ifstream in( path );
		std::vector< double > values;
		std::string word;
		while( in >> word ) values.push_back( std::strtod( word.c_str() , nullptr ) );
		tanfield::VectorArray rows( values.size()/3 , 3 );
		std::memcpy( rows.data() , values.data() , sizeof( double ) * values.size() );
		return rows;
	}

	/// The Float64 values of the appended block of the named array of a .vtp file.
	std::vector< double > VtpArray( const std::string &file , const std::string &name )
	{
		const size_t at = file.find( "Name=\"" + name + "\"" );
		if( at==std::string::npos ) return {};
		const size_t value = file.find( "offset=\"" , at ) + 8;
		const uint64_t offset = std::stoull( file.substr( value , file.find( '"' , value )-value ) );
		const size_t start = file.find( "   _" ) + 4 + offset;
		uint64_t bytes;
		std::memcpy( &bytes , file.data() + start , 8 );
		std::vector< double > values( bytes/8 );
		std::memcpy( values.data() , file.data() + start + 8 , bytes );
		return values;
	}
}

// --in takes the mesh alone with --smoothest, wherever --smoothest stands; the field is the library's (bit for bit on
// this mesh), the .vtp carries its singularities, and the verbose run reports the eigenvalue.
TEST_F( SmoothestCommandLine , WritesTheLibrarysFieldAndItsSingularities )
{
	const RunResult text = Run( { "--in" , "torus.ply" , "--smoothest" , "--energy" , "2" , "--out" , "f.txt" , "--verbose" } );
	ASSERT_EQ( text.status , 0 ) << text.err;
	EXPECT_EQ( text.err , "" );
	// One OpenBLAS thread gives the command line's bits where no BLAS call is large enough for its tiles.
	openblas_set_num_threads( 1 );
	tanfield::Options options;
	options.energy = tanfield::Energy::Killing;
	const tanfield::SmoothestResult expected = tanfield::SmoothestField( torus , options );
	const tanfield::VectorArray field = ReadText( Path( "f.txt" ) );
	ASSERT_EQ( field.rows() , torus.vertices.rows() );
	EXPECT_EQ( std::memcmp( field.data() , expected.field.data() , sizeof( double ) * field.size() ) , 0 );
	EXPECT_NE( text.out.find( "Vertices / Simplices: 960 / 1920\n" ) , std::string::npos ) << text.out;
	EXPECT_NE( text.out.find( "Eigenvalue: " ) , std::string::npos ) << text.out;
	EXPECT_NE( text.out.find( "\nMETIS calls: " + expected.orderingRoute + "\n" ) , std::string::npos ) << text.out;
	EXPECT_FALSE( expected.orderingRoute.empty() );

	const RunResult vtp = Run( { "--in" , "torus.ply" , "--out" , "f.vtp" , "--energy" , "2" , "--smoothest" } );
	ASSERT_EQ( vtp.status , 0 ) << vtp.err;
	const std::string file = ReadFile( Path( "f.vtp" ) );
	const std::vector< double > written = VtpArray( file , "field" ) , index = VtpArray( file , "index" );
	ASSERT_EQ( written.size() , size_t( field.size() ) );
	EXPECT_EQ( std::memcmp( written.data() , field.data() , sizeof( double ) * written.size() ) , 0 );
	const Eigen::VectorXd singularities = tanfield::Singularities( torus , field );
	ASSERT_EQ( index.size() , size_t( torus.triangles.rows() ) );
	EXPECT_EQ( std::memcmp( index.data() , singularities.data() , sizeof( double ) * index.size() ) , 0 );
	EXPECT_EQ( singularities.sum() , 0. );
}

TEST_F( SmoothestCommandLine , SameBytesOnOneProcessorAndOnAll )
{
	for( const char *energy : { "0" , "1" , "2" } )
	{
		const RunResult all = Run( { "--in" , "torus.ply" , "--smoothest" , "--energy" , energy , "--out" , "all.ply" } );
		const RunResult one = Run( { "--in" , "torus.ply" , "--smoothest" , "--energy" , energy , "--out" , "one.ply" } , 1 );
		ASSERT_EQ( all.status , 0 ) << all.err;
		ASSERT_EQ( one.status , 0 ) << one.err;
		const std::string bytes = ReadFile( Path( "all.ply" ) );
		EXPECT_NE( bytes.find( "format ascii 1.0" ) , std::string::npos );
		EXPECT_TRUE( bytes==ReadFile( Path( "one.ply" ) ) ) << energy;
	}
}

// Failures end with status 1, a message naming the cause, and no output; without a mesh the usage text is printed.
TEST_F( SmoothestCommandLine , RefusesWhatItCannotDo )
{
	const struct { std::vector< std::string > args ; std::string message; } cases[] =
	{
		{ { "--in" , "torus.ply" , "--smoothest" , "--out" , "f.txt" , "--solver" , "petsc" } , "--smoothest runs on the cholmod solver only" } ,
		{ { "--in" , "torus.ply" , "--smoothest" , "--align-boundary" , "--out" , "f.txt" } , "--smoothest uses no constraints, so --align-boundary and --soft do not go with it" } ,
		{ { "--in" , "torus.ply" , "--smoothest" , "--soft" , "2" , "--out" , "f.txt" } , "--smoothest uses no constraints, so --align-boundary and --soft do not go with it" } ,
		{ { "--in" , "torus.ply" , "--smoothest" , "--out" , "f.txt" , "--energy" , "5" } , "Unrecognized energy type: 5" } ,
		{ { "--in" , "torus.ply" , "--smoothest" , "--out" , "f.txt" , "--qSamples" , "4" } , "Only quadrature samples in {1,3,6,12,24,32} supported" } ,
		{ { "--in" , "missing.ply" , "--smoothest" , "--out" , "f.txt" } , "missing.ply" } ,
	};
	for( const auto &c : cases )
	{
		const RunResult r = Run( c.args );
		EXPECT_EQ( r.status , 1 ) << c.message;
		EXPECT_NE( r.err.find( c.message ) , std::string::npos ) << r.err;
		EXPECT_FALSE( std::ifstream( Path( "f.txt" ) ).good() ) << c.message;
	}
	const RunResult usage = Run( { "--smoothest" } );
	EXPECT_EQ( usage.status , 0 );
	EXPECT_NE( usage.out.find( "\t[--smoothest (no constraints: --in <input mesh>)]\n" ) , std::string::npos ) << usage.out;
}
