#include "distributed/PartSystem.h"

#include <algorithm>

#include "geometry/PhongMesh.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/TriangleBlocks.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			typedef std::array< Vector , 2 > Frame;

			/// One triangle's terms for the rows of its owned free corners.
			struct Terms
			{
				bool skip = true;
				/// Per corner: free (not constrained) and owned free.
				bool free[3] , row[3];
				/// The blocks, keyed by file index: K for the larger index first is the lower triangle's.
				TriangleBlocks blocks;
			};

			template< unsigned int N >
			void Compute( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const MeshPart &part , unsigned int energy , const std::vector< char > &constrained , const std::vector< Frame > &frames , const std::vector< Vector > &fixedValues , size_t t , Terms &terms )
			{
				const TriangleIndex &tri = mesh.triangles[t];
				for( unsigned int k=0 ; k<3 ; k++ ) terms.free[k] = !constrained[ tri[k] ] , terms.row[k] = terms.free[k] && tri[k]<part.owned;
				const Matrix< double , 9 , 9 > E = ElementMatrix< N >( mesh , t , energy );
				// The rule of the CHOLMOD path, so both solvers leave out the same triangles.
				terms.skip = Tolvane::DegenerateTriangle( mesh , t , E );
				if( terms.skip ) return;
				const Frame *cornerFrames[3];
				const Vector *cornerFixed[3];
				uint64_t keys[3];
				for( unsigned int k=0 ; k<3 ; k++ )
				{
					cornerFrames[k] = terms.free[k] ? &frames[ tri[k] ] : nullptr;
					cornerFixed[k] = terms.free[k] ? nullptr : &fixedValues[ tri[k] ];
					keys[k] = part.global[ tri[k] ];
				}
				// Free numbers follow file order, so these are the CHOLMOD path's blocks.
				ComputeTriangleBlocks( E , cornerFrames , cornerFixed , keys , terms.blocks );
			}

			/// Block ( k , m ) of row k, row-major, for free corners k and m: the lower triangle's K, transposed above
			/// the diagonal and mirrored on it, so the matrix is symmetric to the bit.
			void RowBlock( const TriangleBlocks &blocks , const uint64_t keys[3] , unsigned int k , unsigned int m , double block[4] )
			{
				if( k==m )
				{
					const double ( &K )[2][2] = blocks.K[k][k];
					block[0] = K[0][0] , block[1] = K[1][0] , block[2] = K[1][0] , block[3] = K[1][1];
				}
				else if( keys[k]>keys[m] )
				{
					const double ( &K )[2][2] = blocks.K[k][m];
					block[0] = K[0][0] , block[1] = K[0][1] , block[2] = K[1][0] , block[3] = K[1][1];
				}
				else
				{
					const double ( &K )[2][2] = blocks.K[m][k];
					block[0] = K[0][0] , block[1] = K[1][0] , block[2] = K[0][1] , block[3] = K[1][1];
				}
			}

			template< unsigned int N >
			PartRows Assemble( const MeshPart &part , unsigned int energy , const std::vector< char > &constrained , const std::vector< Vector > &fixedValues )
			{
				CheckEnergy( energy , "Tolvane::Distributed::AssemblePartRows" );
				const SimplicialMesh::EmbeddedPhongMesh< 2 > mesh( part.positions , part.triangles , part.normals );
				const size_t L = part.global.size();
				PartRows rows;
				std::vector< int > rowOf( L , -1 );
				for( size_t l=0 ; l<part.owned ; l++ ) if( !constrained[l] ) rowOf[l] = static_cast< int >( rows.vertices.size() ) , rows.vertices.push_back( static_cast< uint32_t >( l ) );
				const size_t n = rows.vertices.size();

				// Row pattern: the free corners of the vertex's triangles, itself included, increasing.
				std::vector< std::vector< uint32_t > > neighbours( n );
				for( const TriangleIndex &t : part.triangles ) for( unsigned int k=0 ; k<3 ; k++ )
				{
					const int r = rowOf[ t[k] ];
					if( r<0 ) continue;
					for( unsigned int m=0 ; m<3 ; m++ ) if( !constrained[ t[m] ] ) neighbours[r].push_back( t[m] );
				}
				rows.rowStart.assign( n+1 , 0 );
				for( size_t r=0 ; r<n ; r++ )
				{
					std::vector< uint32_t > &list = neighbours[r];
					list.push_back( rows.vertices[r] );
					std::sort( list.begin() , list.end() );
					list.erase( std::unique( list.begin() , list.end() ) , list.end() );
					rows.rowStart[r+1] = rows.rowStart[r] + static_cast< int64_t >( list.size() );
				}
				rows.columns.reserve( static_cast< size_t >( rows.rowStart[n] ) );
				for( std::vector< uint32_t > &list : neighbours ){ rows.columns.insert( rows.columns.end() , list.begin() , list.end() ) ; std::vector< uint32_t >().swap( list ); }
				std::vector< std::vector< uint32_t > >().swap( neighbours );
				rows.values.assign( 4*rows.columns.size() , 0. );
				rows.rhs.assign( 2*n , 0. );

				// Frames of every free local vertex, seeded by the file index as the serial solve seeds them.
				std::vector< Frame > frames( L );
				ThreadPool::ParallelFor( 0 , L , [&]( size_t l ){ if( !constrained[l] ) frames[l] = SimplicialMesh::EmbeddedPhongMesh< 2 >::TangentFrame( part.normals[l] , part.global[l] ); } );
				rows.frames.resize( n );
				for( size_t r=0 ; r<n ; r++ ) rows.frames[r] = frames[ rows.vertices[r] ];

				// The triangles with an owned free corner, in file order.
				std::vector< size_t > triangles;
				for( size_t t=0 ; t<part.triangles.size() ; t++ )
				{
					bool owned = false;
					for( unsigned int k=0 ; k<3 ; k++ ) owned = owned || rowOf[ part.triangles[t][k] ]>=0;
					if( owned ) triangles.push_back( t );
				}
				rows.triangles = triangles.size();
				const size_t chunk = 8192;
				std::vector< Terms > buffer( std::min( chunk , triangles.size() ) );
				for( size_t first=0 ; first<triangles.size() ; first+=chunk )
				{
					const size_t last = std::min( first+chunk , triangles.size() );
					ThreadPool::ParallelFor( first , last , [&]( size_t i ){ Compute< N >( mesh , part , energy , constrained , frames , fixedValues , triangles[i] , buffer[i-first] ); } );
					// Added in triangle order: every entry gets its terms in the same order whatever the partition.
					for( size_t i=first ; i<last ; i++ )
					{
						const Terms &terms = buffer[i-first];
						const TriangleIndex &tri = part.triangles[ triangles[i] ];
						if( terms.skip )
						{
							// Counted by the rank owning the triangle's first free corner, so once over all ranks.
							const unsigned int lead = terms.free[0] ? 0 : terms.free[1] ? 1 : 2;
							if( terms.row[lead] ) rows.skipped++;
							continue;
						}
						const uint64_t keys[3] = { part.global[ tri[0] ] , part.global[ tri[1] ] , part.global[ tri[2] ] };
						for( unsigned int k=0 ; k<3 ; k++ )
						{
							if( !terms.row[k] ) continue;
							const int r = rowOf[ tri[k] ];
							if( terms.blocks.hasFixed[k] ) rows.rhs[2*r+0] -= terms.blocks.fixed[k][0] , rows.rhs[2*r+1] -= terms.blocks.fixed[k][1];
							const uint32_t *columnsFirst = rows.columns.data() + rows.rowStart[r] , *columnsLast = rows.columns.data() + rows.rowStart[r+1];
							for( unsigned int m=0 ; m<3 ; m++ )
							{
								if( !terms.free[m] ) continue;
								const size_t position = static_cast< size_t >( std::lower_bound( columnsFirst , columnsLast , tri[m] ) - rows.columns.data() );
								double *value = rows.values.data() + 4*position , block[4];
								RowBlock( terms.blocks , keys , k , m , block );
								for( unsigned int e=0 ; e<4 ; e++ ) value[e] += block[e];
							}
						}
					}
				}
				return rows;
			}
		}

		PartRows AssemblePartRows( unsigned int samples , const MeshPart &part , unsigned int energy , const std::vector< char > &constrained , const std::vector< Vector > &fixedValues )
		{
			return DispatchSamples( samples , "Tolvane::Distributed::AssemblePartRows" , [&]( auto N ){ return Assemble< decltype( N )::value >( part , energy , constrained , fixedValues ); } );
		}
	}
}
