#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mesh_fixtures.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"
#include "vectorfield/ParallelOrdering.h"

using namespace TestSupport;

namespace
{
	/// A mesh file and a constraint file: the bunny, or a curved patch with every hundredth vertex constrained
	/// and enough free vertices for the parallel ordering's separators.
	struct Input { std::string mesh , constraints; };

	const Input &Bunny( void )
	{
		static const Input bunny{ std::string( TANFIELD_SOURCE_DIR ) + "/examples/bunny.ply" , std::string( TANFIELD_SOURCE_DIR ) + "/examples/bunny_constraints.txt" };
		return bunny;
	}

	const Input &SeparatedPatch( void )
	{
		static const Input patch = []( void )
		{
			const MeshData data = CurvedPatch( 300 );
			const std::string base = "/tmp/tanfield_library_bits_" + std::to_string( getpid() );
			Input input{ base + ".ply" , base + "_constraints.txt" };
			tanfield::VectorArray vertices( data.size() , 3 ) , normals( data.size() , 3 ) , zero = tanfield::VectorArray::Zero( data.size() , 3 );
			tanfield::TriangleArray triangles( data.triangles.size() , 3 );
			for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) vertices( i , k ) = data.vertices[i][k] , normals( i , k ) = data.normals[i][k];
			for( size_t t=0 ; t<data.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) triangles( t , k ) = data.triangles[t][k];
			tanfield::WritePly( input.mesh , vertices , triangles , normals , zero );
			std::ofstream constraints( input.constraints );
			for( size_t i=0 ; i<data.size() ; i+=100 ) constraints << i << " " << std::sin( 0.01*i ) << " " << std::cos( 0.02*i ) << " 0.5\n";
			return input;
		}();
		return patch;
	}

	/// Removes the patch's files when the tests are done.
	struct PatchFiles : ::testing::Environment
	{
		void TearDown( void ) override { std::remove( SeparatedPatch().mesh.c_str() ) , std::remove( SeparatedPatch().constraints.c_str() ); }
	};
	::testing::Environment *const Files = ::testing::AddGlobalTestEnvironment( new PatchFiles );

	/// The command line's text output, as doubles (its numbers read back to the same bits).
	tanfield::VectorArray CommandLineField( const Input &input )
	{
		const std::string out = "/tmp/tanfield_library_bits_" + std::to_string( getpid() ) + "_field.txt";
		const RunResult run = RunTanfield( { "--in" , input.mesh , input.constraints , "--out" , out } );
		EXPECT_EQ( run.status , 0 ) << run.err;
		std::vector< double > values;
		std::ifstream stream( out );
		for( std::string word ; stream >> word ; ) values.push_back( std::strtod( word.c_str() , nullptr ) );
		std::remove( out.c_str() );
		tanfield::VectorArray field( values.size()/3 , 3 );
		for( size_t i=0 ; i<values.size() ; i++ ) field( i/3 , i%3 ) = values[i];
		return field;
	}

	tanfield::VectorArray LibraryField( const Input &input )
	{
		const tanfield::Mesh mesh = tanfield::ReadPly( input.mesh );
		const tanfield::Constraints constraints = tanfield::ReadConstraints( input.constraints );
		return tanfield::Solve( mesh , constraints.indices , constraints.vectors );
	}

	void ExpectCommandLineBits( const Input &input )
	{
		const tanfield::VectorArray expected = CommandLineField( input ) , field = LibraryField( input );
		ASSERT_EQ( field.rows() , expected.rows() ) << input.mesh;
		size_t differing = 0;
		for( Eigen::Index i=0 ; i<field.rows() ; i++ ) if( std::memcmp( &field( i , 0 ) , &expected( i , 0 ) , 3*sizeof( double ) ) ) differing++;
		EXPECT_EQ( differing , 0u ) << "of " << field.rows() << " vectors differ from the command line's, " << input.mesh;
	}
}

// The patch is large enough for the separators of the parallel ordering; the bunny is ordered by one METIS call.
TEST( LibraryBits , PatchTakesTheParallelOrdering )
{
	const tanfield::Mesh mesh = tanfield::ReadPly( SeparatedPatch().mesh );
	const size_t free = static_cast< size_t >( mesh.vertices.rows() ) - tanfield::ReadConstraints( SeparatedPatch().constraints ).indices.size();
	EXPECT_GE( Tolvane::ParallelOrderingOptions().separatorLevels( free ) , 1u ) << free << " free vertices";
}

// The library in the host's default environment (this program sets nothing) gives the command line's bits: the
// factorisation depends on no BLAS setting of the host.
TEST( LibraryBits , CommandLineBitsInTheDefaultEnvironment )
{
	for( const Input *input : { &Bunny() , &SeparatedPatch() } ) ExpectCommandLineBits( *input );
}
