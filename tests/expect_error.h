#pragma once

// EXPECT_ERROR( statement , pattern ): the statement throws a tanfield report (Tolvane::Exception or one
// of its kinds) whose whole text, followed by an end of line as the command line prints it, matches the
// regular expression (ECMAScript, searched).

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "util/Exceptions.h"

#define EXPECT_ERROR( statement , pattern ) \
	do \
	{ \
		std::string _reportText; \
		bool _reportThrown = false; \
		try{ statement; } \
		catch( const Tolvane::Exception &_report ){ _reportThrown = true ; _reportText = std::string( _report.what() ) + "\n"; } \
		EXPECT_TRUE( _reportThrown ) << "no report thrown by: " #statement; \
		if( _reportThrown ){ EXPECT_TRUE( std::regex_search( _reportText , std::regex( pattern ) ) ) << "report:\n" << _reportText << "pattern:\n" << ( pattern ); } \
	} \
	while( 0 )
