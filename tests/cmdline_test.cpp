/*
 * Runs the command line parser on token lists and checks the option values, the set flags, the
 * returned problem count and the exact text on stderr. Most cases build a new option set, parse
 * through a helper that captures stderr, and compare with expected warnings assembled from the
 * parser's message texts. The expected line numbers are looked up in the parser's source at run
 * time, so edits that move a message do not break the tests. The last test covers the option that
 * takes a variable number of names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "util/CmdLineNames.h"
#include "util/CmdLineParser.h"

using namespace Tolvane;

namespace
{
	// The tool's own option set, fresh for each case.
	struct Options
	{
		CmdLineParameterArray< std::string , 2 > in{ "in" };
		CmdLineParameter< std::string > out{ "out" };
		CmdLineReadable verbose{ "verbose" };
		CmdLineParameter< unsigned int > qSamples{ "qSamples" , 3 };
		CmdLineParameter< unsigned int > energy{ "energy" , 0 };
		CmdLineParameter< int > loopIters{ "loopIters" , 10 };
		// The pointers refer to this object's own members, so the list must not outlive it. Its
		// order is the order in which the parser prints the options after an invalid one, and
		// OptionList has to match it.
		std::vector< CmdLineReadable * > list() { return { &in , &out , &verbose , &qSamples , &energy , &loopIters }; }
	};

	// The tokens come by value because the parser takes char pointers, and argv points into these
	// copies for the length of the call. No program name is put in front: the first token is
	// already an argument.
	std::string Parse( Options &options , std::vector< std::string > args )
	{
		std::vector< char * > argv;
		for( std::string &a : args ) argv.push_back( &a[0] );
		testing::internal::CaptureStderr();
		CmdLineParse( (int)argv.size() , argv.data() , options.list() );
		return testing::internal::GetCapturedStderr();
	}

	// Reports name the source relative to the source tree, whatever folder it was built in.
	const std::string ParserSource = "util/CmdLineParser.cpp";

	// Line of the reporting call in the parser's source: the line that holds the message text.
	int LineOf( const std::string &text )
	{
		std::ifstream source( TANFIELD_SOURCE_DIR "/" + ParserSource );
		std::string line;
		// The leading quote restricts the match to text that opens a string literal, so the same
		// words in the middle of a comment are passed over. The first such line is returned.
		for( int n=1 ; std::getline( source , line ) ; n++ ) if( line.find( "\"" + text )!=std::string::npos ) return n;
		// A message that is no longer in the source gives "Line -1" in the expected text, so the
		// comparison fails visibly.
		return -1;
	}

	std::string Warning( const std::string &messageText , const std::string &token )
	{
		return "[WARNING] " + ParserSource + " (Line " + std::to_string( LineOf( messageText ) ) + ")\n"
			+ "          Tolvane::CmdLineParse\n          " + messageText + token + "\n";
	}
	std::string Stray( const std::string &token ){ return Warning( "Parameter name should be of the form --<name>: " , token ); }
	std::string Invalid( const std::string &token ){ return Warning( "Invalid option: " , token ); }
	const std::string OptionList = "\t--in\n\t--out\n\t--verbose\n\t--qSamples\n\t--energy\n\t--loopIters\n";
}

TEST( CmdLineParse , EmptyArgumentListChangesNothing )
{
	Options o;
	EXPECT_EQ( Parse( o , {} ) , "" );
	for( CmdLineReadable *p : o.list() ) EXPECT_FALSE( p->set ) << p->name;
	EXPECT_EQ( o.qSamples.value , 3u );
	EXPECT_EQ( o.loopIters.value , 10 );
}

TEST( CmdLineParse , ReadsEveryOptionKind )
{
	Options o;
	// The last value shows that a token with a single dash is accepted as a value: "-4" is read as
	// the number, not as an option.
	EXPECT_EQ( Parse( o , { "--in" , "m.ply" , "c.txt" , "--out" , "f.ply" , "--verbose" , "--qSamples" , "6" , "--energy" , "2" , "--loopIters" , "-4" } ) , "" );
	EXPECT_TRUE( o.in.set );
	EXPECT_EQ( o.in.values[0] , "m.ply" );
	EXPECT_EQ( o.in.values[1] , "c.txt" );
	EXPECT_EQ( o.out.value , "f.ply" );
	EXPECT_TRUE( o.verbose.set );
	EXPECT_EQ( o.qSamples.value , 6u );
	EXPECT_EQ( o.energy.value , 2u );
	EXPECT_EQ( o.loopIters.value , -4 );
}

TEST( CmdLineParse , NumericExtraction )
{
	// Both number types read the longest numeric prefix and give 0 if there is none. A negative
	// text wraps for the unsigned type: "-5" becomes 4294967296 - 5 = 4294967291.
	struct Case { std::string text ; unsigned int unsignedValue ; int signedValue; };
	const Case cases[] = {
		{ "12abc" , 12u , 12 } ,
		{ "abc" , 0u , 0 } ,
		{ "" , 0u , 0 } ,
		{ "-5" , 4294967291u , -5 } ,
		{ "-1" , 4294967295u , -1 } ,
		{ " 7" , 7u , 7 } ,
	};
	for( const Case &c : cases )
	{
		Options o;
		Parse( o , { "--energy" , c.text , "--loopIters" , c.text } );
		// The flag tells that a value token was present, not that it held a number: it is set for
		// "abc" and for the empty text too.
		EXPECT_TRUE( o.energy.set ) << c.text;
		EXPECT_EQ( o.energy.value , c.unsignedValue ) << c.text;
		EXPECT_EQ( o.loopIters.value , c.signedValue ) << c.text;
	}
}

TEST( CmdLineParse , StrayTokenIsWarnedAbout )
{
	Options o;
	// The flag option takes no value, so "3" is left over and is examined as a token of its own.
	std::string err = Parse( o , { "--verbose" , "3" } );
	EXPECT_TRUE( o.verbose.set );
	EXPECT_EQ( err , Stray( "3" ) );
}

TEST( CmdLineParse , InvalidOptionIsWarnedAboutThenOptionsListed )
{
	Options o;
	std::string err = Parse( o , { "--x" , "--qSamples" , "12" } );
	EXPECT_EQ( err , Invalid( "--x" ) + OptionList );
	// The token after an invalid option is not skipped.
	EXPECT_EQ( o.qSamples.value , 12u );

	Options bare;
	// Two dashes alone count as an option with an empty name, hence the invalid-option warning and
	// not the stray-token one.
	EXPECT_EQ( Parse( bare , { "--" } ) , Invalid( "--" ) + OptionList );
}

TEST( CmdLineParse , NamesMatchExactly )
{
	Options o;
	// Covers a difference in case, a prefix of a real name and a real name with a letter added.
	// The option list is printed again after each of the three.
	std::string err = Parse( o , { "--Verbose" , "--verb" , "--verbosee" } );
	EXPECT_FALSE( o.verbose.set );
	EXPECT_EQ( err , Invalid( "--Verbose" ) + OptionList + Invalid( "--verb" ) + OptionList + Invalid( "--verbosee" ) + OptionList );
}

TEST( CmdLineParse , MissingValueLeavesOptionUnsetWithoutWarning )
{
	Options o;
	EXPECT_EQ( Parse( o , { "--qSamples" } ) , "" );
	EXPECT_FALSE( o.qSamples.set );
	EXPECT_EQ( o.qSamples.value , 3u );

	Options single;
	// This option needs two values and finds one, so it takes neither. Parsing goes on at
	// "mesh.ply", which is then reported as stray.
	std::string err = Parse( single , { "--in" , "mesh.ply" } );
	EXPECT_FALSE( single.in.set );
	EXPECT_EQ( err , Stray( "mesh.ply" ) );
}

TEST( CmdLineParse , OptionSwallowsFollowingOptionToken )
{
	Options o;
	// The fixed-size option takes the next two tokens whatever they look like, so "--out" becomes
	// its second value and "field.ply" is left without an owner.
	std::string err = Parse( o , { "--in" , "mesh.ply" , "--out" , "field.ply" } );
	EXPECT_TRUE( o.in.set );
	EXPECT_EQ( o.in.values[0] , "mesh.ply" );
	EXPECT_EQ( o.in.values[1] , "--out" );
	EXPECT_FALSE( o.out.set );
	EXPECT_EQ( err , Stray( "field.ply" ) );
}

TEST( CmdLineParse , LaterOccurrenceWins )
{
	Options o;
	Parse( o , { "--energy" , "1" , "--energy" , "2" } );
	EXPECT_EQ( o.energy.value , 2u );
}

TEST( CmdLineParse , CountsTheTokensItWarnsAbout )
{
	Options o;
	std::vector< std::string > args = { "--x" , "stray" , "--verbose" , "--qSamples" , "6" , "--" };
	std::vector< char * > argv;
	for( std::string &a : args ) argv.push_back( &a[0] );
	testing::internal::CaptureStderr();
	const int problems = CmdLineParse( (int)argv.size() , argv.data() , o.list() );
	testing::internal::GetCapturedStderr();
	// The three are "--x", "stray" and "--". The "6" is not counted because --qSamples consumes
	// it.
	EXPECT_EQ( problems , 3 );
	EXPECT_TRUE( o.verbose.set );
}

// The names of --in: up to two, never a token that begins with "--", so an option after a short list stays an option.
TEST( CmdLineNames , TakesUpToItsCountAndNeverAnOption )
{
	struct Case { std::vector< std::string > args ; unsigned int count ; bool outSet ; int problems; };
	// The second row is the contrast with the fixed-size option: one name is taken, "--out" ends
	// the list and still gets its own value. In the last row the third name exceeds the limit of
	// two and is counted as a problem.
	const Case cases[] =
	{
		{ { "--in" , "m.ply" , "c.txt" } , 2 , false , 0 } ,
		{ { "--in" , "m.ply" , "--out" , "f.ply" } , 1 , true , 0 } ,
		{ { "--in" , "--out" , "f.ply" } , 0 , true , 0 } ,
		{ { "--in" } , 0 , false , 0 } ,
		{ { "--in" , "m.ply" , "c.txt" , "extra" } , 2 , false , 1 } ,
	};
	for( const Case &c : cases )
	{
		CmdLineNames< 2 > in( "in" );
		CmdLineParameter< std::string > out( "out" );
		std::vector< std::string > args = c.args;
		std::vector< char * > argv;
		for( std::string &a : args ) argv.push_back( &a[0] );
		testing::internal::CaptureStderr();
		const int problems = CmdLineParse( (int)argv.size() , argv.data() , { &in , &out } );
		testing::internal::GetCapturedStderr();
		SCOPED_TRACE( c.args.size() );
		// The option counts as set even with no names after it, so a caller has to look at count
		// to know how many values are filled.
		EXPECT_TRUE( in.set );
		EXPECT_EQ( in.count , c.count );
		EXPECT_EQ( out.set , c.outSet );
		if( c.outSet ) EXPECT_EQ( out.value , "f.ply" );
		if( c.count ) EXPECT_EQ( in.values[0] , "m.ply" );
		if( c.count>1 ) EXPECT_EQ( in.values[1] , "c.txt" );
		EXPECT_EQ( problems , c.problems );
	}
}
