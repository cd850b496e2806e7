#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tolvane
{
	/// How ParallelNestedDissection cuts a graph. The defaults are the measured choice for mesh graphs; the
	/// fields exist so tests can take the parallel path on small graphs.
	struct ParallelOrderingOptions
	{
		/// Smallest part the top separators cut down to: a graph of n nodes gets SeparatorLevels( n ) levels.
		size_t partNodes = 40000;
		/// Most separator levels (2^maxLevels parts).
		unsigned int maxLevels = 6;
		/// Separators computed for each split of the top triedLevels levels (METIS calls with seeds of their own,
		/// concurrently where METIS calls may overlap), of which the smallest is kept; lower splits compute one.
		/// The top separators become the largest dense blocks of the factor.
		int separatorTries = 2;
		unsigned int triedLevels = 2;
		/// false: METIS calls one at a time even where they may overlap (MetisCallsMayOverlap); same result.
		bool allowOverlap = true;

		/// Levels of top separators for n nodes: the largest L <= maxLevels with n / 2^L >= partNodes, 0 when
		/// n < 2 partNodes (then the ordering is a single METIS_NodeND, exactly NestedDissection).
		unsigned int separatorLevels( size_t n ) const;
	};

	/// Nested-dissection ordering (METIS) of an undirected graph, computed in parallel with a result that does
	/// not depend on the thread count.
	///
	/// The top separatorLevels( n ) levels of the dissection are vertex separators (METIS_ComputeVertexSeparator):
	/// each graph is split into its two parts and its separator; the parts of the last level are ordered by
	/// METIS_NodeND. A graph's order is its first part's, then its second part's, then its separator's nodes
	/// (in increasing index), so every separator comes after the parts it divides. The levels and the parts depend
	/// on the graph alone; the parts are ordered concurrently on up to ThreadPool::NumThreads threads (of the
	/// calling thread), and each METIS call starts from its own seed, so the permutation is the same bit for bit
	/// for any thread count and from run to run. METIS calls overlap only where the executable gives each thread
	/// its own rand() state (vectorfield/MetisCalls.h); elsewhere they run one after another, with the same result.
	///
	/// @param adjacencyStart n+1 offsets: node i's neighbours are adjacency[ adjacencyStart[i] ... adjacencyStart[i+1]-1 ].
	/// @param adjacency      neighbour lists; symmetric (j lists i when i lists j), no self loops.
	/// @return n entries: entry k is the node placed k-th (old index of new position k), as NestedDissection.
	/// Throws Exception when METIS fails or the graph is too large for METIS's 32-bit indices.
	std::vector< int > ParallelNestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency , const ParallelOrderingOptions &options=ParallelOrderingOptions() );
}
