#pragma once

// Rules for calling METIS from more than one thread.
//
// METIS 5.1 as Debian builds it draws every random number from the C library's rand() and reseeds it with
// srand() at the start of each API call. Two calls sharing one rand() state at once would each see a sequence
// that depends on how they interleave; a library may not give rand() a per-thread state (that would replace a
// C library symbol for its whole host). So a METIS call runs either on the process's METIS, one call at a time
// under a process-wide lock (MetisCall), or on a copy of METIS loaded into a link namespace of its own with its
// own C library, hence its own rand() state (a MetisLane on a copy). Each call reseeds, so it gives what a lone
// call gives on any of them.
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

	/// One METIS with a rand() state no other scope uses while this one lives: a copy of METIS in a link
	/// namespace of its own (with its own C library), free or loaded now, else the first copy to become free.
	/// Copies are loaded when first needed (glibc's dlmopen of the process's libmetis) and kept for the process;
	/// at most MaxCopies, the extra C libraries glibc reserves static TLS for, so that the host's own libraries
	/// still load. Where no copy can be loaded (a static METIS, no room left), the lane is the process's METIS
	/// under the METIS lock, with the same results. The host's rand() sequence is untouched on copies.
	class MetisLane
	{
	public:
		static constexpr unsigned int MaxCopies = 3;

		/// Waits until a lane is free.
		MetisLane( void );
		~MetisLane( void );
		MetisLane( const MetisLane & ) = delete;
		MetisLane &operator = ( const MetisLane & ) = delete;

		/// METIS_NodeND and METIS_ComputeVertexSeparator of this lane (METIS's arguments and status).
		int nodeND( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *perm , idx_t *iperm );
		int computeVertexSeparator( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *separatorSize , idx_t *part );

		/// Whether this lane is a copy (false: the process's METIS).
		bool isCopy( void ) const { return _copy>=0; }
		/// Copies loaded so far in this process.
		static unsigned int LoadedCopies( void );

	private:
		int _copy = -1;
	};
}
