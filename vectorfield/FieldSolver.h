#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SparseCholesky.h"

namespace Tolvane
{
	/// What a solve tells and lets its caller do along the way.
	struct SolveHooks
	{
		/// Called when a stage ends: "Got system", "Factored system", "Solved system", with its seconds.
		std::function< void ( const std::string &stage , double seconds ) > progress;
		/// Runs the numeric factorisation (the work passed in) on the calling thread; empty: run it directly.
		std::function< void ( const std::function< void () > &factorize ) > factorization;
		/// Whether CheckFactorFitsInMemory runs before the numeric factorisation.
		bool memoryCheck = true;
		/// What to do when soft penalties must grow by a factor to hold their part (vectorfield/SoftHold.h), for the
		/// report; empty: "the soft weights need to grow by a factor of at least <factor>".
		std::function< std::string ( double factor ) > softWeightAdvice;
	};

	/// The reduced system of one mesh and constrained vertex set, factored once, solved for any fixed values.
	///
	/// With x the fixed values at the constrained vertices (zero elsewhere), P S the tangent frames of the free
	/// vertices and D the energy matrix, the field is v = x + P S y where
	///   ( S^T P^T D P S ) y = -S^T P^T D x .
	/// A = S^T P^T D P S depends on the constrained set only: it is assembled and factored by the constructor;
	/// b is formed per solve from the kept coupling terms (ReducedCoupling), with the same operations as a
	/// direct assembly, so every solve gives the bits a one-time assembly would.
	/// Soft constrained vertices (vectorfield/SoftConstraints.h) are free vertices with a penalty k: A gains k on
	/// their two diagonal entries, b gains k F^T x at each solve.
	class FieldSolver
	{
	public:
		/// @param mesh        V positions, T triangles, V unit normals; read by the constructor only.
		/// @param constrained V flags, non-zero at constrained vertices.
		/// @param energy      0 Connection, 1 Hodge, 2 Killing.
		/// @param samples     1, 3, 6, 12, 24 or 32. Both checked first by CheckSolveOptions (function "FitVF").
		/// @param penalties   V entries, k >= 0 at the soft constrained vertices (SoftPenalties), 0 elsewhere; or empty:
		///                    no soft constraint, and no operation of the hard solve changes.
		/// @param symmetry    1: a vector field; 2, 3, 4 or 6: the power field of an N-direction field
		///                    (vectorfield/DirectionEnergy.h), whose fixed values are power vectors in the vertices'
		///                    frames and whose energy must be Connection (CheckSymmetry, function "FitVF").
		/// A connected component of the mesh without a constrained vertex (hard, or soft with k > 0) gets the zero
		/// field (one warning gives how many components and vertices). A vertex in no triangle that no hard constraint
		/// or positive penalty holds gets a zero vector (one warning). A free vertex whose triangles are all unusable
		/// throws FactorizationError "Failed to factorize system: free vertex <v> lies in no usable triangle ..."; any
		/// other failed factorisation "Failed to factorize system" (function "FitVF"), with the reason when soft
		/// penalties alone hold a part too weakly for the solve (vectorfield/SoftHold.h), which a successful
		/// factorisation warns about.
		FieldSolver( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< char > &constrained , unsigned int energy , unsigned int samples , const SolveHooks &hooks=SolveHooks() , const std::vector< double > &penalties=std::vector< double >() , unsigned int symmetry=1 );

		/// The field for the fixed values: V vectors, read at the hard constrained vertices and at those with a
		/// penalty only.
		/// @return V vectors: the fixed value (bit for bit) at hard constrained vertices, the solution elsewhere.
		std::vector< Point< double , 3 > > solve( const std::vector< Point< double , 3 > > &fixedValues ) const;
		/// The same written as V rows of three doubles at rows (row-major, packed; every row is written).
		void solve( const std::vector< Point< double , 3 > > &fixedValues , double *rows ) const;

		size_t freeVertexCount( void ) const { return _free.size(); }
		double factorNonZeros( void ) const { return _factorNonZeros; }
		double factorFlops( void ) const { return _factorFlops; }
		/// Triangles left out of the energy as degenerate (a repeated vertex, zero or non-finite area, a non-finite element
		/// matrix); the constructor warns once with the count when there are any.
		size_t degenerateTriangles( void ) const { return _degenerateTriangles; }
		double assemblySeconds( void ) const { return _assemblySeconds; }
		double factorizationSeconds( void ) const { return _factorizationSeconds; }
		/// How the ordering's METIS calls ran (MetisLane::Route); empty without free vertices.
		const std::string &orderingRoute( void ) const { return _orderingRoute; }
		/// Seconds of the latest solve.
		double lastSolveSeconds( void ) const { return _lastSolveSeconds; }

	protected:
		size_t _vertexCount;
		unsigned int _symmetry = 1;
		size_t _degenerateTriangles = 0;
		FreeVertices _free;
		std::vector< std::array< Point< double , 3 > , 2 > > _frames;
		ReducedCoupling _coupling;
		/// ( free number , k ) of the free vertices with a penalty k > 0, in increasing free number.
		std::vector< std::pair< size_t , double > > _penalties;
		SparseCholesky _cholesky;
		SolveHooks _hooks;
		double _factorNonZeros = 0 , _factorFlops = 0 , _assemblySeconds = 0 , _factorizationSeconds = 0;
		std::string _orderingRoute;
		std::vector< char > _zeroed;	// vertices fixed to zero as parts without a constraint (empty: none)

		/// Assembly and factorisation for the constrained flags; warn: report the degenerate triangles.
		void _build( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< char > &constrained , unsigned int energy , unsigned int samples , const std::vector< double > &penalties , bool warn );
		/// The solve, handing vertex i's vector to store( i , v ) once for every vertex.
		template< typename Store > void _solve( const std::vector< Point< double , 3 > > &fixedValues , Store store ) const;
		mutable double _lastSolveSeconds = 0;
	};

	/// Throws InsufficientMemoryError ("Not enough memory for the Cholesky factor: ...", both figures)
	/// when needBytes exceeds AvailableMemory() (util/MemoryAvailable.h). FieldSolver calls it between the
	/// symbolic analysis and the numeric factorisation.
	void CheckFactorFitsInMemory( double needBytes );
}
