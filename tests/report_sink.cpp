// Linked into every test program: the main thread prints library warnings to standard error, as the
// command line does, so tests can capture them there.
#include <iostream>

#include "util/Exceptions.h"

namespace
{
	const Tolvane::WarningScope PrintWarnings( []( const std::string &report ){ std::cerr << report << std::endl; } );
}
