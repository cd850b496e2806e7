#pragma once

#include <string>

namespace Tolvane
{
	/// The last piece of the name after '.', lower-cased (A-Z only); the name itself when it has no '.'. The command
	/// line's rule for the kind of output (and of input) a name asks for, on both solvers.
	std::string NameExtension( const std::string &fileName );
}
