#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"

// The reduced system of the constrained solve, formed straight from the element matrices.
//
// With D the 3V x 3V energy matrix, P the 3V x 2V tangent prolongation, S the 2V x 2F selection of the free
// vertices' coordinates and x the 3V-vector of fixed values, the solve needs only
//   A = S^T P^T D P S  (2F x 2F)   and   b = -S^T P^T D x  (2F).
// Block ( f , g ) of A is the sum, over the triangles holding free vertices f and g, of F_f^T E_fg F_g, where
// E_fg is the 3 x 3 block of the triangle's element matrix between the two corners and F_f the 3 x 2 tangent
// frame ( b1 , b2 ) of f; b collects the same products with a constrained corner's fixed vector in place of
// F_g. So neither D nor P is ever formed, and no sparse product is evaluated.
namespace Tolvane
{
	/// The unknowns of the reduced system: the vertices that are not constrained.
	struct FreeVertices
	{
		/// V entries: the free number f of vertex i, or -1 when i is constrained.
		std::vector< int > index;
		/// F entries: the vertex with free number f; increasing, so free numbers follow vertex order.
		std::vector< size_t > vertex;

		/// F.
		size_t size( void ) const { return vertex.size(); }
	};

	/// A triangle whose energy is not defined, left out of the energy: a repeated vertex, a zero or non-finite area
	/// element, or an element matrix E (ElementMatrix of the triangle) with a non-finite entry (for instance where
	/// the blended normal vanishes). Its element matrix would put infinities or NaNs into the whole system.
	bool DegenerateTriangle( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , const Matrix< double , 9 , 9 > &E );

	/// Numbers the vertices not flagged as constrained consecutively, in increasing vertex order.
	/// @param constrained V flags (non-zero: constrained).
	/// Throws Exception when 2F does not fit the int indices of the system matrix.
	FreeVertices NumberFreeVertices( const std::vector< char > &constrained );

	/// Graph of the free vertices: f and g (f != g) are joined when a triangle holds both.
	/// Compressed adjacency in the form NestedDissection takes, and the pattern of the reduced system's blocks.
	struct FreeVertexGraph
	{
		/// F+1 offsets: the neighbours of f are neighbours[ start[f] ... start[f+1]-1 ].
		std::vector< int64_t > start;
		/// Free numbers, sorted increasing within each list; symmetric, no self loops, no repeats.
		std::vector< int > neighbours;
		/// F entries: the position in neighbours of f's first neighbour greater than f (start[f+1] if none).
		std::vector< int64_t > lowerStart;

		/// Number of neighbours of f greater than f: the off-diagonal blocks of block column f in the lower triangle.
		int64_t lowerCount( size_t f ) const { return start[f+1] - lowerStart[f]; }
	};

	/// Builds the free-vertex graph from the triangles. Corners that are constrained are skipped; a triangle with
	/// a repeated vertex joins its distinct vertices only. Parallel over free vertices; the result does not depend
	/// on the thread count.
	/// @param triangles T triangles, every index below free.index.size().
	FreeVertexGraph BuildFreeVertexGraph( const TriangleRows &triangles , const FreeVertices &free );

	/// Tangent frames { b1 , b2 } of the free vertices, entry f for free vertex free.vertex[f]:
	/// mesh.tangentFrame( free.vertex[f] ), the frame tangentProlongation() uses. Parallel over free vertices.
	std::vector< std::array< Point< double , 3 > , 2 > > FreeTangentFrames( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const FreeVertices &free );

	/// Sparsity pattern of the lower triangle of A, all values zero.
	/// @return 2F x 2F, column-major, compressed, rows sorted within each column. Block column g holds
	/// column 2g: rows 2g, 2g+1, then 2f, 2f+1 for each neighbour f > g in increasing order;
	/// column 2g+1: row 2g+1, then 2f, 2f+1 for the same f. Every free vertex has its diagonal block, even one in
	/// no triangle. Offsets are counted in 64 bits; throws Exception when the entry count does not fit int.
	Eigen::SparseMatrix< double > LowerPattern( const FreeVertexGraph &graph );

	/// The part of b = -S^T P^T D x that couples free vertices to constrained ones, kept by AssembleReducedSystem
	/// so that b can be formed again for other fixed values without any element matrix. Terms are grouped per
	/// ( triangle , free corner ); apply() forms each group's sum and subtracts it, in the assembly's order, so
	/// it gives the assembled b bit for bit for the same fixed values.
	struct ReducedCoupling
	{
		struct Term
		{
			int free;			///< free number f: the term goes to b[2f], b[2f+1]; -1 in an unused slot (passed over)
			uint32_t vertex;		///< the constrained vertex m whose fixed vector it multiplies
			bool startsGroup;		///< first term of its ( triangle , free corner ) group
			double R[6];			///< F_f^T E_fm, 2 x 3 row-major
		};
		std::vector< Term > terms;

		/// b -= the coupling applied to the fixed values (V vectors, read at constrained vertices only).
		void apply( const std::vector< Point< double , 3 > > &fixedValues , Eigen::VectorXd &b ) const;
	};

	/// Assembles the lower triangle of A = S^T P^T D P S and b = -S^T P^T D x in one pass over the triangles.
	///
	/// Each triangle's element matrix (ElementMatrix< N >) is turned into 2 x 2 tangent blocks F_k^T E_km F_m of
	/// its free corner pairs, which are added into A, and into F_k^T E_km x_m for free corner k and constrained
	/// corner m, which are subtracted from b (ComputeTriangleBlocks, which the PETSc ranks' rows use as well). Triangles are coloured so that no two of one colour share a free
	/// vertex; colours run one after the other, the triangles of a colour in parallel, so every entry receives its
	/// terms in the same order for any thread count and no lock is needed. The result is byte-identical for any
	/// ThreadPool::NumThreads.
	///
	/// @param mesh        V positions, T triangles, V unit normals.
	/// @param energy      0 Connection, 1 Hodge, 2 Killing; any other value throws Exception before any work.
	/// @param free        the free vertices (NumberFreeVertices).
	/// @param graph       their graph (BuildFreeVertexGraph of the same triangles).
	/// @param frames      F tangent frames (FreeTangentFrames).
	/// @param fixedValues V vectors; entry i is x at constrained vertex i (entries of free vertices are not read).
	/// @param A           out: 2F x 2F, the lower triangle (row >= column) with the pattern of LowerPattern( graph ).
	/// @param b           out: 2F entries; unknowns 2f, 2f+1 are the b1, b2 coordinates of free vertex f.
	/// @param coupling    optional out: the terms of b, so that b can be formed again for other fixed values.
	/// @param symmetry    1: the vector field of the energy; 2, 3, 4 or 6: the power field of that symmetry
	///                    (DirectionElementMatrix, Connection only; vectors, frames and fixed values are power vectors).
	/// N is the quadrature sample count: 1, 3, 6, 12, 24 or 32.
	/// @return the number of degenerate triangles left out of A and b: a repeated vertex index, a zero or non-finite
	/// area element, or an element matrix with a non-finite entry. Only triangles with a free corner are examined
	/// (the others add nothing either way). A free vertex left in no valid triangle makes A singular.
	template< unsigned int N >
	size_t AssembleReducedSystem( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< std::array< Point< double , 3 > , 2 > > &frames , const std::vector< Point< double , 3 > > &fixedValues , Eigen::SparseMatrix< double > &A , Eigen::VectorXd &b , ReducedCoupling *coupling=nullptr , unsigned int symmetry=1 );

	/// The warning for count triangles AssembleReducedSystem left out: "Skipped 1 degenerate triangle (...); it adds
	/// nothing to the energy", "Skipped 2 degenerate triangles (...); they add ...".
	std::string SkippedTrianglesText( size_t count );
}
