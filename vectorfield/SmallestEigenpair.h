#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Sparse>

#include "vectorfield/SparseCholesky.h"

namespace Tolvane
{
	/// The component of each 2 x 2 block (unknowns 2f and 2f+1) of a matrix: blocks f and g are in one component
	/// when a chain of nonzero entries of the lower triangle joins them (a stored zero, as a degenerate triangle
	/// leaves, joins nothing). Numbered 0, 1, ... in the order of each
	/// component's first block, so the numbering is fixed by the matrix alone. Returns one entry per unknown.
	std::vector< size_t > BlockComponents( const Eigen::SparseMatrix< double > &A , size_t &components );

	/// What SmallestEigenpairs found.
	struct SmallestEigenpairs
	{
		/// y: on each component, the eigenvector of that component's smallest eigenvalue, with y_c^T M y_c = 1.
		Eigen::VectorXd vector;
		/// Per component: the Rayleigh quotient y_c^T A y_c (the eigenvalue), and the largest tau the certificate
		/// proved no eigenvalue of the component lies below (0 when the quotient is within rounding of zero).
		std::vector< double > eigenvalues , lowerBounds;
		/// Block iterations made (one solve per block column each, for all components at once), and whether every
		/// component met the stopping rule within the limit.
		unsigned int iterations = 0;
		bool converged = false;
		/// Whether the certificate (a Cholesky factorisation of A - tau M on every component) succeeded; when not,
		/// why, in words a warning can carry.
		bool certified = false;
		std::string certificateFailure;
	};

	/// The smallest eigenvalue of A y = lambda M y on each component of A, and its eigenvector.
	///
	/// A: symmetric positive semi-definite, n x n, lower triangle read, every diagonal entry stored. M: the
	/// positive diagonal mass, n entries. component: one entry per unknown, components entries in all (A has no
	/// entry joining two components). start: n entries, the start vector (its part on each component must not
	/// vanish). cholesky: analysed (analyzePattern) for A's pattern; its factor is replaced here.
	///
	/// Block inverse iteration Y <- ( A + sigma M )^-1 M Y on 6 vectors (the start, then ones fixed by the indices),
	/// each step followed by Rayleigh-Ritz on each component (A is block-diagonal across components, so one factor
	/// and one solve per column serve all of them): the first Ritz vector is the estimate. Once every component's
	/// smallest Ritz value mu changes by less than 1e-3 a step, A + sigma M - ( 1 - m ) mu M is factored, m the first
	/// of 1e-3, 1e-2, 1e-1 that factors (none: the first shift stays), so that clusters of nearly equal eigenvalues
	/// no longer slow the iteration to their relative gaps. sigma is 1e-10 of the median Gershgorin
	/// row bound of M^-1 A, a scale that vertices of tiny mass (slivers) do not set, as they set the largest bound
	/// (a shift far above the smallest eigenvalues slows the iteration to a crawl); where rounding makes the
	/// shifted matrix fail to factor, sigma grows a thousandfold at a time up to 1e-10 of the largest bound. A
	/// component stops when the residual of z = K^-1 M y = rho y (K = A + sigma M), | z - rho y |_M, is at most
	/// 1e-10 rho (plus 1e-15 rho times the median bound, the solve's rounding), or at most 1e-6 rho and no longer
	/// falling by 1% an iteration (the rounding that slivers' rows add; that limit grows as much as the shift moved
	/// near mu brings K nearer singular), after at most maxIterations iterations:
	/// in the M-norm, where vertices of tiny mass weigh little (A's own residual in the M^-1 norm is theirs alone,
	/// and rounding there is all they show).
	///
	/// Certificate: Cholesky's success on a symmetric matrix proves it positive definite, so one more
	/// factorisation (on the same analysis) of A - tau_c M, tau_c = ( 1 - 1e-3 ) lambda_c on each component c whose
	/// quotient is above its rounding floor, 1e-13 |y_c|^T |A| |y_c| (A + sigma M on the others), proves that no
	/// component has an eigenvalue below its tau: that the iteration found the smallest, not another one it
	/// settled on. A quotient below minus that floor fails the certificate (A is then not semi-definite).
	///
	/// The vector work runs in index order on the calling thread: the result has the same bits for any thread
	/// count. Throws FactorizationError, naming the cause, when no shift lets A + sigma M factor, or when a
	/// vector, quotient or residual stops being finite (values beyond the range of doubles).
	///
	/// @param factorization optional wrapper of each numeric factorisation (SolveHooks::factorization).
	/// @param factored      optional, called once the shifted matrix is factored, before the iterations.
	/// @param caller        names the function in errors.
	SmallestEigenpairs SmallestEigenpairsOf( const Eigen::SparseMatrix< double > &A , const Eigen::VectorXd &mass , const std::vector< size_t > &component , size_t components , const Eigen::VectorXd &start , SparseCholesky &cholesky , const std::function< void ( const std::function< void () > & ) > &factorization , const std::function< void () > &factored , unsigned int maxIterations , const char *caller );
}
