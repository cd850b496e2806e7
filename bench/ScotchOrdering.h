#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tolvane
{
	/// Nested-dissection ordering of an undirected graph by Scotch, on the calling thread: the orderings the
	/// tool's are measured against (tanfield_ordering_bench).
	///
	/// Each call works in a Scotch context of its own (one thread, deterministic mode, a fixed seed), so its
	/// random state belongs to the call: concurrent calls neither share nor disturb one another, and each gives
	/// what a lone call gives. Nothing of the process is touched (no rand(), no signal handler).
	///
	/// @param n         nodes.
	/// @param start     n+1 offsets: node i's neighbours are adjacency[ start[i] ... start[i+1]-1 ].
	/// @param adjacency neighbour lists; symmetric, no self loops.
	/// @param order     n entries written: entry k is the node placed k-th (old index of new position k).
	/// Throws Exception when Scotch reports a failure.
	void ScotchOrder( size_t n , const int *start , const int *adjacency , int *order );

	/// ScotchOrder of a graph in the form NestedDissection takes; n entries, the node placed k-th.
	/// Throws Exception when the graph is too large for 32-bit indices or Scotch fails.
	std::vector< int > ScotchNestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency );
}
