// libFuzzer target: the constraint reader on a stream. A tanfield report is a correct outcome; a crash, a sanitizer
// report or any other exception is a fault.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "io/Constraints.h"
#include "util/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data , size_t size )
{
	std::istringstream stream( std::string( reinterpret_cast< const char * >( data ) , size ) );
	try{ Tolvane::ReadConstraints( stream , "fuzz.txt" ); }
	catch( const Tolvane::Exception & ){}
	return 0;
}
