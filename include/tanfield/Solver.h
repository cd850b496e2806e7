#pragma once

// Smooth tangent vector fields from hard vertex constraints.
//
// With x the constraint vectors (each projected onto its vertex's tangent plane), P the tangent frames of the
// free vertices and D the energy's matrix (integrated over the Phong surface of the mesh), the field is
//   v = x + P y ,  y minimising ( x + P y )^T D ( x + P y ),
// that is, the solution of the reduced system ( P^T D P ) y = -P^T D x. The system matrix depends only on
// the mesh, the constrained vertex set and the options, so a Solver factors it once and solves for any number
// of constraint vector sets.
//
// Constraints may also be soft: with a weight w >= 0 a constrained vertex c is an unknown like the others, and the
// energy gains w ( A_c / l^2 ) | v_c - x_c |^2 (A_c a third of the area of c's triangles, l the mesh's mean edge
// length, so that a weight means the same on any mesh). As w grows the field tends to the hard one (the
// difference falls like 1/w); a weight of infinity (HardConstraint) is hard.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tanfield/Export.h"
#include "tanfield/Mesh.h"
#include "tanfield/Reports.h"

namespace tanfield
{
	/// The weight of a hard constraint: its vertex keeps its projected vector exactly.
	constexpr double HardConstraint = std::numeric_limits< double >::infinity();

	/// Statistics of a Solver: sizes and stage times.
	struct Statistics
	{
		std::size_t vertices = 0 , triangles = 0;
		std::size_t constrainedVertices = 0;	///< distinct hard constrained vertices
		std::size_t softVertices = 0;		///< distinct soft constrained vertices (weight < infinity), counted among the free ones
		std::size_t freeVertices = 0;		///< the unknowns are two tangent coordinates per free vertex
		std::size_t skippedTriangles = 0;	///< degenerate triangles left out of the energy
		double factorNonZeros = 0;		///< entries of the Cholesky factor
		double factorFlops = 0;			///< floating-point operations of the factorisation
		double assemblySeconds = 0;		///< frames, graph and system ("Got system")
		double factorizationSeconds = 0;	///< ordering (what of it outlasts the assembly), analysis and numeric factorisation ("Factored system")
		double lastSolveSeconds = 0;		///< the latest solve ("Solved system")
		/// How the ordering ran its METIS calls: "concurrent, on the library's private copy of METIS (file)", or
		/// "one at a time, on the process's METIS: " and why no copy could be used; empty without free vertices.
		std::string orderingRoute;
	};

	/// The factored system of one mesh, constrained vertex set and options; solve() gives the field for any
	/// vectors at those vertices.
	///
	/// Results: hard constrained vertices get their projected vector bit for bit; free and soft constrained vertices
	/// a vector of their tangent plane. The result is the same bit for bit for every Options::threads value, from run
	/// to run and for concurrent solves, and equals the command line's output for the same input: the factorisation
	/// runs on the library's own threads and calls no BLAS, so no BLAS or OpenMP setting of the host changes it.
	///
	/// With Options::symmetry N > 1 the field is an N-direction field (tanfield/Directions.h): each constraint vector
	/// names a direction (any of its N; its length does not count), kept exactly as one of the vertex's N, and solve()
	/// gives each vertex its representative direction with the field's magnitude as length (1 at hard constraints).
	/// Only the Connection energy is defined for N > 1 (InvalidInputError otherwise, and for N not in 1, 2, 3, 4, 6).
	///
	/// A Solver must not be used from two threads at once; separate Solvers may run concurrently.
	class TANFIELD_API Solver
	{
	public:
		/// Frames, assembly, ordering and factorisation.
		/// @param mesh        V vertices, T triangles, optional normals (see Mesh); read here only, without a copy: the
		///                    Solver keeps its unit normals and no reference to the mesh.
		/// @param constrained indices of the constrained vertices, at least one, each below V; repeats allowed.
		/// A connected component of the mesh without any constrained vertex gets the zero field, with one warning
		/// naming how many components and vertices that is; so does a vertex in no triangle that no hard
		/// constraint holds ("k of V vertices lie in no triangle; their vectors are zero").
		/// Throws InvalidInputError (no constraint: "Need at least one constraint vertex"; an unsupported sample
		/// count: "Only quadrature samples in {1,3,6,12,24,32} supported"; an energy out of range:
		/// "Unrecognized energy type: "; a triangle index not below V; wrongly sized normals; a vertex of a triangle
		/// whose position or normal is not finite: "Vertex v of face t has a non-finite position: (x, y, z)",
		/// "Normal v is not finite: (x, y, z)", numbers written as Python writes them),
		/// IndexOutOfRangeError ("Constrain index i out of bounds: v >= V"), FactorizationError ("Failed to
		/// factorize system: free vertex v lies in no usable triangle ..." naming the first free vertex whose
		/// triangles all have no area, or "Failed
		/// to factorize system" for any other failure) and InsufficientMemoryError (the factor would not fit,
		/// Options::memoryCheck).
		Solver( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Options &options=Options() );

		/// The same with a weight per constraint: HardConstraint (infinity) for a hard one, a finite w >= 0 for a
		/// soft one (see the top of this file). For a vertex listed twice, the later entry's weight and vector count.
		/// The system depends on the weights, so they are fixed here; solve() takes any vectors.
		/// Throws InvalidInputError also for a weight count other than the constrained list's ("Got n weights for k
		/// constraints"), a negative or NaN weight ("Constraint i has weight w: ..."), and weights that are 0 at
		/// every constrained vertex ("Every constrained vertex has weight 0, so nothing holds the field ...").
		/// A part of the mesh held only by weight-0 constraints is held by nothing, as one without constraints:
		/// "Failed to factorize system" where a field of zero energy exists there, the zero field otherwise.
		Solver( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const std::vector< double > &weights , const Options &options=Options() );
		~Solver( void );
		Solver( Solver && ) noexcept;
		Solver &operator = ( Solver && ) noexcept;

		/// The field for the given vectors at the constrained vertices.
		/// @param vectors one row per entry of the constructor's constrained list, in that order; each is projected
		///        onto its vertex's tangent plane; when a vertex is listed twice, the later vector wins.
		/// @return V x 3, one vector per vertex; soft constrained vertices get a vector of their tangent plane near
		///         their projected one, not it.
		/// Throws InvalidInputError when the row count differs from the constrained list's size, or for a vector that
		/// is not finite ("Constraint vector i is not finite: (x, y, z)").
		VectorArray solve( const Eigen::Ref< const VectorArray > &vectors );

		/// The unit normals the solver uses (the mesh's normals normalised, or the area-weighted ones): V x 3.
		const VectorArray &normals( void ) const;

		const Statistics &statistics( void ) const;

	protected:
		struct Impl;
		std::unique_ptr< Impl > _impl;
		void _build( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const std::vector< double > *weights , const Options &options );
	};

	/// One call for the simple case: Solver( mesh , constrained , options ).solve( vectors ).
	TANFIELD_API VectorArray Solve( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const Options &options=Options() );

	/// With a weight per constraint: Solver( mesh , constrained , weights , options ).solve( vectors ).
	TANFIELD_API VectorArray Solve( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const std::vector< double > &weights , const Options &options=Options() );

	/// The energy of a field on the mesh: v^T D v, the quadratic form the solve minimises (non-negative up to
	/// rounding), with the options' energy and samples (threads as in Options; progress and factorization unused).
	/// Degenerate triangles (a repeated vertex, zero or non-finite area, a non-finite element energy) add nothing,
	/// as in the solve.
	/// @param field V x 3, any vectors (their normal parts count too). With Options::symmetry N > 1 the energy of the
	///        N-direction field whose representatives are the rows' tangent parts, magnitudes their lengths: the
	///        power field's energy, which the N-field solve minimises.
	TANFIELD_API double FieldEnergy( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , const Options &options=Options() );

	/// Area-weighted vertex normals: each vertex gets the sum of its triangles' cross products (twice the area
	/// times the unit normal), unnormalised; degenerate triangles add nothing. V x 3.
	TANFIELD_API VectorArray VertexNormals( const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles );

	/// The unit normals a Solver uses for the mesh: its normals (or VertexNormals) each scaled by 1/|n|.
	TANFIELD_API VectorArray UnitNormals( const Mesh &mesh );

	/// Each vector minus its component along its vertex's unit normal: c - ( c . n ) n, as the solve uses them.
	/// @param unitNormals V x 3 (UnitNormals).
	/// Throws IndexOutOfRangeError for an index not below V and InvalidInputError for mismatched sizes.
	TANFIELD_API VectorArray ProjectConstraints( const Eigen::Ref< const VectorArray > &unitNormals , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors );
}
