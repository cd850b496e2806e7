/* rand() and srand() with one state per thread, for the private copy of METIS that MetisLane loads into a link
 * namespace of its own (vectorfield/MetisCalls.h). Built as a shared object that needs libmetis, so that in that
 * namespace METIS's calls of rand and srand reach these before the namespace's C library; the host's rand()
 * and every other library's stay the C library's. Never linked into anything.
 *
 * Each thread's generator is the C library's own (random_r with a 128-byte state, the generator rand() uses,
 * seeded 1 until srand is called), so a thread's sequence after srand( s ) is the one rand() gives after
 * srand( s ): each METIS call orders a graph as it would alone. The counts of calls per thread let the loader
 * check that METIS really draws from here before it trusts the copy with concurrent calls. */
#include <stdint.h>
#include <stdlib.h>

struct Generator
{
	struct random_data data;
	char state[128];
	int ready;
	unsigned long draws , seeds;
};
static __thread struct Generator ThreadGenerator;

static struct random_data *Data( void )
{
	struct Generator *generator = &ThreadGenerator;
	if( !generator->ready )
	{
		initstate_r( 1 , generator->state , sizeof( generator->state ) , &generator->data );
		generator->ready = 1;
	}
	return &generator->data;
}

int rand( void )
{
	int32_t value;
	random_r( Data() , &value );
	ThreadGenerator.draws++;
	return (int)value;
}

void srand( unsigned int seed )
{
	srandom_r( seed , Data() );
	ThreadGenerator.seeds++;
}

/* Calls of rand and of srand on the calling thread so far. */
unsigned long TanfieldMetisRandDraws( void ){ return ThreadGenerator.draws; }
unsigned long TanfieldMetisRandSeeds( void ){ return ThreadGenerator.seeds; }
