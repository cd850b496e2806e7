#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace Tolvane
{
	/// Fill-reducing orderings the factorisation can use when no permutation is given.
	/// On mesh systems (two unknowns per vertex) the block ordering gives the fill of METIS on the full matrix
	/// (nnz(L) within 2%, flops within 5%) in 55-60% of its analysis time; AMD analyses fastest but fills 1.7 times more.
	enum class CholeskyOrdering
	{
		BlockNestedDissection ,	///< METIS on the graph of 2 x 2 blocks, expanded to both unknowns of each block (default)
		Metis ,					///< METIS on the graph of the unknowns (NestedDissection of UnknownGraph)
		Amd ,					///< approximate minimum degree (Eigen's)
		Natural					///< no permutation
	};

	/// Nested-dissection ordering (METIS) of an undirected graph in compressed adjacency form.
	/// @param adjacencyStart n+1 offsets: node i's neighbours are adjacency[ adjacencyStart[i] ... adjacencyStart[i+1]-1 ].
	/// @param adjacency      neighbour lists; symmetric (j lists i when i lists j), no self loops.
	/// @return n entries: entry k is the node placed k-th (old index of new position k).
	/// Throws Exception when METIS fails (out of memory) or the graph is too large for METIS's 32-bit indices.
	std::vector< int > NestedDissection( const std::vector< int64_t > &adjacencyStart , const std::vector< int > &adjacency );

	/// The graph of 2 x 2 blocks of an even-sized square matrix: node f stands for unknowns 2f and 2f+1;
	/// f and g (f != g) are joined when any entry of block ( f , g ) is stored in the lower triangle.
	/// The upper triangle is not read. Output in the form NestedDissection takes.
	void BlockGraph( const Eigen::SparseMatrix< double > &A , std::vector< int64_t > &adjacencyStart , std::vector< int > &adjacency );

	/// The graph of the unknowns of a square matrix: i and j (i != j) are joined when ( i , j ) or ( j , i ) is
	/// stored in the lower triangle; the upper triangle is not read. Output in the form NestedDissection takes.
	void UnknownGraph( const Eigen::SparseMatrix< double > &A , std::vector< int64_t > &adjacencyStart , std::vector< int > &adjacency );

	/// NestedDissection of BlockGraph( A ): n/2 entries, the block placed k-th.
	/// A must be square with an even size (throws Exception otherwise).
	std::vector< int > BlockNestedDissection( const Eigen::SparseMatrix< double > &A );

	/// Expands a block permutation p (n/2 entries) to the 2 x 2-block unknowns: q[2k] = 2 p[k], q[2k+1] = 2 p[k] + 1.
	std::vector< int64_t > ExpandBlockPermutation( const std::vector< int > &blockPermutation );

	/// Sparse Cholesky factorisation P A P^T = L L^T of a symmetric positive definite matrix: a supernodal
	/// symbolic analysis (AnalyseSymbolic; 64-bit offsets, so factors beyond 2^31 entries are fine), then a
	/// numeric factorisation and solves over its supernodes (SupernodalFactor) on the calling thread's
	/// ThreadPool::NumThreads threads.
	///
	/// Only the lower triangle of A (row >= column) is read, as Eigen's SimplicialLLT< ... , Lower > does,
	/// so A may be stored full or lower-triangular. A factorisation meeting a pivot that is not positive
	/// (or not finite) fails (info() == Eigen::NumericalIssue).
	///
	/// The factor and the solutions are the same bits for any thread count and whatever the process's BLAS and
	/// OpenMP settings: no BLAS is called, and nothing here changes a process setting.
	///
	/// Not copyable. One object must not be used from two threads at once (solve included).
	class SparseCholesky
	{
	public:
		SparseCholesky( void );
		~SparseCholesky( void );
		SparseCholesky( const SparseCholesky & ) = delete;
		SparseCholesky &operator = ( const SparseCholesky & ) = delete;

		/// Ordering used by analyzePattern / compute when no block permutation is passed.
		void setOrdering( CholeskyOrdering ordering ) { _ordering = ordering; }
		CholeskyOrdering ordering( void ) const { return _ordering; }

		/// Supernodes wider than this are cut into tiles of this many columns (SupernodalFactor::DefaultTileSize
		/// unless set; takes effect at the next analyzePattern). Other sizes change the last bits, never the thread
		/// count.
		void setTileSize( int64_t tileSize ){ _tileSize = tileSize; }

		/// analyzePattern then factorize. Returns info()==Eigen::Success.
		/// @param A                n x n, symmetric positive definite; lower triangle read.
		/// @param blockPermutation optional, n/2 entries: block k of the ordering (old block index), expanded
		///                         to both unknowns of each block; overrides setOrdering. n must then be even.
		bool compute( const Eigen::SparseMatrix< double > &A , const std::vector< int > *blockPermutation=nullptr );

		/// Symbolic analysis: ordering and the supernodal structure of L. Returns false (info()==InvalidInput)
		/// on a non-square matrix, a block permutation that is not a permutation of n/2 blocks, or lack of memory.
		bool analyzePattern( const Eigen::SparseMatrix< double > &A , const std::vector< int > *blockPermutation=nullptr );

		/// Numeric factorisation of a matrix with the pattern given to analyzePattern (lower triangle).
		/// Returns info()==Eigen::Success; NumericalIssue when a pivot is not positive, InvalidInput otherwise.
		/// @param copied optional, called once A has been copied into the factor's own form and before the numeric
		///               work; A is not read after it (the caller may release A there, lowering the peak by A's size).
		bool factorize( const Eigen::SparseMatrix< double > &A , const std::function< void () > &copied=nullptr );

		/// Success only after a complete factorisation of a positive definite matrix.
		Eigen::ComputationInfo info( void ) const { return _info; }

		/// Why the last call failed (empty after success).
		const std::string &message( void ) const { return _message; }

		/// Solves A x = b with the factor. b has n entries; the result has n entries.
		/// Requires info()==Success; otherwise, or when b has the wrong size, throws Exception.
		Eigen::VectorXd solve( const Eigen::VectorXd &b ) const;

		/// SupernodalFactor::pivots of the factor: n entries, unknown i's pivot L_kk^2 (requires info()==Success).
		std::vector< double > pivots( void ) const;

		/// Size n of the analysed matrix.
		int64_t rows( void ) const { return _n; }

		/// Entries of L (after analyzePattern): the nonzero pattern, not the supernodal padding.
		double factorNonZeros( void ) const;

		/// Floating-point operations of the numeric factorisation on the pattern (after analyzePattern): the sum of
		/// the squared column counts of L.
		double factorFlops( void ) const;

		/// Bytes the numeric factorisation will allocate beyond what is held after analyzePattern (0 before it), on
		/// the calling thread's thread count: the supernodal factor's values, the permuted copy of the lower
		/// triangle of A, and each thread's workspace. Known from the symbolic analysis.
		double factorMemoryNeed( void ) const;

		/// Peak memory the symbolic analyses of this object held so far, in bytes.
		double peakMemory( void ) const;

		/// The fill-reducing permutation in use (after analyzePattern): n entries, unknown placed k-th.
		/// Includes the analysis's postordering of the elimination tree.
		std::vector< int64_t > permutation( void ) const;

	protected:
		struct Impl;
		std::unique_ptr< Impl > _impl;
		CholeskyOrdering _ordering = CholeskyOrdering::BlockNestedDissection;
		Eigen::ComputationInfo _info = Eigen::InvalidInput;
		std::string _message = "not factorized";
		int64_t _n = 0;
		int64_t _lowerEntries = 0;
		int64_t _tileSize = 0;
		bool _analysed = false;

		void _fail( Eigen::ComputationInfo info , const std::string &message );
	};
}
