#pragma once

// Between the public arrays (include/tanfield/Mesh.h) and the internal per-vertex and per-triangle vectors.

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Algebra.h"
#include "tanfield/Mesh.h"
#include "util/ThreadPool.h"

namespace tanfield
{
	namespace detail
	{
		typedef Tolvane::Point< double , 3 > Vector;

		std::vector< Vector > ToVectors( const Eigen::Ref< const VectorArray > &rows );
		VectorArray ToArray( const std::vector< Vector > &vectors );

		/// Triangles with every index checked against the vertex count (InvalidInputError naming the first bad one).
		std::vector< Tolvane::TriangleIndex > ToTriangles( const Eigen::Ref< const TriangleArray > &rows , std::size_t vertexCount );
		TriangleArray ToArray( const std::vector< Tolvane::TriangleIndex > &triangles );

		/// A number as Python's repr writes a float ("0.1", "1.0", "1e-05", "1e+16", "nan", "-inf"), so that the
		/// library's messages read the same from C++ and from Python.
		std::string NumberText( double value );
		/// "(x, y, z)" of NumberText.
		std::string RowText( const Vector &v );

		/// InvalidInputError "Vertex v of face t has a non-finite position: (x, y, z)" for the first vertex of a
		/// triangle whose position is not finite (the energy cannot be integrated there; other vertices may hold anything).
		void RequireFinitePositions( const std::vector< Vector > &positions , const std::vector< Tolvane::TriangleIndex > &triangles , const char *function );
		/// InvalidInputError "<what> i is not finite: (x, y, z)" for the first row with a NaN or infinite component; with
		/// triangles, only rows of vertices of a triangle count (a vertex in none may hold anything, as its position may).
		void RequireFinite( const std::vector< Vector > &rows , const char *what , const char *function , const std::vector< Tolvane::TriangleIndex > *triangles=nullptr );

		/// Checks the positions of the triangles' vertices (RequireFinitePositions) and the normals given (RequireFinite),
		/// then: the mesh's normals normalised in place (n * ( 1 / |n| ), as the command line does), or the
		/// area-weighted ones normalised when it has none. Throws InvalidInputError for a wrong row count.
		std::vector< Vector > UnitNormals( const Mesh &mesh , const std::vector< Vector > &positions , const std::vector< Tolvane::TriangleIndex > &triangles );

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
