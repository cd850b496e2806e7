/*
 * Checks how CmdLineParse turns argument words into option values, and what it prints, throws and
 * returns for words it cannot use. Most tests build a fresh Options, run it through Parse, which
 * hands back the text written to stderr, and compare both the option fields and that text.
 * Expected warnings are assembled by Warning, Stray and Invalid, which look up the reporting line
 * in the parser's source as the test runs, so edits that move that line do not break them. Tests
 * that need the parser's return value, or other option kinds, call CmdLineParse directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "util/CmdLineNames.h"
#include "util/CmdLineParser.h"

#include "expect_error.h"

#include <cmath>

using namespace Tolvane;

namespace
{
	// The tool's own option set, fresh for each case.
	struct Options
	{
		// Needs two values after its name; with fewer it stays unset, and it takes the next two
		// words whatever they look like.
		CmdLineParameterArray< std::string , 2 > in{ "in" };
		CmdLineParameter< std::string > out{ "out" };
		CmdLineReadable verbose{ "verbose" };
		// The default 3 is what tests compare against to show that an option was left untouched.
		CmdLineParameter< unsigned int > qSamples{ "qSamples" , 3 };
		CmdLineParameter< unsigned int > energy{ "energy" , 0 };
		CmdLineParameter< int > loopIters{ "loopIters" , 10 };
		// The pointers refer to this object's own members, so the list is usable only while the
		// object lives. The order matters: OptionList repeats it.
		std::vector< CmdLineReadable * > list() { return { &in , &out , &verbose , &qSamples , &energy , &loopIters }; }
	};

	// Takes the words by value because the parser wants writable char pointers: argv points into
	// these copies, which last until the call returns.
	std::string Parse( Options &options , std::vector< std::string > args )
	{
		std::vector< char * > argv;
		for( std::string &a : args ) argv.push_back( &a[0] );
		testing::internal::CaptureStderr();
		// An error thrown by the parser must still end the capture, since googletest allows only
		// one stderr capture at a time; the exception then goes on to the caller's check.
		try{ CmdLineParse( (int)argv.size() , argv.data() , options.list() ); }
		catch( ... ){ testing::internal::GetCapturedStderr() ; throw; }
		return testing::internal::GetCapturedStderr();
	}

	// Reports name the source relative to the source tree, whatever folder it was built in.
	const std::string ParserSource = "util/CmdLineParser.cpp";

	// Line of the reporting call in the parser's source: the line that holds the message text.
	int LineOf( const std::string &text )
	{
		std::ifstream source( TANFIELD_SOURCE_DIR "/" + ParserSource );
		std::string line;
		// The opening quote is part of the search, so the text has to be the start of a string
		// literal in the parser. The first match wins; with no match, or no readable source, the
		// result is -1 and the expected text cannot match a real report.
		for( int n=1 ; std::getline( source , line ) ; n++ ) if( line.find( "\"" + text )!=std::string::npos ) return n;
		return -1;
	}

	std::string Warning( const std::string &messageText , const std::string &token )
	{
		// The continuation lines are indented by ten spaces, the width of "[WARNING] ".
		return "[WARNING] " + ParserSource + " (Line " + std::to_string( LineOf( messageText ) ) + ")\n"
			+ "          Tolvane::CmdLineParse\n          " + messageText + token + "\n";
	}
	std::string Stray( const std::string &token ){ return Warning( "Parameter name should be of the form --<name>: " , token ); }
	std::string Invalid( const std::string &token ){ return Warning( "Invalid option: " , token ); }
	// Follows an invalid-option warning, once per such word, and must be kept in step with
	// Options::list().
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

// A numeric value is a whole number of its kind or an error naming the option and the word, never the number a
// prefix of it spells (before, "12abc" was 12 and "abc" 0).
TEST( CmdLineParse , NumericValuesAreReadInFullOrRefused )
{
	struct Case { std::string text ; bool unsignedOk ; unsigned int unsignedValue ; bool signedOk ; int signedValue; };
	// Each text is tried on an unsigned and on a signed option. 4294967295 is 2^32-1, so it fits
	// only the unsigned one, and one more fits neither. A sign, even "+", is refused for unsigned.
	// The lowest int is written as -2147483647-1 because 2147483648 is not an int literal.
	const Case cases[] = {
		{ "12" , true , 12u , true , 12 } ,
		{ "007" , true , 7u , true , 7 } ,
		{ "4294967295" , true , 4294967295u , false , 0 } ,
		{ "2147483647" , true , 2147483647u , true , 2147483647 } ,
		{ "-2147483648" , false , 0 , true , -2147483647-1 } ,
		{ "-5" , false , 0 , true , -5 } ,
		{ "+3" , false , 0 , true , 3 } ,
		{ "4294967296" , false , 0 , false , 0 } ,
		{ "12abc" , false , 0 , false , 0 } ,
		{ "abc" , false , 0 , false , 0 } ,
		{ "" , false , 0 , false , 0 } ,
		{ " 7" , false , 0 , false , 0 } ,
		{ "1.5" , false , 0 , false , 0 } ,
		{ "-" , false , 0 , false , 0 } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( "\"" + c.text + "\"" );
		// The expected error is a pattern, as its closing "$" shows, so the plus sign has to be
		// escaped to stand for itself.
		const std::string shown = c.text=="+3" ? "\\+3" : c.text;
		Options u;
		if( c.unsignedOk )
		{
			Parse( u , { "--qSamples" , c.text } );
			EXPECT_EQ( u.qSamples.value , c.unsignedValue );
		}
		else EXPECT_ERROR( Parse( u , { "--qSamples" , c.text } ) , "        Tolvane::CmdLineParse\n        --qSamples takes a whole number >= 0: \"" + shown + "\"\n$" );
		Options i;
		if( c.signedOk )
		{
			Parse( i , { "--loopIters" , c.text } );
			EXPECT_EQ( i.loopIters.value , c.signedValue );
		}
		else EXPECT_ERROR( Parse( i , { "--loopIters" , c.text } ) , "--loopIters takes a whole number: \"" + shown + "\"\n$" );
	}
}

TEST( CmdLineParse , RealValuesAreWhatStrtodReadsInFullButNotNaN )
{
	struct Case { std::string text ; bool ok ; double value; };
	// Overflow is not an error here: 1e999 reads as infinity, just as "inf" does. Hexadecimal
	// floats count too: 0x1p-2 is 1 * 2^-2 = 0.25.
	const Case cases[] = {
		{ "1e-10" , true , 1e-10 } ,
		{ "2.5" , true , 2.5 } ,
		{ "-3" , true , -3 } ,
		{ "inf" , true , HUGE_VAL } ,
		{ "Infinity" , true , HUGE_VAL } ,
		{ "0x1p-2" , true , 0.25 } ,
		{ "1e999" , true , HUGE_VAL } ,
		{ "nan" , false , 0 } ,
		{ "NaN" , false , 0 } ,
		{ "abc" , false , 0 } ,
		{ "1e-3x" , false , 0 } ,
		{ "" , false , 0 } ,
		{ "1,5" , false , 0 } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( "\"" + c.text + "\"" );
		// The default 7 appears in no case, so finding it after a refusal shows that the value was
		// not written.
		CmdLineParameter< double > soft( "soft" , 7 );
		std::string name = "--soft" , value = c.text;
		char *argv[] = { &name[0] , &value[0] };
		if( c.ok )
		{
			EXPECT_EQ( CmdLineParse( 2 , argv , { &soft } ) , 0 );
			EXPECT_TRUE( soft.set );
			EXPECT_EQ( soft.value , c.value );
		}
		else
		{
			EXPECT_ERROR( CmdLineParse( 2 , argv , { &soft } ) , "--soft takes a number: \"" + c.text + "\"\n$" );
			EXPECT_FALSE( soft.set );
			EXPECT_EQ( soft.value , 7 );
		}
	}
}

// "--name=value" reads as "--name value", for every kind of option; a flag given a value is warned about.
TEST( CmdLineParse , NameEqualsValueIsTheSpaceForm )
{
	Options o;
	// Only the first "=" splits the word, so --out gets "f=1.ply". For --in the part after "=" is
	// the first of its two values and the next word is the second.
	EXPECT_EQ( Parse( o , { "--in=m.ply" , "c.txt" , "--out=f=1.ply" , "--qSamples=6" , "--energy=2" , "--loopIters=-4" } ) , "" );
	EXPECT_EQ( o.in.values[0] , "m.ply" );
	EXPECT_EQ( o.in.values[1] , "c.txt" );
	EXPECT_EQ( o.out.value , "f=1.ply" );
	EXPECT_EQ( o.qSamples.value , 6u );
	EXPECT_EQ( o.energy.value , 2u );
	EXPECT_EQ( o.loopIters.value , -4 );

	Options flag;
	// The unwanted "yes" is reported with its flag, not as a stray word, and parsing goes on with
	// --qSamples.
	EXPECT_EQ( Parse( flag , { "--verbose=yes" , "--qSamples" , "12" } ) , "[WARNING] " + ParserSource + " (Line " + std::to_string( LineOf( " takes no value: " ) ) + ")\n          Tolvane::CmdLineParse\n          --verbose takes no value: --verbose=yes\n" );
	EXPECT_EQ( flag.qSamples.value , 12u );

	Options bad;
	EXPECT_ERROR( Parse( bad , { "--qSamples=x" } ) , "--qSamples takes a whole number >= 0: \"x\"\n$" );
	// An unknown name before '=' is an unknown option, with its hint.
	Options unknown;
	// The hint is found from the name before "=", while the warning shows the whole word.
	EXPECT_EQ( Parse( unknown , { "--outt=f.ply" } ) , Invalid( "--outt=f.ply (did you mean --out?)" ) + OptionList );
	EXPECT_FALSE( unknown.out.set );
}
TEST( CmdLineParse , StrayTokenIsWarnedAbout )
{
	Options o;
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
	// A bare "--" is an option with an empty name, not an end-of-options marker.
	EXPECT_EQ( Parse( bare , { "--" } ) , Invalid( "--" ) + OptionList );
}

TEST( CmdLineParse , NamesMatchExactly )
{
	Options o;
	// "verb" is three letters short of "verbose", too far for a hint; the other two are one edit
	// away. None of them sets the flag.
	std::string err = Parse( o , { "--Verbose" , "--verb" , "--verbosee" } );
	EXPECT_FALSE( o.verbose.set );
	EXPECT_EQ( err , Invalid( "--Verbose (did you mean --verbose?)" ) + OptionList + Invalid( "--verb" ) + OptionList + Invalid( "--verbosee (did you mean --verbose?)" ) + OptionList );
}

// An unknown option within two edits of a known one (and fewer than its letters) names it; the nearest wins, the
// first in list order among equals.
TEST( CmdLineParse , UnknownOptionNearAKnownOneGetsAHint )
{
	struct Case { std::string token ; std::string hint; };
	// Swapping two letters counts as two edits: "ni" is two from "in", not fewer than its two
	// letters, so it gets no hint. "samples" reaches "qSamples" in two, adding q and changing s to
	// S, while "output" is three away from "out".
	const Case cases[] = {
		{ "--outt" , "out" } ,
		{ "--ot" , "out" } ,
		{ "--Out" , "out" } ,
		{ "--qsamples" , "qSamples" } ,
		{ "--qSample" , "qSamples" } ,
		{ "--energie" , "energy" } ,
		{ "--ni" , "" } ,
		{ "--loopIter" , "loopIters" } ,
		{ "--x" , "" } ,
		{ "--" , "" } ,
		{ "--verb" , "" } ,
		{ "--samples" , "qSamples" } ,
		{ "--tanfield" , "" } ,
		{ "--output" , "" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.token );
		Options o;
		EXPECT_EQ( Parse( o , { c.token } ) , Invalid( c.token + ( c.hint.empty() ? "" : " (did you mean --" + c.hint + "?)" ) ) + OptionList );
	}
}

TEST( CmdLineParse , MissingValueLeavesOptionUnsetWithoutWarning )
{
	Options o;
	EXPECT_EQ( Parse( o , { "--qSamples" } ) , "" );
	EXPECT_FALSE( o.qSamples.set );
	EXPECT_EQ( o.qSamples.value , 3u );

	Options single;
	// One word is too few for --in, so it consumes nothing, and "mesh.ply" is then read on its own
	// as a stray.
	std::string err = Parse( single , { "--in" , "mesh.ply" } );
	EXPECT_FALSE( single.in.set );
	EXPECT_EQ( err , Stray( "mesh.ply" ) );
}

TEST( CmdLineParse , OptionSwallowsFollowingOptionToken )
{
	Options o;
	// The fixed-size array takes "--out" as its second file name, which leaves "field.ply" with no
	// option to belong to.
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
	// The three counted words are "--x", "stray" and the bare "--"; "6" is consumed by --qSamples.
	std::vector< std::string > args = { "--x" , "stray" , "--verbose" , "--qSamples" , "6" , "--" };
	std::vector< char * > argv;
	for( std::string &a : args ) argv.push_back( &a[0] );
	// Parse returns the text and not the count, so the parser is called directly; the capture just
	// keeps the expected warnings out of the test output.
	testing::internal::CaptureStderr();
	const int problems = CmdLineParse( (int)argv.size() , argv.data() , o.list() );
	testing::internal::GetCapturedStderr();
	EXPECT_EQ( problems , 3 );
	EXPECT_TRUE( o.verbose.set );
}

// The names of --in: up to two, never a token that begins with "--", so an option after a short list stays an option.
TEST( CmdLineNames , TakesUpToItsCountAndNeverAnOption )
{
	struct Case { std::vector< std::string > args ; unsigned int count ; bool outSet ; int problems; };
	// In the last case "extra" exceeds the two names and becomes the one problem. Having fewer
	// names, or none, is no problem.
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
		// Set even when no name follows, so count, not set, tells whether there are names.
		EXPECT_TRUE( in.set );
		EXPECT_EQ( in.count , c.count );
		EXPECT_EQ( out.set , c.outSet );
		if( c.outSet ){ EXPECT_EQ( out.value , "f.ply" ); }
		// Entries of values are checked only below count.
		if( c.count ){ EXPECT_EQ( in.values[0] , "m.ply" ); }
		if( c.count>1 ){ EXPECT_EQ( in.values[1] , "c.txt" ); }
		EXPECT_EQ( problems , c.problems );
	}
}
