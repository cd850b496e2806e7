/*
 * Divides the free vertices among ranks and builds the matrix rows and right-hand side of one
 * rank. PartitionGraph yields an owner per free vertex; that array is what NumberParts turns into
 * a rank-by-rank numbering and what the assembly tests to decide which rows are its own. Assemble
 * first fixes the sparsity pattern from the graph, then lists the triangles that matter and the
 * frames they need, and only then computes values. Compute fills one Terms per triangle on the
 * pool threads, and the calling thread adds them into the rows in triangle order.
 */
#include "distributed/RankSystem.h"

#include <algorithm>
#include <limits>

#include <metis.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "vectorfield/OptionsCheck.h"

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
				// When set, only free is meaningful: the buffer of Terms is reused between chunks,
				// so the other fields may still hold an earlier triangle's values.
				bool skip = true;
				// Free number of each corner, negative when the corner is constrained.
				int free[3];
				/// block[k][m]: the 2 x 2 block ( corner k , corner m ), row-major, for owned k and free m.
				double block[3][3][4];
				/// fixed[k]: sum over the constrained corners m of F_k^T E_km x_m, for owned k.
				double fixed[3][2];
				bool hasFixed[3];
			};

			/// R = F_k^T E_km (2 x 3), written as AssembleReducedSystem writes it.
			void RowSide( const Matrix< double , 9 , 9 > &E , unsigned int k , unsigned int m , const Frame &Fk , double R[2][3] )
			{
				// Corner k occupies rows 3k to 3k+2 of E and corner m columns 3m to 3m+2, so for
				// k=1, m=2 this reads rows 3-5 and columns 6-8.
				for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int d=0 ; d<3 ; d++ )
					R[r][d] = Fk[r][0] * E( 3*k+0 , 3*m+d ) + Fk[r][1] * E( 3*k+1 , 3*m+d ) + Fk[r][2] * E( 3*k+2 , 3*m+d );
			}

			// Completes K = R F_m, so that RowSide followed by Product gives the 2 x 2 block F_k^T
			// E_km F_m.
			void Product( const double R[2][3] , const Frame &Fm , double K[2][2] )
			{
				for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int c=0 ; c<2 ; c++ ) K[r][c] = R[r][0] * Fm[c][0] + R[r][1] * Fm[c][1] + R[r][2] * Fm[c][2];
			}

			// Fills the terms of triangle t. It writes nothing but its own Terms, which lets many
			// triangles run at once. Blocks of unowned rows and of constrained columns are left
			// unset, so the reader has to apply the same ownership and free tests.
			template< unsigned int N >
			void Compute( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const std::vector< int > &part , int rank , const std::vector< int > &frameSlot , const std::vector< Frame > &frames , const std::vector< Vector > &fixedValues , size_t t , Terms &terms )
			{
				const TriangleIndex &tri = mesh.triangles[t];
				// Set before the degenerate return below, because the caller needs the corners to
				// decide which rank counts a skipped triangle.
				for( unsigned int k=0 ; k<3 ; k++ ) terms.free[k] = free.index[ tri[k] ];
				const Matrix< double , 9 , 9 > E = ElementMatrix< N >( mesh , t , energy );
				// The rule of the CHOLMOD path, so both solvers leave out the same triangles.
				terms.skip = Tolvane::DegenerateTriangle( mesh , t , E );
				if( terms.skip ) return;

				for( unsigned int k=0 ; k<3 ; k++ )
				{
					terms.hasFixed[k] = false;
					terms.fixed[k][0] = terms.fixed[k][1] = 0.;
					const int fk = terms.free[k];
					if( fk<0 || part[fk]!=rank ) continue;
					const Frame &Fk = frames[ frameSlot[fk] ];
					for( unsigned int m=0 ; m<3 ; m++ )
					{
						const int fm = terms.free[m];
						double R[2][3] , K[2][2];
						double *block = terms.block[k][m];
						if( fm<0 )
						{
							RowSide( E , k , m , Fk , R );
							const Vector &x = fixedValues[ tri[m] ];
							// A row's own corner is free, so at most two constrained corners add
							// up here; the sum is kept positive and the caller subtracts it.
							for( unsigned int r=0 ; r<2 ; r++ ) terms.fixed[k][r] += R[r][0] * x[0] + R[r][1] * x[1] + R[r][2] * x[2];
							terms.hasFixed[k] = true;
						}
						else if( fk==fm )
						{
							// The lower triangle's values, mirrored: the matrix is symmetric to the bit.
							RowSide( E , k , k , Fk , R );
							Product( R , Fk , K );
							// K[0][1] is dropped in favour of K[1][0], since rounding can make the
							// two differ even though they are equal in exact arithmetic.
							block[0] = K[0][0] , block[1] = K[1][0] , block[2] = K[1][0] , block[3] = K[1][1];
						}
						else if( fk>fm )
						{
							RowSide( E , k , m , Fk , R );
							Product( R , frames[ frameSlot[fm] ] , K );
							block[0] = K[0][0] , block[1] = K[0][1] , block[2] = K[1][0] , block[3] = K[1][1];
						}
						else
						{
							// Block ( fk , fm ) above the diagonal: the transpose of block ( fm , fk ) as the lower triangle has it.
							const Frame &Fm = frames[ frameSlot[fm] ];
							// The corner with the larger free number goes first here too. With
							// fk=4 and fm=9, the rank owning 9 evaluates this very product in the
							// branch above, so both ranks round alike and the two blocks are exact
							// transposes.
							RowSide( E , m , k , Fm , R );
							Product( R , Fk , K );
							block[0] = K[0][0] , block[1] = K[1][0] , block[2] = K[0][1] , block[3] = K[1][1];
						}
					}
				}
			}

			template< unsigned int N >
			RankRows Assemble( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< int > &part , int rank , const std::vector< Vector > &fixedValues )
			{
				CheckEnergy( energy , "Tolvane::Distributed::AssembleRankRows" );
				const size_t F = free.size();
				RankRows rows;
				for( size_t f=0 ; f<F ; f++ ) if( part[f]==rank ) rows.owned.push_back( static_cast< int >( f ) );
				const size_t n = rows.owned.size();

				// Row pattern: the vertex's neighbours with the vertex itself in its place.
				rows.rowStart.assign( n+1 , 0 );
				// The extra 1 is the diagonal block, which the graph does not list: a vertex with
				// 6 neighbours gets 7 columns and 28 values.
				for( size_t l=0 ; l<n ; l++ ) rows.rowStart[l+1] = rows.rowStart[l] + 1 + ( graph.start[ rows.owned[l]+1 ] - graph.start[ rows.owned[l] ] );
				rows.columns.resize( static_cast< size_t >( rows.rowStart[n] ) );
				ThreadPool::ParallelFor( 0 , n , [&]( size_t l )
				{
					const int f = rows.owned[l];
					int *out = rows.columns.data() + rows.rowStart[l];
					// lowerStart[f] is where f belongs among its neighbours. For f=5 with
					// neighbours 2, 3, 8 the row becomes 2, 3, 5, 8; the binary search during
					// assembly depends on this increasing order.
					const int *first = graph.neighbours.data() + graph.start[f] , *middle = graph.neighbours.data() + graph.lowerStart[f] , *last = graph.neighbours.data() + graph.start[f+1];
					out = std::copy( first , middle , out );
					*out++ = f;
					std::copy( middle , last , out );
				} );
				// Values are accumulated, so they start at zero; an entry whose triangles are all
				// degenerate stays in the pattern as an explicit zero.
				rows.values.assign( 4*rows.columns.size() , 0. );
				rows.rhs.assign( 2*n , 0. );

				// The triangles with an owned free corner, in increasing order, and the free vertices they touch.
				std::vector< size_t > triangles;
				// Position of each free vertex in frames, or -1 if no listed triangle touches it.
				// Corners owned by other ranks get slots as well, because the off-diagonal blocks
				// need their frames.
				std::vector< int > frameSlot( F , -1 );
				std::vector< int > framed;
				for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
				{
					const TriangleIndex &tri = mesh.triangles[t];
					bool owned = false;
					for( unsigned int k=0 ; k<3 ; k++ ){ const int f = free.index[ tri[k] ] ; if( f>=0 && part[f]==rank ) owned = true; }
					if( !owned ) continue;
					triangles.push_back( t );
					for( unsigned int k=0 ; k<3 ; k++ )
					{
						const int f = free.index[ tri[k] ];
						if( f>=0 && frameSlot[f]<0 ) frameSlot[f] = static_cast< int >( framed.size() ) , framed.push_back( f );
					}
				}
				std::vector< Frame > frames( framed.size() );
				// Ranks compute the frames of shared vertices independently, so a frame may depend
				// on nothing but the mesh and the vertex; otherwise their rows would refer to
				// different unknowns.
				ThreadPool::ParallelFor( 0 , framed.size() , [&]( size_t i ){ frames[i] = mesh.tangentFrame( free.vertex[ framed[i] ] ); } );
				rows.frames.resize( n );
				for( size_t l=0 ; l<n ; l++ )
				{
					const int slot = frameSlot[ rows.owned[l] ];
					// An owned vertex that belongs to no triangle has no slot, so its frame is
					// computed here.
					rows.frames[l] = slot>=0 ? frames[ slot ] : mesh.tangentFrame( free.vertex[ rows.owned[l] ] );
				}

				// Owned vertex -> local row.
				std::vector< int > localRow( F , -1 );
				for( size_t l=0 ; l<n ; l++ ) localRow[ rows.owned[l] ] = static_cast< int >( l );

				rows.triangles = triangles.size();
				// Bounds the memory for Terms whatever the mesh size: 20000 triangles are handled
				// as 8192, 8192 and 3616.
				const size_t chunk = 8192;
				std::vector< Terms > buffer( std::min( chunk , triangles.size() ) );
				for( size_t first=0 ; first<triangles.size() ; first+=chunk )
				{
					const size_t last = std::min( first+chunk , triangles.size() );
					ThreadPool::ParallelFor( first , last , [&]( size_t i ){ Compute< N >( mesh , energy , free , part , rank , frameSlot , frames , fixedValues , triangles[i] , buffer[i-first] ); } );
					// Added in triangle order: every entry gets its terms in the same order whatever the partition.
					for( size_t i=first ; i<last ; i++ )
					{
						const Terms &terms = buffer[i-first];
						if( terms.skip )
						{
							// Counted by the rank owning the triangle's first free corner, so once over all ranks.
							const int lead = terms.free[0]>=0 ? terms.free[0] : terms.free[1]>=0 ? terms.free[1] : terms.free[2];
							// lead cannot be negative, as each listed triangle has a free corner.
							// For corners -1, 7, 4 the lead is 7, so a rank owning only 4 does not
							// count the triangle.
							if( part[lead]==rank ) rows.skipped++;
							continue;
						}
						for( unsigned int k=0 ; k<3 ; k++ )
						{
							const int fk = terms.free[k];
							if( fk<0 || part[fk]!=rank ) continue;
							const int l = localRow[fk];
							// The constrained corners' known product moves to the right-hand side,
							// hence the minus sign.
							if( terms.hasFixed[k] ) rows.rhs[2*l+0] -= terms.fixed[k][0] , rows.rhs[2*l+1] -= terms.fixed[k][1];
							const int *columnsFirst = rows.columns.data() + rows.rowStart[l] , *columnsLast = rows.columns.data() + rows.rowStart[l+1];
							for( unsigned int m=0 ; m<3 ; m++ )
							{
								const int fm = terms.free[m];
								if( fm<0 ) continue;
								// The index is into the whole columns array, not the row. Whether
								// fm was found is not checked, so the graph must list every pair
								// of free vertices that share a triangle.
								const size_t position = static_cast< size_t >( std::lower_bound( columnsFirst , columnsLast , fm ) - rows.columns.data() );
								double *value = rows.values.data() + 4*position;
								for( unsigned int e=0 ; e<4 ; e++ ) value[e] += terms.block[k][m][e];
							}
						}
					}
				}
				return rows;
			}
		}

		// Returns the owning rank of each free vertex, handling the small and edgeless cases
		// itself so that METIS only sees 1 < R < F and at least one edge.
		std::vector< int > PartitionGraph( const FreeVertexGraph &graph , int R )
		{
			const size_t F = graph.lowerStart.size();
			std::vector< int > part( F , 0 );
			if( R<=1 || F==0 ) return part;
			if( static_cast< size_t >( R )>=F )
			{
				// Ranks F to R-1 own nothing.
				for( size_t f=0 ; f<F ; f++ ) part[f] = static_cast< int >( f );
				return part;
			}
			const int64_t edges = graph.start.back();
			if( edges==0 )
			{
				// Even slices: F=5 and R=2 give 0, 0, 0, 1, 1. The product is formed in size_t so
				// that it does not overflow int.
				for( size_t f=0 ; f<F ; f++ ) part[f] = static_cast< int >( ( f * static_cast< size_t >( R ) ) / F );
				return part;
			}
			// idx_t may be 32 bits wide, depending on how METIS was built, and the casts below
			// would then truncate larger counts and offsets.
			if( F>static_cast< size_t >( std::numeric_limits< idx_t >::max() ) || edges>std::numeric_limits< idx_t >::max() )
				ThrowException( __FILE__ , __LINE__ , "Tolvane::Distributed::PartitionGraph" , "Graph too large for METIS: " , F , " nodes, " , edges , " adjacency entries" );
			std::vector< idx_t > xadj( F+1 ) , adjncy( graph.neighbours.begin() , graph.neighbours.end() ) , metisPart( F );
			for( size_t f=0 ; f<=F ; f++ ) xadj[f] = static_cast< idx_t >( graph.start[f] );
			idx_t nodes = static_cast< idx_t >( F ) , constraints = 1 , parts = R , cut = 0;
			idx_t options[ METIS_NOPTIONS ];
			METIS_SetDefaultOptions( options );
			options[ METIS_OPTION_NUMBERING ] = 0;
			options[ METIS_OPTION_SEED ] = 1;
			// The null arguments leave vertices and edges unweighted, ask for parts of equal size
			// and keep the default imbalance tolerance.
			const int status = METIS_PartGraphKway( &nodes , &constraints , xadj.data() , adjncy.data() , nullptr , nullptr , nullptr , &parts , nullptr , nullptr , options , &cut , metisPart.data() );
			if( status!=METIS_OK ) ThrowException( __FILE__ , __LINE__ , "Tolvane::Distributed::PartitionGraph" , "METIS_PartGraphKway failed with status " , status );
			for( size_t f=0 ; f<F ; f++ ) part[f] = static_cast< int >( metisPart[f] );
			return part;
		}

		// A counting sort by rank, which needs every entry of part in 0 to R-1. For part 1, 0, 1
		// and R=2, blockStart becomes 0, 1, 3 and block becomes 1, 0, 2.
		Partition NumberParts( std::vector< int > part , int R )
		{
			Partition p;
			const size_t F = part.size();
			p.blockStart.assign( R+1 , 0 );
			// Counts go one place up, so the running sum below turns them into start offsets in
			// the same array.
			for( int r : part ) p.blockStart[r+1]++;
			for( int r=0 ; r<R ; r++ ) p.blockStart[r+1] += p.blockStart[r];
			std::vector< int > next( p.blockStart.begin() , p.blockStart.end()-1 );
			p.block.resize( F );
			p.freeOfBlock.resize( F );
			for( size_t f=0 ; f<F ; f++ )
			{
				// Visiting f in increasing order is what keeps the numbers increasing within each
				// rank.
				const int b = next[ part[f] ]++;
				p.block[f] = b;
				p.freeOfBlock[b] = static_cast< int >( f );
			}
			// Moved last, since the loops above still read part.
			p.part = std::move( part );
			return p;
		}

		template< unsigned int N >
		RankRows AssembleRankRows( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< int > &part , int rank , const std::vector< Vector > &fixedValues )
		{
			return Assemble< N >( mesh , energy , free , graph , part , rank , fixedValues );
		}

		RankRows AssembleRankRows( unsigned int samples , const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< int > &part , int rank , const std::vector< Vector > &fixedValues )
		{
			// The lambda receives the sample count as a type, whose value selects the matching
			// Assemble instance at compile time.
			return DispatchSamples( samples , "Tolvane::Distributed::AssembleRankRows" , [&]( auto N ){ return Assemble< decltype( N )::value >( mesh , energy , free , graph , part , rank , fixedValues ); } );
		}

// The template's body is visible only in this source file, so callers elsewhere can link only
// against the sample counts instantiated here.
#define TANFIELD_RANK_ROWS_INSTANCE( N ) \
		template RankRows AssembleRankRows< N >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , unsigned int , const FreeVertices & , const FreeVertexGraph & , const std::vector< int > & , int , const std::vector< Vector > & );
		TANFIELD_RANK_ROWS_INSTANCE( 1 )
		TANFIELD_RANK_ROWS_INSTANCE( 3 )
		TANFIELD_RANK_ROWS_INSTANCE( 6 )
		TANFIELD_RANK_ROWS_INSTANCE( 12 )
		TANFIELD_RANK_ROWS_INSTANCE( 24 )
		TANFIELD_RANK_ROWS_INSTANCE( 32 )
#undef TANFIELD_RANK_ROWS_INSTANCE
	}
}
