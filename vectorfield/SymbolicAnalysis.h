#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/SparseCore>

#include "vectorfield/SupernodalFactor.h"

namespace Tolvane
{
	/// When two adjacent supernodes (a child whose last column precedes its parent's first) are merged into one,
	/// padding their union with explicit zeros: with ns the merged supernode's columns and z the fraction of its
	/// lower-trapezoid entries that are zeros (those of earlier merges included), they merge when
	///   ns <= columns[0], or no zero is added, or (ns <= columns[1] and z < zeros[0]),
	///   or (ns <= columns[2] and z < zeros[1]), or z < zeros[2].
	/// Larger supernodes run the dense kernels faster at the price of some more entries and flops.
	struct AmalgamationRule
	{
		int64_t columns[3] = { 4 , 16 , 48 };
		double zeros[3] = { 0.8 , 0.1 , 0.05 };

		/// Fundamental supernodes only: nothing is merged that adds a zero.
		static AmalgamationRule None( void ){ AmalgamationRule r ; r.columns[0] = r.columns[1] = r.columns[2] = 0 ; r.zeros[0] = r.zeros[1] = r.zeros[2] = 0 ; return r; }
	};

	/// Symbolic analysis of the Cholesky factor L of C = P A P^T (P the given ordering followed by a postorder of
	/// C's elimination tree): the elimination tree, column counts (Gilbert, Ng and Peyton's algorithm on the
	/// row subtrees), fundamental supernodes merged by an AmalgamationRule, and the supernodes' row structure.
	/// Everything is a function of the pattern and the ordering alone, so the same for any thread count.
	struct SymbolicFactor
	{
		/// The supernodes, their rows and value offsets, and the final permutation (the ordering, then the postorder).
		SupernodalStructure structure;
		/// Column elimination tree in the final order: parent[j] > j, or -1 at a root.
		std::vector< int64_t > parent;
		/// Entries of each column of L in the final order, the diagonal included (the pattern, no padding).
		std::vector< int64_t > columnCounts;
		/// nnz(L) of the pattern, and the flops of a simplicial factorisation on it (sum of squared column counts).
		double nonZeros = 0 , flops = 0;
		/// Bytes the analysis held at its peak (its own arrays, the structure included).
		double peakBytes = 0;
	};

	/// Analyses the lower triangle of A (row >= column; the upper triangle is not read) under `permutation`
	/// (n entries: the original index of the unknown placed k-th). A must be square; n below 2^31.
	/// The row structure is built on `threads` threads (independent subtrees concurrently); the result is the same
	/// for any count. Throws Exception on a permutation that is not one of A's size, or a matrix too large.
	SymbolicFactor AnalyseSymbolic( const Eigen::SparseMatrix< double > &A , const std::vector< int64_t > &permutation , const AmalgamationRule &rule=AmalgamationRule() , unsigned int threads=1 );

	/// Entries stored in the lower trapezoids of a supernodal structure (the padding included).
	double SupernodalNonZeros( const SupernodalStructure &S );
	/// Flops of a factorisation that treats every stored entry of the supernodes as a nonzero: per column, the
	/// squared number of stored rows from the diagonal down (the measure SymbolicFactor::flops takes of the pattern).
	double SupernodalFlops( const SupernodalStructure &S );
}
