/*
 * Checks the timer's text format, seconds rounded to one decimal, and that the elapsed time grows
 * from construction and restarts on reset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "util/Timer.h"

using namespace Tolvane;

TEST( Timer , TextHasOneRoundedDecimal )
{
	struct Case { double seconds ; const char *text; };
	const Case cases[] = { { 0.04 , "0.0 (s)" } , { 2.0 , "2.0 (s)" } , { 0.06 , "0.1 (s)" } , { 1.26 , "1.3 (s)" } , { 12.34 , "12.3 (s)" } , { 0.0 , "0.0 (s)" } };
	for( const Case &c : cases ) EXPECT_EQ( Timer::Text( c.seconds ) , c.text ) << c.seconds;
}

TEST( Timer , MeasuresElapsedTimeSinceReset )
{
	Timer timer;
	std::this_thread::sleep_for( std::chrono::milliseconds( 30 ) );
	double first = timer.elapsed();
	// The bound is 1 ms below the 30 ms sleep, so a slightly coarse clock still passes.
	EXPECT_GE( first , 0.029 );
	timer.reset();
	EXPECT_LT( timer.elapsed() , first );
	EXPECT_GE( timer.elapsed() , 0.0 );
	EXPECT_EQ( timer.elapsedText().substr( timer.elapsedText().size()-4 ) , " (s)" );
}
