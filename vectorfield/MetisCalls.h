#pragma once

// Rules for calling METIS from more than one thread.
//
// METIS 5.1 as Debian builds it draws every random number from the C library's rand() and reseeds it with
// srand() at the start of each API call. Two calls running at once therefore share one random sequence, and
// each one's result depends on how the two interleave. A library cannot give rand() a per-thread state
// (that would replace a C library symbol for its whole host), so METIS calls made by tanfield_core run one at
// a time under a process-wide lock, unless the executable itself says that each of its threads has its own
// rand() state: it then defines rand() and srand() (the C library's generator, one state per thread) and the
// marker below. With the marker, calls run concurrently and each one still sees the sequence a lone call
// would see, so the results are the same on either path.
//
// Each METIS call also installs its own SIGABRT and SIGTERM handlers and puts the previous ones back when it
// returns; calls that overlap can put them back out of order. A MetisCall scope therefore keeps the
// handlers found when the first of the overlapping calls began and reinstates them after the last one ends.

namespace Tolvane
{
	/// What an executable defines, under the C name TANFIELD_THREAD_LOCAL_RAND_MARKER, when its rand() and
	/// srand() keep one state per thread (app/ThreadLocalRand.cpp). Version 1: the glibc generator (the
	/// random_r family with a 128-byte state, as rand() uses), so each thread's sequence after srand( s )
	/// equals the C library's after srand( s ).
	struct ThreadLocalRandMarker
	{
		int version;
		int ( *rand )( void );
		void ( *srand )( unsigned int );
	};
#define TANFIELD_THREAD_LOCAL_RAND_MARKER tanfield_thread_local_rand

	/// Whether METIS calls from different threads may overlap in this process: true only when the marker
	/// (version 1) is found and the process's rand and srand are its functions. Decided once.
	bool MetisCallsMayOverlap( void );

	/// Scope of one METIS call (or of a CHOLMOD call that runs METIS). Holds the process-wide METIS lock
	/// unless overlapping is allowed, and keeps the signal handlers as they were before the call.
	class MetisCall
	{
	public:
		/// @param overlap false forces the lock even when MetisCallsMayOverlap() (same results, no concurrency).
		explicit MetisCall( bool overlap=MetisCallsMayOverlap() );
		~MetisCall( void );
		MetisCall( const MetisCall & ) = delete;
		MetisCall &operator = ( const MetisCall & ) = delete;
	private:
		bool _locked;
	};
}
