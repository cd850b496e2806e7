#pragma once

// libtanfield.so is built with hidden visibility: only the declarations marked TANFIELD_API are its ABI. The
// mark makes them visible; it changes nothing for the static library or a program that includes the headers.
#if defined( __GNUC__ )
#define TANFIELD_API __attribute__( ( visibility( "default" ) ) )
#else
#define TANFIELD_API
#endif
