#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Tolvane
{
	/// Tasks over a forest given by parent[s] > s (-1 at a root), nodes numbered children first (a supernodal
	/// elimination tree). Subtrees of little work (ownWork summed, against the total over 16 tasks per thread) are
	/// one task each, run through on one thread; above them each node is a task of its own. members[ memberStart[r]
	/// ... ] are task r's nodes in increasing order (children first), for each task root r (owner[r]==r).
	struct TreeTasks
	{
		std::vector< int64_t > owner , memberStart , members;

		TreeTasks( const std::vector< int64_t > &parent , const std::vector< double > &ownWork , unsigned int threads );
		size_t count( int64_t root ) const { return static_cast< size_t >( memberStart[root+1] - memberStart[root] ); }
		const int64_t *of( int64_t root ) const { return members.data() + memberStart[root]; }
	};

	/// Runs each task of `tasks` once, on `threads` threads (the calling one included): a task starts once its child
	/// tasks are done (upward) or once its parent task is (downward). run( root , thread ) gets the task's root and
	/// the index (below `threads`) of the thread running it. The first exception of a task is rethrown at the end.
	void RunTree( const std::vector< int64_t > &parent , const TreeTasks &tasks , bool upward , unsigned int threads , const std::function< void ( int64_t , unsigned int ) > &run );
}
