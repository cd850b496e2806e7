#include "distributed/PartSystem.h"

#include <algorithm>

#include "geometry/PhongMesh.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/ReducedSystem.h"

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
				/// block[k][m]: the 2 x 2 block ( corner k , corner m ), row-major, for a row k and a free m.
				double block[3][3][4];
				/// fixed[k]: sum over the constrained corners m of F_k^T E_km x_m, for a row k.
				double fixed[3][2];
				bool hasFixed[3];
			};

			/// R = F_k^T E_km (2 x 3), written as AssembleReducedSystem writes it.
			void RowSide( const Matrix< double , 9 , 9 > &E , unsigned int k , unsigned int m , const Frame &Fk , double R[2][3] )
			{
				for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int d=0 ; d<3 ; d++ )
					R[r][d] = Fk[r][0] * E( 3*k+0 , 3*m+d ) + Fk[r][1] * E( 3*k+1 , 3*m+d ) + Fk[r][2] * E( 3*k+2 , 3*m+d );
			}

			void Product( const double R[2][3] , const Frame &Fm , double K[2][2] )
			{
				for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int c=0 ; c<2 ; c++ ) K[r][c] = R[r][0] * Fm[c][0] + R[r][1] * Fm[c][1] + R[r][2] * Fm[c][2];
			}

			template< unsigned int N >
			void Compute( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const MeshPart &part , unsigned int energy , const std::vector< char > &constrained , const std::vector< Frame > &frames , const std::vector< Vector > &fixedValues , size_t t , Terms &terms )
			{
				const TriangleIndex &tri = mesh.triangles[t];
				for( unsigned int k=0 ; k<3 ; k++ ) terms.free[k] = !constrained[ tri[k] ] , terms.row[k] = terms.free[k] && tri[k]<part.owned;
				const Matrix< double , 9 , 9 > E = ElementMatrix< N >( mesh , t , energy );
				// The rule of the CHOLMOD path, so both solvers leave out the same triangles.
				terms.skip = Tolvane::DegenerateTriangle( mesh , t , E );
				if( terms.skip ) return;

				for( unsigned int k=0 ; k<3 ; k++ )
				{
					terms.hasFixed[k] = false;
					terms.fixed[k][0] = terms.fixed[k][1] = 0.;
					if( !terms.row[k] ) continue;
					const Frame &Fk = frames[ tri[k] ];
					const uint64_t gk = part.global[ tri[k] ];
					for( unsigned int m=0 ; m<3 ; m++ )
					{
						double R[2][3] , K[2][2];
						double *block = terms.block[k][m];
						const uint64_t gm = part.global[ tri[m] ];
						if( !terms.free[m] )
						{
							RowSide( E , k , m , Fk , R );
							const Vector &x = fixedValues[ tri[m] ];
							for( unsigned int r=0 ; r<2 ; r++ ) terms.fixed[k][r] += R[r][0] * x[0] + R[r][1] * x[1] + R[r][2] * x[2];
							terms.hasFixed[k] = true;
						}
						else if( gk==gm )
						{
							// The lower triangle's values, mirrored: the matrix is symmetric to the bit.
							RowSide( E , k , k , Fk , R );
							Product( R , Fk , K );
							block[0] = K[0][0] , block[1] = K[1][0] , block[2] = K[1][0] , block[3] = K[1][1];
						}
						else if( gk>gm )
						{
							RowSide( E , k , m , Fk , R );
							Product( R , frames[ tri[m] ] , K );
							block[0] = K[0][0] , block[1] = K[0][1] , block[2] = K[1][0] , block[3] = K[1][1];
						}
						else
						{
							// Block ( k , m ) above the diagonal: the transpose of block ( m , k ) as the lower triangle has it.
							const Frame &Fm = frames[ tri[m] ];
							RowSide( E , m , k , Fm , R );
							Product( R , Fk , K );
							block[0] = K[0][0] , block[1] = K[1][0] , block[2] = K[0][1] , block[3] = K[1][1];
						}
					}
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
						for( unsigned int k=0 ; k<3 ; k++ )
						{
							if( !terms.row[k] ) continue;
							const int r = rowOf[ tri[k] ];
							if( terms.hasFixed[k] ) rows.rhs[2*r+0] -= terms.fixed[k][0] , rows.rhs[2*r+1] -= terms.fixed[k][1];
							const uint32_t *columnsFirst = rows.columns.data() + rows.rowStart[r] , *columnsLast = rows.columns.data() + rows.rowStart[r+1];
							for( unsigned int m=0 ; m<3 ; m++ )
							{
								if( !terms.free[m] ) continue;
								const size_t position = static_cast< size_t >( std::lower_bound( columnsFirst , columnsLast , tri[m] ) - rows.columns.data() );
								double *value = rows.values.data() + 4*position;
								for( unsigned int e=0 ; e<4 ; e++ ) value[e] += terms.block[k][m][e];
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
