#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/SparseCore>

#include "geometry/Algebra.h"
#include "geometry/RowView.h"

namespace Tolvane
{
	namespace SimplicialMesh
	{
		/// Mesh view of intrinsic dimension Dim; only the triangle surface (Dim = 2) exists.
		template< unsigned int Dim > struct EmbeddedPhongMesh;

		/// Triangle mesh with flat triangles and the Phong normal field (the normalised blend of the corner normals).
		/// A view: it holds views of the caller's arrays (geometry/RowView.h), never copies or changes them, and
		/// computes nothing at construction. Triangle t has corners triangles[t][0..2] with positions p0, p1, p2 and normals n0, n1, n2;
		/// its edge vectors are e1 = p1 - p0, e2 = p2 - p0. The per-triangle accessors do not check their input.
		template<>
		struct EmbeddedPhongMesh< 2 >
		{
			/// V vertex positions.
			const PointRows vertices;
			/// T triangles.
			const TriangleRows triangles;
			/// One unit normal per vertex; its length is the vertex count used by tangentProlongation.
			const PointRows normals;

			EmbeddedPhongMesh( const PointRows &vertices_ , const TriangleRows &triangles_ , const PointRows &normals_ )
				: vertices( vertices_ ) , triangles( triangles_ ) , normals( normals_ ) {}

			/// Flat metric of triangle t: g( a , b ) = e_{a+1} . e_{b+1}, a 2 x 2 matrix.
			Matrix< double , 2 , 2 > metric( size_t t ) const
			{
				const std::array< Point< double , 3 > , 2 > e = _edges( t );
				Matrix< double , 2 , 2 > g;
				g( 0 , 0 ) = dot( e[0] , e[0] );
				g( 1 , 0 ) = dot( e[1] , e[0] );
				g( 0 , 1 ) = dot( e[0] , e[1] );
				g( 1 , 1 ) = dot( e[1] , e[1] );
				return g;
			}

			/// sqrt( det g ) of triangle t: twice its area.
			double areaElement( size_t t ) const
			{
				const Matrix< double , 2 , 2 > g = metric( t );
				return std::sqrt( g( 1 , 1 ) * g( 0 , 0 ) - g( 1 , 0 ) * g( 0 , 1 ) );
			}

			/// Face normal e1 x e2 of triangle t, not normalised (its length is the area element).
			Point< double , 3 > faceNormal( size_t t ) const
			{
				const std::array< Point< double , 3 > , 2 > e = _edges( t );
				return cross( e[0] , e[1] );
			}

			/// { p0 , p1 , p2 } of triangle t, in corner order.
			std::array< Point< double , 3 > , 3 > cornerPositions( size_t t ) const
			{
				const TriangleIndex &tri = triangles[t];
				return {{ vertices[ tri[0] ] , vertices[ tri[1] ] , vertices[ tri[2] ] }};
			}

			/// { n0 , n1 , n2 } of triangle t, in corner order.
			std::array< Point< double , 3 > , 3 > cornerNormals( size_t t ) const
			{
				const TriangleIndex &tri = triangles[t];
				return {{ normals[ tri[0] ] , normals[ tri[1] ] , normals[ tri[2] ] }};
			}

			/// Unit Phong normal of triangle t at reference point ( s , tt ): ( ( 1-s-tt ) n0 + s n1 + tt n2 ) normalised.
			/// Equals the corner's normal at the corners; non-finite where the blend vanishes.
			Point< double , 3 > phongNormal( size_t t , double s , double tt ) const
			{
				const std::array< Point< double , 3 > , 3 > n = cornerNormals( t );
				return normalised( ( 1. - s - tt ) * n[0] + s * n[1] + tt * n[2] );
			}

			/// Tangent frame { b1 , b2 } of vertex a: unit b1 orthogonal to the re-normalised normal n^, b2 = n^ x b1,
			/// so ( b1 , b2 , n^ ) is right-handed. b1 is a pseudo-random direction drawn from a generator seeded by
			/// the vertex index alone, so the frame of a vertex is the same on every call and with any thread count.
			/// A zero normal gives a non-finite frame.
			std::array< Point< double , 3 > , 2 > tangentFrame( size_t a ) const { return TangentFrame( normals[a] , a ); }

			/// The frame tangentFrame gives a vertex of index key with this normal: a rank holding part of a mesh under
			/// its own numbering gives its vertices the frames of their global indices.
			static std::array< Point< double , 3 > , 2 > TangentFrame( const Point< double , 3 > &normal , uint64_t key );

			/// Tangent prolongation: maps two tangent coordinates per vertex to a 3D vector per vertex.
			/// @return 3V x 2V (V = normals.size()); column 2a holds b1 of vertex a in rows 3a..3a+2, column 2a+1 holds b2
			/// there; 6V stored entries, no others; PtP = I for unit, finite normals. The per-vertex loop runs on the thread pool.
			Eigen::SparseMatrix< double > tangentProlongation( void ) const;

		protected:
			std::array< Point< double , 3 > , 2 > _edges( size_t t ) const
			{
				const TriangleIndex &tri = triangles[t];
				const Point< double , 3 > &p0 = vertices[ tri[0] ];
				return {{ vertices[ tri[1] ] - p0 , vertices[ tri[2] ] - p0 }};
			}
		};
	}
}
