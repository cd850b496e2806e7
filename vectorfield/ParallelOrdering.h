#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tolvane
{
	/// Orders a graph of n nodes (METIS form: start has n+1 offsets) into order (the node placed k-th).
	typedef void ( *PartOrderer )( size_t n , const int *start , const int *adjacency , int *order );

	/// How ParallelNestedDissection cuts a graph. The defaults are the measured choice for mesh graphs; the
	/// fields exist so tests can take the parallel path on small graphs.
	struct ParallelOrderingOptions
	{
		/// Smallest part the top separators cut down to: a graph of n nodes gets SeparatorLevels( n ) levels.
		size_t partNodes = 40000;
		/// Most separator levels (2^maxLevels parts).
		unsigned int maxLevels = 6;
		/// Separators computed for each split of the top triedLevels levels (METIS calls with seeds of their own),
		/// of which the smallest is kept; lower splits compute one. The top separators become the largest dense
		/// blocks of the factor.
		int separatorTries = 2;
		unsigned int triedLevels = 2;
		/// What orders the parts of the last level: nullptr, METIS_NodeND (the tool's ordering); another orderer
		/// for comparisons (bench/), called concurrently.
		PartOrderer partOrderer = nullptr;
		/// Whether METIS calls may run concurrently on the library's private copy of METIS (MetisLane); false, or a
		/// build or process without a usable copy: every call on the process's METIS, one at a time, with the
		/// same permutation (slower on many threads).
		bool privateCopy = true;

		/// Levels of top separators for n nodes: the largest L <= maxLevels with n / 2^L >= partNodes, 0 when
		/// n < 2 partNodes (then the ordering is a single METIS_NodeND, exactly NestedDissection).
		unsigned int separatorLevels( size_t n ) const;
	};

	/// Nested-dissection ordering of an undirected graph, computed in parallel with a result that does not
	/// depend on the thread count, the caller (library or command line) or other orderings running at once.
	///
	/// The top separatorLevels( n ) levels of the dissection are vertex separators (METIS_ComputeVertexSeparator):
	/// each graph is split into its two parts and its separator; the parts of the last level are ordered by
	/// METIS_NodeND. The pieces are worked on concurrently on up to ThreadPool::NumThreads threads (of the
	/// calling thread), each METIS call on a MetisLane, a METIS whose rand() state no other call uses at the
	/// same time (vectorfield/MetisCalls.h). A graph's order is its first part's, then its second part's, then its
	/// separator's nodes (in increasing index), so every separator comes after the parts it divides. The levels
	/// and the parts depend on the graph alone and every call starts from its own seed, so the permutation is
	/// the same bit for bit for any thread count, from run to run and on either kind of lane. Below two levels' worth of nodes it is
	/// the single METIS_NodeND call of NestedDissection.
	///
	/// @param adjacencyStart n+1 offsets: node i's neighbours are adjacency[ adjacencyStart[i] ... adjacencyStart[i+1]-1 ].
	/// @param adjacency      neighbour lists; symmetric (j lists i when i lists j), no self loops.
	/// @return n entries: entry k is the node placed k-th (old index of new position k), as NestedDissection.
	/// Throws Exception when METIS fails or the graph is too large for METIS's 32-bit indices.
	std::vector< int > ParallelNestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency , const ParallelOrderingOptions &options=ParallelOrderingOptions() );
}
