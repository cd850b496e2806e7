#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "util/Constraints.h"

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
		parsed.constraints = ReadConstraints( path );
		parsed.err = testing::internal::GetCapturedStderr();
		std::remove( path.c_str() );
		return parsed;
	}

	typedef Point< double , 3 > P3;
}

TEST( ReadConstraints , LayoutsReadTheSameRecords )
{
	const std::string layouts[] = {
		"0 1 0 0\n5 0.5 -2 1e-3\n" ,
		"0 1 0 0 5 0.5 -2 1e-3" ,
		"0\n1\n0\n0\n5\n0.5\n-2\n1e-3\n" ,
		"  0\t1 0 0\r\n5 0.5 -2 1e-3\r\n\n\n" ,
	};
	for( const std::string &text : layouts )
	{
		Parsed p = ParseText( text );
		ASSERT_EQ( p.constraints.size() , 2u ) << text;
		EXPECT_EQ( p.constraints[0].first , 0u );
		EXPECT_EQ( p.constraints[0].second , P3( 1 , 0 , 0 ) );
		EXPECT_EQ( p.constraints[1].first , 5u );
		EXPECT_EQ( p.constraints[1].second , P3( 0.5 , -2 , 1e-3 ) );
		EXPECT_EQ( p.err , "" ) << text;
	}
}

TEST( ReadConstraints , DuplicatesKeptInFileOrder )
{
	Parsed p = ParseText( "3 1 0 0\n3 0 1 0\n" );
	ASSERT_EQ( p.constraints.size() , 2u );
	EXPECT_EQ( p.constraints[0].second , P3( 1 , 0 , 0 ) );
	EXPECT_EQ( p.constraints[1].second , P3( 0 , 1 , 0 ) );
}

TEST( ReadConstraints , StopsAtUnreadableInputWithWarning )
{
	struct Case { std::string text ; size_t records; };
	const Case cases[] = {
		{ "index x y z\n0 1 0 0\n" , 0 } ,
		{ "0 1 0 0\n1 0 1 0\nend\n" , 2 } ,
		{ "0 1 0 0\n1 0 1\n" , 1 } ,
		{ "0 1 0 0\n1 0 x 0\n2 1 1 1\n" , 1 } ,
	};
	for( const Case &c : cases )
	{
		Parsed p = ParseText( c.text );
		EXPECT_EQ( p.constraints.size() , c.records ) << c.text;
		EXPECT_NE( p.err.find( "[WARNING]" ) , std::string::npos ) << c.text;
		EXPECT_NE( p.err.find( "Read " + std::to_string( c.records ) + " constraint records" ) , std::string::npos ) << p.err;
	}
}

TEST( ReadConstraints , NumericEdgeCases )
{
	// A negative index wraps; the bound check of the run rejects it.
	Parsed negative = ParseText( "-1 1 0 0\n" );
	ASSERT_EQ( negative.constraints.size() , 1u );
	EXPECT_EQ( negative.constraints[0].first , UINT64_MAX );

	// A fraction ends the index; its fractional part becomes x and the record shifts.
	Parsed fraction = ParseText( "3.5 1 0 0\n" );
	ASSERT_EQ( fraction.constraints.size() , 1u );
	EXPECT_EQ( fraction.constraints[0].first , 3u );
	EXPECT_EQ( fraction.constraints[0].second , P3( 0.5 , 1 , 0 ) );
	EXPECT_NE( fraction.err.find( "Read 1 constraint records" ) , std::string::npos );

	// Numbers read back exactly.
	Parsed exact = ParseText( "7 0.1 0.30000000000000004 -1.7976931348623157e308" );
	ASSERT_EQ( exact.constraints.size() , 1u );
	EXPECT_EQ( exact.constraints[0].second , P3( 0.1 , 0.30000000000000004 , -1.7976931348623157e308 ) );
}

TEST( ReadConstraints , EmptyOrMissingFileGivesNothing )
{
	Parsed empty = ParseText( "\n \n" );
	EXPECT_TRUE( empty.constraints.empty() );
	EXPECT_EQ( empty.err , "" );

	testing::internal::CaptureStderr();
	std::vector< Constraint > missing = ReadConstraints( "/nonexistent/constraints.txt" );
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_TRUE( missing.empty() );
	EXPECT_NE( err.find( "Failed to open file for reading: /nonexistent/constraints.txt" ) , std::string::npos );
}
