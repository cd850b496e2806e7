/*
 * Runs the tanfield binary with argument lists that stop before any field is computed, and
 * compares its exit status, standard output and standard error with expected text. The expected
 * usage text is built in one place from the values that vary, so a change to the printed usage
 * needs one matching change here. The usage goes to standard output even when the run is an error;
 * the error message goes to standard error and the status becomes 1.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "run_binary.h"

using TestSupport::RunTanfield;

namespace
{
	// Takes the values as the text the tool is expected to print, not as numbers. The solver and
	// its tolerance are fixed in the text, since no test here changes them.
	std::string Usage( const std::string &qSamples , const std::string &energy , const std::string &loopIters , const std::string &symmetry="1" )
	{
		return "Usage tanfield:\n"
			"\t --in <input mesh, input constraints>\n"
			"\t[--out <output mesh>]\n"
			"\t[--qSamples <quadrature samples in {1,3,6,12,24,32}>=" + qSamples + "]\n"
			"\t[--energy <energy type, a number or a name in any case>=" + energy + "]\n"
			"\t\t0] Connection\n"
			"\t\t1] Hodge\n"
			"\t\t2] Killing\n"
			"\t[--loopIters <loop normal iterations>=" + loopIters + "]\n"
			"\t[--verbose]\n"
			// The solver options come after the original lines, the same in every build.
			"\t[--solver <cholmod|petsc>=cholmod]\n"
			"\t[--tolerance <relative residual of the petsc solve>=1e-10]\n"
			"\t[--petsc <PETSc options, to the end of the command line>]\n"
			"\t[--soft <weight of every constraint, soft; hard without it>]\n"
			"\t[--align-boundary]\n"
			"\t\tthe boundary's tangents as constraints (a vertex of the constraint file keeps the file's); the constraint file may be omitted\n"
			"\t[--align-creases <degrees from 0 to 180>]\n"
			"\t\tthe tangents of the edges whose triangles' normals differ by more than this, as constraints, like --align-boundary\n"
			"\t[--align-curvature <weight>]\n"
			"\t\tsoft constraints along the principal curvature directions, weight times the anisotropy, for --symmetry 2 or 4\n"
			"\t[--smoothest (no constraints: --in <input mesh>)]\n"
			"\t[--symmetry <directions per vertex, a turn of 2 pi / N apart: 1 (vector), 2 (line), 3, 4 (cross) or 6>=" + symmetry + "]\n"
			"\t[--unit (unit directions in the output, zero where the field is zero; always so for --symmetry above 1)]\n"
			"\t[--help | -h (this text and what tanfield does)]\n";
	}
}

TEST( Usage , NoArgumentsPrintsDefaults )
{
	auto r = RunTanfield( {} );
	EXPECT_EQ( r.status , 0 );
	EXPECT_EQ( r.out , Usage( "3" , "0" , "10" ) );
	EXPECT_EQ( r.err , "" );
}

// With no --in the tool prints the usage and succeeds, each default replaced by the value just
// parsed. "-4" shows that a value may begin with a single dash and is echoed as given.
TEST( Usage , ShowsCurrentValues )
{
	auto r = RunTanfield( { "--qSamples" , "6" , "--energy" , "2" , "--loopIters" , "-4" } );
	EXPECT_EQ( r.status , 0 );
	EXPECT_EQ( r.out , Usage( "6" , "2" , "-4" ) );
	// The other values are back at 3, 0 and 10: nothing carries over from the run before.
	r = RunTanfield( { "--symmetry" , "4" } );
	EXPECT_EQ( r.status , 0 );
	EXPECT_EQ( r.out , Usage( "3" , "0" , "10" , "4" ) );
}

TEST( Usage , SingleInputValueIsAnErrorFollowedByTheUsage )
{
	auto r = RunTanfield( { "--in" , "mesh.ply" } );
	EXPECT_EQ( r.status , 1 );
	EXPECT_EQ( r.out , Usage( "3" , "0" , "10" ) );
	// Searched for rather than compared whole, so other text on standard error does not fail the
	// test.
	EXPECT_NE( r.err.find( "--in needs two names, the mesh and the constraint file; got only mesh.ply\n" ) , std::string::npos ) << r.err;
}

TEST( Usage , HelpPrintsTheUsageAndWhatTheToolDoes )
{
	for( const char *help : { "--help" , "-h" } )
	{
		SCOPED_TRACE( help );
		// Wherever it stands, and whatever else the line holds, help is all that is done.
		auto r = RunTanfield( { "--in" , "mesh.ply" , "c.txt" , help , "--bogus" } );
		EXPECT_EQ( r.status , 0 );
		EXPECT_EQ( r.err , "" );
		// rfind from position 0 is a prefix test. It must be fatal: the substr below would throw
		// on output shorter than the usage. The added newline is the blank line between the usage
		// and the paragraph.
		ASSERT_EQ( r.out.rfind( Usage( "3" , "0" , "10" ) + "\n" , 0 ) , 0u ) << r.out;
		const std::string paragraph = r.out.substr( Usage( "3" , "0" , "10" ).size() + 1 );
		EXPECT_EQ( paragraph.rfind( "tanfield computes a smooth tangent vector field on a triangle mesh." , 0 ) , 0u ) << paragraph;
		EXPECT_NE( paragraph.find( "connection, hodge or killing" ) , std::string::npos );
		// The constraint file's indices count from 0; its records lie on lines.
		// (Read across its line breaks: what it says, not where it wraps.)
		std::string flowing = paragraph;
		// A phrase broken across two lines is found only once its line break has become a space.
		std::replace( flowing.begin() , flowing.end() , '\n' , ' ' );
		EXPECT_NE( flowing.find( "(a 0-based vertex index and a vector; a line holds whole records, one or more;" ) , std::string::npos ) << paragraph;
		EXPECT_NE( flowing.find( "--symmetry <N> gives N directions per vertex" ) , std::string::npos ) << paragraph;
		EXPECT_NE( flowing.find( "--align-curvature <w> draws a line or cross field toward the principal curvature directions" ) , std::string::npos ) << paragraph;
		// The description is a single paragraph, with no blank line inside it.
		EXPECT_EQ( paragraph.find( "\n\n" ) , std::string::npos );
	}
}

// An option that merely starts with "--help" is not taken for help: names are matched whole.
TEST( Usage , InvalidOptionWithoutInputIsAnError )
{
	auto r = RunTanfield( { "--help-me" } );
	EXPECT_EQ( r.status , 1 );
	EXPECT_EQ( r.out , Usage( "3" , "0" , "10" ) );
	EXPECT_NE( r.err.find( "Invalid option: --help-me\n" ) , std::string::npos ) << r.err;
}
