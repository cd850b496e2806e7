/*
 * Pins the exact text of reports and the route each kind takes. BuildMessage lays out three lines:
 * tag with file and line, function, then the joined parts. Warn hands such a text to the calling
 * thread's sink, while ThrowException and ErrorOut carry it in the exception they throw. The
 * expected strings are compared whole, so a changed space or line break fails here.
 */
#include <gtest/gtest.h>

#include "expect_error.h"

#include <string>
#include <thread>
#include <vector>

#include "util/Exceptions.h"
#include "util/Plural.h"

using namespace Tolvane;

TEST( Messages , BuildMessageLayout )
{
	// The indent is the tag's length plus one: "[WARNING]" has 9 characters, so the lines below
	// start with 10 spaces; "[EXCEPTION]" gives 12 and "[ERROR]" gives 8.
	EXPECT_EQ( BuildMessage( "[WARNING]" , "a/b.cpp" , 17 , "Tolvane::F" , "Invalid option: " , "--x" ) ,
		"[WARNING] a/b.cpp (Line 17)\n          Tolvane::F\n          Invalid option: --x" );
	// Parts are written back to back with the stream's default formatting.
	EXPECT_EQ( BuildMessage( "[EXCEPTION]" , "f" , 1 , "g" , "n=" , -3 , " u=" , 4000000000u , " d=" , 0.1 , " big=" , 1234567.0 ) ,
		"[EXCEPTION] f (Line 1)\n            g\n            n=-3 u=4000000000 d=0.1 big=1.23457e+06" );
	// No parts: the third line holds only the indent.
	EXPECT_EQ( BuildMessage( "[ERROR]" , "f" , 2 , "main" ) , "[ERROR] f (Line 2)\n        main\n        " );
}

TEST( Messages , WarnGoesToTheThreadsSinkOnly )
{
	// Test programs print the main thread's warnings to standard error (report_sink.cpp).
	std::vector< std::string > received;
	// Capture has to start before the first Warn and lasts until GetCapturedStderr, so it also
	// shows that nothing sent inside the scopes leaks to standard error.
	testing::internal::CaptureStderr();
	Warn( "w.cpp" , 4 , "main" , "printed" );
	{
		WarningScope scope( [&]( const std::string &report ){ received.push_back( report ); } );
		Warn( "w.cpp" , 5 , "main" , "count " , 3 );
		// Another thread has its own sink, empty by default: the warning is dropped.
		std::thread( []{ Warn( "w.cpp" , 6 , "main" , "other thread" ); } ).join();
		{
			// Scopes nest: this one swallows "inner", and its end brings back the outer sink,
			// which then receives "restored".
			WarningScope inner( []( const std::string & ){} );
			Warn( "w.cpp" , 7 , "main" , "inner" );
		}
		Warn( "w.cpp" , 8 , "main" , "restored" );
	}
	Warn( "w.cpp" , 9 , "main" , "printed again" );
	EXPECT_EQ( testing::internal::GetCapturedStderr() , "[WARNING] w.cpp (Line 4)\n          main\n          printed\n[WARNING] w.cpp (Line 9)\n          main\n          printed again\n" );
	// Fatal on a mismatch, since the lines below index both elements.
	ASSERT_EQ( received.size() , 2u );
	EXPECT_EQ( received[0] , "[WARNING] w.cpp (Line 5)\n          main\n          count 3" );
	EXPECT_EQ( received[1] , "[WARNING] w.cpp (Line 8)\n          main\n          restored" );
}

TEST( Messages , ExceptionCarriesWholeText )
{
	try
	{
		ThrowException( "e.cpp" , 9 , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " , std::string( "x.ply" ) );
		FAIL() << "no exception";
	}
	catch( const std::exception &e )
	{
		EXPECT_STREQ( e.what() , "[EXCEPTION] e.cpp (Line 9)\n            Tolvane::PLY::ReadPolygons\n            could not read ply file: x.ply" );
		// Copies keep the text.
		Exception copy = dynamic_cast< const Exception & >( e );
		EXPECT_EQ( copy.message , e.what() );
	}
}

TEST( Messages , ErrorOutThrowsTheErrorReport )
{
	// The pattern is a regular expression, hence the escaped brackets, dots and parentheses. It
	// expects a line break after the reason, which what() does not have below.
	EXPECT_ERROR( ErrorOut( "r.cpp" , 3 , "main" , "Need at least one constraint vertex" ) ,
		"^\\[ERROR\\] r\\.cpp \\(Line 3\\)\n        main\n        Need at least one constraint vertex\n$" );
	EXPECT_ERROR( ErrorOut( "r.cpp" , 4 , "main" ) , "\n        main\n        \n$" );
	// The kind chosen at the call site is the type thrown; reason() is the last line alone.
	try{ ErrorOut< IndexOutOfRangeError >( "r.cpp" , 5 , "main" , "index " , 7 , " >= " , 6u ); }
	catch( const InvalidInputError &e )
	{
		// Catching the base by reference keeps the thrown object's own type, so the cast can find
		// it.
		EXPECT_NE( dynamic_cast< const IndexOutOfRangeError * >( &e ) , nullptr );
		EXPECT_EQ( e.reason() , "index 7 >= 6" );
		EXPECT_EQ( std::string( e.what() ) , "[ERROR] r.cpp (Line 5)\n        main\n        index 7 >= 6" );
	}
	EXPECT_THROW( ErrorOut< FactorizationError >( "r.cpp" , 6 , "FitVF" , "Failed to factorize system" ) , FactorizationError );
	EXPECT_THROW( ErrorOut< IOFailure >( "r.cpp" , 7 , "main" , "x" ) , Error );
}

TEST( Messages , CountsTakeTheirNounsForm )
{
	// 11 guards against choosing the form by the last digit, and 2^64-1 against narrowing the
	// count to a signed or smaller type.
	const struct { uint64_t count ; const char *expected; } cases[] = {
		{ 0 , "0 degenerate triangles" } , { 1 , "1 degenerate triangle" } , { 2 , "2 degenerate triangles" } ,
		{ 11 , "11 degenerate triangles" } , { 18446744073709551615u , "18446744073709551615 degenerate triangles" } ,
	};
	for( const auto &c : cases ) EXPECT_EQ( Counted( c.count , "degenerate triangle" , "degenerate triangles" ) , c.expected );
	// The caller supplies both forms, so irregular plurals work.
	EXPECT_EQ( Counted( 1 , "vertex" , "vertices" ) , "1 vertex" );
	EXPECT_EQ( Counted( 3 , "vertex" , "vertices" ) , "3 vertices" );
}
