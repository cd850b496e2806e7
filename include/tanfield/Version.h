/*
 * Gives the library version both as numeric macros and as a string, which must agree.
 */
#pragma once

#define TANFIELD_VERSION_MAJOR 0
#define TANFIELD_VERSION_MINOR 2
#define TANFIELD_VERSION_PATCH 0

namespace tanfield
{
	/// The library's version, "major.minor.patch".
	inline const char *Version( void ){ return "0.2.0"; }
}
