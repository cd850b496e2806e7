#pragma once

// The option checks every entry point of the library makes, with the command line's texts.

#include "tanfield/Mesh.h"

namespace tanfield
{
	namespace detail
	{
		/// Throws InvalidInputError for an unsupported sample count ("Only quadrature samples in {1,3,6,12,24,32}
		/// supported") or an energy out of range ("Unrecognized energy type: "), naming the function.
		void CheckOptions( const Options &options , const char *function );
	}
}
