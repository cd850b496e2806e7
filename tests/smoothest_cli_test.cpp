#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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
		// The same mesh as torus.ply: the bitwise comparisons hold only if writing and reading the
		// file gives back the same doubles.
		tanfield::Mesh torus;
		void SetUp( void ) override
		{
			// Overriding SetUp hides the base's, so it is called explicitly, before Path is first
			// used.
			ScratchTest::SetUp();
			torus = ToPublicMesh( Torus( 48 , 20 ) );
			// The vectors stored with the mesh are all zero, so a nonzero field in an output
			// cannot be a copy of the input's.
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
		// Copies the numbers in file order, which puts x, y, z of one vertex in one row only
		// because VectorArray stores its rows one after another.
		std::memcpy( rows.data() , values.data() , sizeof( double ) * values.size() );
		return rows;
	}

	/// The Float64 values of the appended block of the named array of a .vtp file.
	std::vector< double > VtpArray( const std::string &file , const std::string &name )
	{
		const size_t at = file.find( "Name=\"" + name + "\"" );
		// An empty result makes the caller's size assertion fail before any values are compared.
		if( at==std::string::npos ) return {};
		// 8 is the length of the text offset=" so value is the position of the first digit.
		const size_t value = file.find( "offset=\"" , at ) + 8;
		const uint64_t offset = std::stoull( file.substr( value , file.find( '"' , value )-value ) );
		// Offsets count from the byte after the underscore that opens the appended data; the 4
		// skips the three spaces and the underscore.
		const size_t start = file.find( "   _" ) + 4 + offset;
		// Each block starts with its byte count in 8 bytes. The field of 960 vertices has 960*3*8
		// = 23040 bytes, so its block takes 23048 and gives 2880 values.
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
		// Two files that both read as empty would compare equal below; finding the header rules
		// that out.
		EXPECT_NE( bytes.find( "format ascii 1.0" ) , std::string::npos );
		// Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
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
		// All cases name the same output, so a file left by one case would also fail the cases
		// after it.
		EXPECT_FALSE( std::ifstream( Path( "f.txt" ) ).good() ) << c.message;
	}
	const RunResult usage = Run( { "--smoothest" } );
	EXPECT_EQ( usage.status , 0 );
	EXPECT_NE( usage.out.find( "\t[--smoothest (no constraints: --in <input mesh>)]\n" ) , std::string::npos ) << usage.out;
}

// Through the binary: a sliver flap (which stopped the old iteration after one step at 1200 times the smallest
// eigenvalue) is certified and prints the bound; the Killing energy, which the flap leaves indefinite, is warned
// about and still written; two separate spheres each get a field; coordinates out of the range of doubles end the
// run with the cause and write nothing.
TEST_F( SmoothestCommandLine , ReportsTheCertificatePiecesAndOutOfRangeValues )
{
	const MeshData flapped = WithSliverFlap( CurvedPatch( 5 ) , 1 , 0 , 1e-8 ) , spheres = ApartSpheres( 2 ) , range = OutOfRangeMesh();
	for( const auto &m : { std::make_pair( "flap.ply" , &flapped ) , std::make_pair( "spheres.ply" , &spheres ) , std::make_pair( "range.ply" , &range ) } )
	{
		const tanfield::Mesh mesh = ToPublicMesh( *m.second );
		tanfield::WritePly( Path( m.first ) , mesh.vertices , mesh.triangles , mesh.normals , tanfield::VectorArray::Zero( mesh.vertices.rows() , 3 ) , false );
	}

	const RunResult certified = Run( { "--in" , "flap.ply" , "--smoothest" , "--out" , "f.txt" , "--verbose" } );
	ASSERT_EQ( certified.status , 0 ) << certified.err;
	EXPECT_EQ( certified.err , "" );
	const tanfield::SmoothestResult expected = tanfield::SmoothestField( ToPublicMesh( flapped ) );
	std::ostringstream lines;
	lines << "Eigenvalue: " << expected.eigenvalue << " (" << expected.iterations << " iterations)\nSmallest eigenvalue confirmed: none below " << expected.lowerBound << "\n";
	EXPECT_NE( certified.out.find( lines.str() ) , std::string::npos ) << certified.out;
	EXPECT_GT( expected.lowerBound , 0.99 * expected.eigenvalue );

	const RunResult killing = Run( { "--in" , "flap.ply" , "--smoothest" , "--energy" , "killing" , "--out" , "k.txt" , "--verbose" } );
	EXPECT_EQ( killing.status , 0 ) << killing.err;
	EXPECT_NE( killing.err.find( "Could not confirm that the field is the smoothest: the energy of component 0 is negative" ) , std::string::npos ) << killing.err;
	EXPECT_NE( killing.out.find( "Smallest eigenvalue not confirmed\n" ) , std::string::npos ) << killing.out;
	EXPECT_EQ( ReadText( Path( "k.txt" ) ).rows() , Eigen::Index( flapped.size() ) );

	const RunResult pieces = Run( { "--in" , "spheres.ply" , "--smoothest" , "--out" , "s.txt" , "--verbose" } );
	ASSERT_EQ( pieces.status , 0 ) << pieces.err;
	EXPECT_NE( pieces.out.find( " iterations; the field's energy per unit area: 2 pieces, each with its own smoothest field, normalised on its own, of eigenvalues " ) , std::string::npos ) << pieces.out;
	EXPECT_NE( pieces.out.find( "Smallest eigenvalue confirmed: none below " ) , std::string::npos ) << pieces.out;
	const tanfield::VectorArray field = ReadText( Path( "s.txt" ) );
	const Eigen::Index V = Eigen::Index( spheres.size() / 2 );
	ASSERT_EQ( field.rows() , 2*V );
	// Each sphere's field is of unit RMS length on its own: its largest vector is well above zero.
	EXPECT_GT( field.topRows( V ).rowwise().norm().maxCoeff() , 0.5 );
	EXPECT_GT( field.bottomRows( V ).rowwise().norm().maxCoeff() , 0.5 );

	const RunResult out = Run( { "--in" , "range.ply" , "--smoothest" , "--out" , "r.txt" } );
	EXPECT_EQ( out.status , 1 );
	EXPECT_NE( out.err.find( "The iteration's vector underflowed to zero on component 0 after 1 iterations: the vertex areas (from " ) , std::string::npos ) << out.err;
	EXPECT_EQ( out.err.find( "nan" ) , std::string::npos ) << out.err;
	EXPECT_FALSE( std::ifstream( Path( "r.txt" ) ).good() );
}
