#pragma once

// The public arrays (include/tanfield/Mesh.h) as the internal code reads them: views of their rows, no copies; and
// the checks and texts the library's messages share.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"
#include "geometry/TriangleIndices.h"
#include "tanfield/IO.h"
#include "tanfield/Mesh.h"
#include "util/ThreadPool.h"

namespace tanfield
{
	namespace detail
	{
		typedef Tolvane::Point< double , 3 > Vector;

		/// The rows of triangles, a view (the array must outlive it), with every index checked against the vertex
		/// count (IndexOutOfRangeError naming the first bad one).
		template< typename Array >
		Tolvane::TriangleRows CheckedTriangles( const Array &triangles , std::size_t vertexCount )
		{
			const Tolvane::TriangleRows rows = Tolvane::TriangleRowsOf( triangles );
			Tolvane::CheckTriangleIndices( rows , vertexCount , "tanfield::Mesh" );
			return rows;
		}

		/// ( vertex , vector ) pairs as Constraints, in their order.
		Constraints ToConstraints( const std::vector< std::pair< std::uint64_t , Vector > > &pairs );

		/// A number as Python's repr writes a float ("0.1", "1.0", "1e-05", "1e+16", "nan", "-inf"), so that the
		/// library's messages read the same from C++ and from Python.
		std::string NumberText( double value );
		/// "(x, y, z)" of NumberText.
		std::string RowText( const Vector &v );

		/// InvalidInputError "Vertex v of face t has a non-finite position: (x, y, z)" for the first vertex of a
		/// triangle whose position is not finite (the energy cannot be integrated there; other vertices may hold anything).
		void RequireFinitePositions( const Tolvane::PointRows &positions , const Tolvane::TriangleRows &triangles , const char *function );
		/// InvalidInputError "<what> i is not finite: (x, y, z)" for the first row with a NaN or infinite component; with
		/// triangles, only rows of vertices of a triangle count (a vertex in none may hold anything, as its position may).
		void RequireFinite( const Tolvane::PointRows &rows , const char *what , const char *function , const Tolvane::TriangleRows *triangles=nullptr );

		/// Checks the positions of the triangles' vertices (RequireFinitePositions) and the normals given (RequireFinite),
		/// then: V x 3, the mesh's normals normalised (n * ( 1 / |n| ), as the command line does), or the area-weighted
		/// ones normalised when it has none. Throws InvalidInputError for a wrong row count.
		VectorArray UnitNormals( const Mesh &mesh , const Tolvane::PointRows &positions , const Tolvane::TriangleRows &triangles );

		/// Sets the calling thread's loop thread count while alive (0: the processors of the affinity mask).
		class ThreadCount
		{
		public:
			explicit ThreadCount( unsigned int threads ) : _saved( Tolvane::ThreadPool::NumThreads )
			{
				Tolvane::ThreadPool::NumThreads = threads ? threads : Tolvane::ThreadPool::HardwareThreads();
			}
			~ThreadCount( void ){ Tolvane::ThreadPool::NumThreads = _saved; }
			ThreadCount( const ThreadCount & ) = delete;
			ThreadCount &operator = ( const ThreadCount & ) = delete;
		protected:
			unsigned int _saved;
		};
	}
}
