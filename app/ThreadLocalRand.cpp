// rand() and srand() with one generator state per thread, for executables only (the command line, the tests
// and benchmarks that order graphs concurrently). Linked into a program, these definitions take the place of
// the C library's for the whole process, which a library must never do to its host; the library therefore
// only looks for the marker at run time and serialises its METIS calls when it is absent
// (vectorfield/MetisCalls.h).
//
// Each thread's generator is the C library's own (random_r with a 128-byte state, the TYPE_3 generator
// rand() uses, seeded 1 until srand is called), so a thread's sequence after srand( s ) is the one the C
// library gives after srand( s ): METIS orders a graph the same way on either path.

#include <cstdint>
#include <cstdlib>

#include "vectorfield/MetisCalls.h"

#if defined( __GLIBC__ )
namespace
{
	struct Generator
	{
		random_data data{};
		char state[128]{};
		bool ready = false;
	};
	thread_local Generator ThreadGenerator;

	random_data &Data( void )
	{
		Generator &generator = ThreadGenerator;
		if( !generator.ready )
		{
			initstate_r( 1 , generator.state , sizeof( generator.state ) , &generator.data );
			generator.ready = true;
		}
		return generator.data;
	}
}

extern "C"
{
	int rand( void ) noexcept
	{
		int32_t value;
		random_r( &Data() , &value );
		return static_cast< int >( value );
	}

	void srand( unsigned int seed ) noexcept
	{
		srandom_r( seed , &Data() );
	}

	extern const Tolvane::ThreadLocalRandMarker TANFIELD_THREAD_LOCAL_RAND_MARKER;
	const Tolvane::ThreadLocalRandMarker TANFIELD_THREAD_LOCAL_RAND_MARKER = { 1 , &rand , &srand };
}
#endif
