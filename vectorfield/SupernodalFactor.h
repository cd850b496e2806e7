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
	/// The symbolic structure of a supernodal Cholesky factor L of P A P^T (as AnalyseSymbolic gives it).
	/// Supernode s holds columns super[s] ... super[s+1]-1; its row indices are rows[ pi[s] ... pi[s+1]-1 ],
	/// increasing, the supernode's own columns first; its values are a dense column-major block of
	/// ( pi[s+1]-pi[s] ) x ( super[s+1]-super[s] ) at offset px[s] of the factor's values (xsize in all).
	/// Descendants of a supernode in the supernodal elimination tree have lower numbers.
	struct SupernodalStructure
	{
		int64_t n = 0 , xsize = 0;
		std::vector< int64_t > super , pi , px , rows;
		std::vector< int64_t > permutation;	///< n entries: the original index of the unknown placed k-th
	};

	/// Numeric supernodal Cholesky factorisation and solve on a given structure, on the library's own threads.
	///
	/// Left-looking over the supernodes: each supernode gathers its columns of A and the updates of the
	/// descendants whose rows meet its columns, in increasing descendant order, then factors its block.
	/// Independent subtrees of the supernodal elimination tree run concurrently; a large supernode is cut into
	/// tiles of tileSize() columns (and rows) whose updates and factorisation run concurrently too. Every entry
	/// is computed by the same operations in the same order for any thread count: the tiles depend on the sizes
	/// alone, the order of the updates on the tree alone, and the dense kernels (DenseKernels.h) are
	/// single-threaded. So the factor and the solutions are the same bits for 1 or any number of threads, and
	/// whatever the process's BLAS or OpenMP settings (the process's BLAS is not called).
	///
	/// One object must not be used from two threads at once; separate objects may.
	class SupernodalFactor
	{
	public:
		/// Tile edge used when none is set: supernodes of more columns are cut into tiles.
		static const int64_t DefaultTileSize = 256;

		/// Takes the structure and derives the elimination tree and the descendant lists from it.
		explicit SupernodalFactor( SupernodalStructure structure );

		/// A different tile edge (at least 1), for tests that need small supernodes cut; changes the last bits.
		void setTileSize( int64_t tileSize );
		int64_t tileSize( void ) const { return _tileSize; }

		/// Factors the lower triangle of A (row >= column, in the original numbering; the upper triangle is not
		/// read), whose pattern must lie within the analysed one (entries outside it are not read), on `threads` threads (the calling one included).
		/// @return true on success; false when a pivot is not positive or not finite, with message() saying which:
		/// "matrix is not positive definite (pivot k of n)" or "non-finite pivot k of n" (k in the permuted order).
		/// @param copied called once the factor holds its own permuted copy of A, before the supernodes are factored;
		///               A is not read after it, so the caller may release A there and not hold both with the factor.
		bool factorize( const Eigen::SparseMatrix< double > &A , unsigned int threads , const std::function< void () > &copied=nullptr );

		const std::string &message( void ) const { return _message; }

		/// Solves A x = b with the factor (after a successful factorize) on `threads` threads (the calling one
		/// included); b and the result have n entries. Independent subtrees run concurrently, and every entry is
		/// computed by the same operations in the same order for any thread count: the same bits.
		Eigen::VectorXd solve( const Eigen::VectorXd &b , unsigned int threads=1 ) const;

		/// The factor's values: xsize() doubles, laid out as described for SupernodalStructure (the upper
		/// triangles of the diagonal blocks hold no meaning). Empty before a successful factorize.
		const double *values( void ) const { return _values.get(); }
		int64_t xsize( void ) const { return _structure.xsize; }
		/// The pivots L_kk^2 of the factor (after a successful factorize), in the original numbering: entry i is the
		/// pivot of unknown i, the part of A_ii left when the unknowns eliminated before it are taken out.
		std::vector< double > pivots( void ) const;
		const std::vector< int64_t > &permutation( void ) const { return _structure.permutation; }
		int64_t supernodes( void ) const { return static_cast< int64_t >( _structure.super.size() ) - 1; }

		/// Bytes factorize allocates on `threads` threads beyond what the object holds before: the factor's
		/// values, the permuted copy of the lower triangle of A (lowerEntries entries) and each thread's workspace.
		double factorizeBytes( int64_t lowerEntries , unsigned int threads ) const;

	protected:
		struct Workspace;
		struct Schedule;

		SupernodalStructure _structure;
		std::vector< int64_t > _parent;		///< parent supernode, -1 at a root
		std::vector< int64_t > _updateStart , _updates;	///< descendants updating supernode s: _updates[ _updateStart[s] ... ]
		int64_t _maxRows = 0 , _maxUpdate = 0;	///< rows of the tallest supernode; entries of the largest update (default tile)
		int64_t _tileSize = DefaultTileSize;
		std::unique_ptr< double[] > _values;
		std::string _message;

		// The permuted lower triangle of A, by column: rows of column c at _aRows[ _aStart[c] ... ].
		std::vector< int64_t > _aStart;
		std::vector< int > _aRows;
		std::vector< double > _aValues;

		void _permuteLower( const Eigen::SparseMatrix< double > &A );
		/// Factors supernode s; false (and the failing column in failure) when a pivot is not positive or not finite.
		bool _factorSupernode( int64_t s , Workspace &workspace , Schedule *schedule , int64_t &failure , bool &nonFinite );
		void _assembleTile( int64_t s , int64_t c0 , int64_t c1 , Workspace &workspace ) const;
	};
}
