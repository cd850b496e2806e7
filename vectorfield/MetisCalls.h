#pragma once

// Rules for calling METIS from more than one thread.
//
// METIS 5.1 as Debian builds it draws every random number from the C library's rand() and reseeds it with
// srand() at the start of each API call. Two calls sharing one rand() state at once would each see a sequence
// that depends on how they interleave; a library may not give rand() a per-thread state (that would replace a
// C library symbol for its whole host). So a METIS call runs either on the process's METIS, one call at a time
// under a process-wide lock (MetisCall), or on the library's private copy of METIS: the process's libmetis
// loaded into a link namespace of its own, behind a small object that gives rand() and srand() one state per
// thread there only (vectorfield/MetisRand.c). Each call reseeds, so it gives what a lone call gives on either.
//
// Each METIS call also installs its own SIGABRT and SIGTERM handlers and puts the previous ones back when it
// returns; calls that overlap can put them back out of order. MetisCall and MetisLane scopes therefore keep the
// handlers found when the first of the overlapping scopes began and reinstate them after the last one ends.

#include <metis.h>

namespace Tolvane
{
	/// Scope of one call of the process's METIS (or of a CHOLMOD call that runs METIS): holds the process-wide
	/// METIS lock and keeps the signal handlers as they were before the call.
	class MetisCall
	{
	public:
		MetisCall( void );
		~MetisCall( void );
		MetisCall( const MetisCall & ) = delete;
		MetisCall &operator = ( const MetisCall & ) = delete;
	};

	/// One METIS with a rand() state no other scope uses while this one lives: the private copy (any number of
	/// lanes at once, one rand() state per thread), loaded when first needed with glibc's dlmopen and kept for the
	/// process; where it cannot be loaded (no memfd or /proc, a static METIS, no static TLS left for one more C
	/// library), the process's METIS under the METIS lock, with the same results. On the copy the host's rand()
	/// sequence is untouched.
	class MetisLane
	{
	public:
		MetisLane( void );
		~MetisLane( void );
		MetisLane( const MetisLane & ) = delete;
		MetisLane &operator = ( const MetisLane & ) = delete;

		/// METIS_NodeND and METIS_ComputeVertexSeparator of this lane (METIS's arguments and status).
		int nodeND( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *perm , idx_t *iperm );
		int computeVertexSeparator( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *separatorSize , idx_t *part );

		/// Gives back to the system what METIS freed in the private copy's heap, which the rest of the process
		/// cannot reuse (after a batch of calls; after each one it costs METIS the page faults of a fresh heap).
		static void ReleaseMemory( void );

		/// Whether this lane is the private copy (false: the process's METIS).
		bool isCopy( void ) const { return _copy; }

	private:
		bool _copy;
	};
}
