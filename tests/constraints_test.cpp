#include <gtest/gtest.h>

#include "expect_error.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "io/Constraints.h"

using namespace Tolvane;

namespace
{
	struct Parsed
	{
		std::vector< Constraint > constraints;
		std::string err;
	};

	Parsed ParseText( const std::string &text )
	{
		// ctest runs every test in its own process at the same time: one file per test and process.
		std::string path = testing::TempDir() + "constraints_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + ".txt";
		{
			std::ofstream file( path , std::ios::binary );
			file << text;
		}
		Parsed parsed;
		testing::internal::CaptureStderr();
		try{ parsed.constraints = ReadConstraints( path ); }
		catch( ... ){ testing::internal::GetCapturedStderr() ; std::remove( path.c_str() ) ; throw; }
		parsed.err = testing::internal::GetCapturedStderr();
		std::remove( path.c_str() );
		return parsed;
	}

	typedef std::array< double , 3 > P3;
	P3 Vec( double x , double y , double z ){ return P3{ x , y , z }; }
}

TEST( ReadConstraints , LayoutsReadTheSameRecords )
{
	const std::string layouts[] = {
		"0 1 0 0\n5 0.5 -2 1e-3\n" ,
		"0 1 0 0 5 0.5 -2 1e-3" ,
		"0 1 0 0    5 0.5 -2 1e-3\n\n" ,
		"  0\t1 0 0\r\n5 0.5 -2 1e-3\r\n\n\n" ,
		"\xEF\xBB\xBF" "0 1 0 0\r\n5 0.5 -2 1e-3\r\n" ,
		"# byte-order mark, then a comment\n0 1 0 0\n# between\n5 0.5 -2 1e-3" ,
	};
	for( const std::string &text : layouts )
	{
		Parsed p = ParseText( text );
		ASSERT_EQ( p.constraints.size() , 2u ) << text;
		EXPECT_EQ( p.constraints[0].first , 0u );
		EXPECT_EQ( p.constraints[0].second , Vec( 1 , 0 , 0 ) );
		EXPECT_EQ( p.constraints[1].first , 5u );
		EXPECT_EQ( p.constraints[1].second , Vec( 0.5 , -2 , 1e-3 ) );
		EXPECT_EQ( p.err , "" ) << text;
	}
}

TEST( ReadConstraints , DuplicatesKeptInFileOrder )
{
	Parsed p = ParseText( "3 1 0 0\n3 0 1 0\n" );
	ASSERT_EQ( p.constraints.size() , 2u );
	EXPECT_EQ( p.constraints[0].second , Vec( 1 , 0 , 0 ) );
	EXPECT_EQ( p.constraints[1].second , Vec( 0 , 1 , 0 ) );
}

// A record that is not an index and three finite numbers ends the reading with an error naming the file, the line and
// the word; nothing after it is dropped silently.
TEST( ReadConstraints , MalformedRecordIsAnErrorNamingTheLineAndWord )
{
	struct Case { std::string text ; std::string message; };
	const Case cases[] = {
		{ "index x y z\n0 1 0 0\n" , ", line 1: \"index\" is not a vertex index (a record is a vertex index and three numbers, on one line; a line may hold several records; lines starting with # are comments)" } ,
		{ "0 1 0 0\n1 0 1 0\nend\n" , ", line 3: \"end\" is not a vertex index" } ,
		{ "0 1 0 0\n1 0 1\n" , ", line 2: the line holds 3 numbers (\"1 0 1\"), which do not make whole records: constraint 1 has 3 of its 4 numbers there (a record is a vertex index and three numbers, on one line; a line may hold several records; lines starting with # are comments)" } ,
		{ "0 1 0 0\n1 0 x 0\n2 1 1 1\n" , ", line 2: \"x\" is not a number (a record" } ,
		{ "0 1 0 0\n1 nan 0 0\n" , ", line 2: constraint 1 has a component that is not finite: nan" } ,
		{ "0 1 0 0\n\n1 0 -inf 0\n" , ", line 3: constraint 1 has a component that is not finite: -inf" } ,
		{ "0 1e999 0 0\n" , ", line 1: constraint 0 has a component that is not finite: 1e999" } ,
		{ "0 1 0 0 # a comment after a record\n" , ", line 1: \"#\" is not a vertex index" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.text );
		try
		{
			ParseText( c.text );
			ADD_FAILURE() << "no error";
		}
		catch( const InvalidInputError &e )
		{
			EXPECT_NE( e.reason().find( "constraints_MalformedRecordIsAnErrorNamingTheLineAndWord_" ) , std::string::npos ) << e.reason();
			EXPECT_NE( e.reason().find( c.message ) , std::string::npos ) << e.reason();
		}
	}
}

TEST( ReadConstraints , LinesStartingWithHashAreComments )
{
	Parsed p = ParseText( "# index x y z\n0 1 0 0\n   #\tindented comment 9 9 9 9\n\n5 0.5 -2 1e-3\n#last" );
	ASSERT_EQ( p.constraints.size() , 2u );
	EXPECT_EQ( p.constraints[0].first , 0u );
	EXPECT_EQ( p.constraints[1].first , 5u );
	EXPECT_EQ( p.constraints[1].second , Vec( 0.5 , -2 , 1e-3 ) );
	EXPECT_EQ( p.err , "" );
	// Lines are still counted through comments.
	EXPECT_ERROR( ParseText( "# one\n# two\n0 1 0 0\nx\n" ) , ", line 4: \"x\" is not a vertex index" );
	// A comment inside a record does not join its pieces: the line before it ends the record.
	EXPECT_ERROR( ParseText( "0 1 0 0\n5 0.5\n# inside a record\n-2 1e-3\n" ) , ", line 2: the line holds 2 numbers \\(\"5 0.5\"\\), which do not make whole records: constraint 1 has 2 of its 4 numbers there" );
}

// Records follow lines: a line of numbers that do not make whole records is an error naming that line and what it
// holds, wherever the missing numbers would have come from (the next line, a later one, or the end of the file).
TEST( ReadConstraints , LineThatDoesNotHoldWholeRecordsIsAnError )
{
	struct Case { std::string text ; std::string message; };
	const Case cases[] = {
		// The report's example: 3 numbers, then 5; read across lines, vertex 746 would get ( 0 , 1 , 896 ).
		{ "746 0 1\n896 0 1 0 0\n" , ", line 1: the line holds 3 numbers (\"746 0 1\"), which do not make whole records: constraint 0 has 3 of its 4 numbers there" } ,
		{ "0\n1\n0\n0\n" , ", line 1: the line holds 1 number (\"0\"), which do not make whole records: constraint 0 has 1 of its 4 numbers there" } ,
		// Several records on a line stay valid; the incomplete one after them is named.
		{ "0 1 0 0 5 1 0\n2 0 0 1\n" , ", line 1: the line holds 7 numbers (\"0 1 0 0 5 1 0\"), which do not make whole records: constraint 1 has 3 of its 4 numbers there" } ,
		{ "0 1 0 0\n\n\n7 0 1   \n" , ", line 4: the line holds 3 numbers (\"7 0 1\"), which do not make whole records: constraint 1 has 3 of its 4 numbers there" } ,
		{ "0 1 0 0\r\n7 0 1\r\n2 0 0 1\r\n" , ", line 2: the line holds 3 numbers" } ,
		// The last line, without an end of line.
		{ "0 1 0 0\n7 0" , ", line 2: the line holds 2 numbers (\"7 0\"), which do not make whole records: constraint 1 has 2 of its 4 numbers there" } ,
		// A long line is shown shortened.
		{ "0 1 0 0 1 1 0 0 2 1 0 0 3 1 0 0 4 1 0 0 5 1 0 0 6 1 0 0 7 1 0 0 8 1 0 0 9 1 0\n" , ", line 1: the line holds 39 numbers (\"0 1 0 0 1 1 0 0 2 1 0 0 3 1 0 0 4 1 0 0 5 1 0 0 6 1 0 0 7 1 0 0 ...\"), which do not make whole records: constraint 9 has 3 of its 4 numbers there" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.text );
		try
		{
			ParseText( c.text );
			ADD_FAILURE() << "no error";
		}
		catch( const InvalidInputError &e ){ EXPECT_NE( e.reason().find( c.message ) , std::string::npos ) << e.reason(); }
	}
}

TEST( ReadConstraints , NumericEdgeCases )
{
	// A negative index is an error showing it as written, never a wrapped 2^64-1.
	EXPECT_ERROR( ParseText( "0 1 0 0\n1 0 1 0\n2 0 0 1\n3 1 1 1\n-1 1 0 0\n" ) , "Constraint 4 has a negative vertex index: -1 \\(" );
	EXPECT_THROW( ParseText( "-1 1 0 0\n" ) , IndexOutOfRangeError );
	EXPECT_THROW( ParseText( "18446744073709551616 1 0 0\n" ) , IndexOutOfRangeError );

	// Nothing is split out of a word: a fraction or trailing letters are an error at that word, named with its line.
	const struct { const char *text ; const char *message; } stops[] =
	{
		{ "1.5 2 3 4\n" , ", line 1: \"1.5\" is not a vertex index" } ,
		{ "0 1 0 0\n3.5 1 0 0\n" , ", line 2: \"3.5\" is not a vertex index" } ,
		{ "0 1 0 0\n\n2 1 0x 0\n" , ", line 3: \"0x\" is not a number" } ,
		{ "0 1 0 0\n2abc 1 0 0\n" , ", line 2: \"2abc\" is not a vertex index" } ,
		{ "0 1 0 0\n+2 1 0 0\n" , ", line 2: \"\\+2\" is not a vertex index" } ,
		{ "0 1 0\n" , ", line 1: the line holds 3 numbers \\(\"0 1 0\"\\), which do not make whole records: constraint 0 has 3 of its 4 numbers there" } ,
	};
	for( const auto &c : stops )
	{
		SCOPED_TRACE( c.text );
		EXPECT_THROW( ParseText( c.text ) , InvalidInputError );
		EXPECT_ERROR( ParseText( c.text ) , c.message );
	}

	// Numbers read back exactly; components take all that strtod reads in full.
	Parsed exact = ParseText( "7 0.1 0.30000000000000004 -1.7976931348623157e308\n8 0x1p-2 +2 1e-400" );
	ASSERT_EQ( exact.constraints.size() , 2u );
	EXPECT_EQ( exact.constraints[0].second , Vec( 0.1 , 0.30000000000000004 , -1.7976931348623157e308 ) );
	EXPECT_EQ( exact.constraints[1].second , Vec( 0.25 , 2 , 0 ) );
	EXPECT_EQ( exact.err , "" );

	// The stream entry reads the same.
	std::istringstream stream( "5 1 2 3\n" );
	const std::vector< Constraint > fromStream = ReadConstraints( stream , "memory" );
	ASSERT_EQ( fromStream.size() , 1u );
	EXPECT_EQ( fromStream[0].first , 5u );
}

TEST( ReadConstraints , EmptyFileGivesNothingAndAFileThatCannotBeReadIsAnError )
{
	Parsed empty = ParseText( "\n \n# only a comment\n" );
	EXPECT_TRUE( empty.constraints.empty() );
	EXPECT_EQ( empty.err , "" );

	EXPECT_THROW( ReadConstraints( "/nonexistent/constraints.txt" ) , IOFailure );
	EXPECT_ERROR( ReadConstraints( "/nonexistent/constraints.txt" ) , "Failed to open file for reading: /nonexistent/constraints.txt \\(No such file or directory\\)\n$" );
	// A folder opens as a stream but is no file of records.
	EXPECT_THROW( ReadConstraints( testing::TempDir() ) , IOFailure );
	EXPECT_ERROR( ReadConstraints( testing::TempDir() ) , "\\(Is a directory\\)\n$" );
}
