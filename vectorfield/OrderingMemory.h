#pragma once

#include <cstddef>
#include <string>

// The memory the fill-reducing ordering takes, checked before it runs: METIS reports an allocation it cannot make
// by printing and aborting, inside the library, where no message of ours can be given.
namespace Tolvane
{
	/// Bytes the nested-dissection ordering (ParallelNestedDissection) of a graph of `nodes` nodes and
	/// `adjacencyEntries` neighbour entries (both directions) may hold at its peak beyond the graph itself: an
	/// estimate of METIS's 32-bit copies of the graph with edge and node weights, its coarsening levels and
	/// workspace, the top separators' tries on copies of the same graph at once, and the parts held while they are
	/// cut: 160 words a node and 56 an entry (on a triangle mesh, about 300 bytes per node and entry), set from runs
	/// under address-space limits, where METIS took more than 220 bytes per node and entry on a torus of 711,680
	/// vertices (above 1.05 GiB beside the thread stacks) and 60 to 110 on one of 163,840: the need grows faster
	/// than the graph (more separator levels, more parts at once). It errs on the side of stopping: METIS ends the
	/// process (or, on a thread of the parallel ordering, crashes it) on an allocation it cannot make, and on
	/// large meshes the factor needs more than this anyway (2.0 GiB against 1.3 GiB at 711,680 vertices).
	double OrderingMemoryNeed( size_t nodes , size_t adjacencyEntries );

	/// Threads the ordering runs on at its peak for a thread count: a worker per thread, each with a helper for the
	/// second try of a top separator.
	inline unsigned int OrderingThreads( unsigned int threads ){ return threads<2 ? 1 : 2*threads; }

	/// Bytes the reduced system's matrix takes as it is assembled, for a graph of `nodes` free vertices and
	/// `adjacencyEntries` neighbour entries: 4 entries (value and row index) per block of the lower triangle,
	/// twice for the assembly's transient copies.
	double AssemblyMemoryNeed( size_t nodes , size_t adjacencyEntries );

	/// Throws InsufficientMemoryError with the factor check's message ("Not enough memory for the Cholesky factor:
	/// it needs about X, Y available (source)", X what the ordering needs: the factor needs more, known only after
	/// it) when OrderingMemoryNeed plus alongsideBytes (what runs at the same time), plus the stacks of `threads`
	/// threads under an address-space limit, exceeds AvailableMemory().
	void CheckOrderingFitsInMemory( size_t nodes , size_t adjacencyEntries , double alongsideBytes , unsigned int threads );

	/// After a failed analyzePattern whose reason is a lack of memory: throws InsufficientMemoryError ("Not
	/// enough memory for the symbolic analysis of the Cholesky factor: Y available (source)"), so that the run
	/// ends with the memory message rather than "Failed to factorize system". Any other reason: returns.
	void ReportAnalysisOutOfMemory( const std::string &reason );
}
