#include <gtest/gtest.h>

#include <string>

#include "util/Exceptions.h"

using namespace Tolvane;

TEST( Messages , BuildMessageLayout )
{
	EXPECT_EQ( BuildMessage( "[WARNING]" , "a/b.cpp" , 17 , "Tolvane::F" , "Invalid option: " , "--x" ) ,
		"[WARNING] a/b.cpp (Line 17)\n          Tolvane::F\n          Invalid option: --x" );
	// Parts are written back to back with the stream's default formatting.
	EXPECT_EQ( BuildMessage( "[EXCEPTION]" , "f" , 1 , "g" , "n=" , -3 , " u=" , 4000000000u , " d=" , 0.1 , " big=" , 1234567.0 ) ,
		"[EXCEPTION] f (Line 1)\n            g\n            n=-3 u=4000000000 d=0.1 big=1.23457e+06" );
	// No parts: the third line holds only the indent.
	EXPECT_EQ( BuildMessage( "[ERROR]" , "f" , 2 , "main" ) , "[ERROR] f (Line 2)\n        main\n        " );
}

TEST( Messages , WarnPrintsToStandardErrorAndReturns )
{
	testing::internal::CaptureStderr();
	Warn( "w.cpp" , 5 , "main" , "count " , 3 );
	EXPECT_EQ( testing::internal::GetCapturedStderr() , "[WARNING] w.cpp (Line 5)\n          main\n          count 3\n" );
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

TEST( MessagesDeathTest , ErrorOutEndsProcessWithStatusOne )
{
	EXPECT_EXIT( ErrorOut( "r.cpp" , 3 , "main" , "Need at least one constraint vertex" ) , testing::ExitedWithCode( 1 ) ,
		"^\\[ERROR\\] r\\.cpp \\(Line 3\\)\n        main\n        Need at least one constraint vertex\n$" );
	EXPECT_EXIT( ErrorOut( "r.cpp" , 4 , "main" ) , testing::ExitedWithCode( 1 ) , "\n        main\n        \n$" );
}
