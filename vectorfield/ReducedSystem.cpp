#include "vectorfield/ReducedSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "util/Exceptions.h"
#include "util/Plural.h"
#include "util/ThreadPool.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/Energy.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/TriangleBlocks.h"

namespace Tolvane
{
	std::string SkippedTrianglesText( size_t count )
	{
		return "Skipped " + Counted( count , "degenerate triangle" , "degenerate triangles" ) + " (a repeated vertex, zero or non-finite area, or a non-finite energy, e.g. where the blended normal vanishes); " + ( count==1 ? "it adds" : "they add" ) + " nothing to the energy";
	}

	namespace
	{
		typedef Point< double , 3 > Vector;
		typedef std::array< Vector , 2 > Frame;

		/// What one triangle adds to A and b, in tangent coordinates.
		struct Contribution
		{
			/// Free numbers of the corners, -1 for constrained ones.
			int free[3];
			/// The blocks, keyed by free number: K for free[k] >= free[m] is the lower triangle.
			TriangleBlocks blocks;
			/// A degenerate triangle: it adds nothing to A or b.
			bool skip;
		};

		template< unsigned int N >
		void Compute( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , unsigned int symmetry , const FreeVertices &free , const std::vector< Frame > &frames , const std::vector< Vector > &fixedValues , size_t t , Contribution &c )
		{
			const TriangleIndex &tri = mesh.triangles[t];
			for( unsigned int k=0 ; k<3 ; k++ ) c.free[k] = free.index[ tri[k] ];
			// E( l , m ) is D( 3 vertex( l/3 ) + l%3 , 3 vertex( m/3 ) + m%3 ): row corner first.
			const Matrix< double , 9 , 9 > E = symmetry==1 ? ElementMatrix< N >( mesh , t , energy ) : DirectionElementMatrix< N >( mesh , t , symmetry );
			c.skip = DegenerateTriangle( mesh , t , E );
			if( c.skip ) return;
			const Frame *cornerFrames[3];
			const Vector *cornerFixed[3];
			uint64_t keys[3];
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				cornerFrames[k] = c.free[k]>=0 ? &frames[ c.free[k] ] : nullptr;
				cornerFixed[k] = c.free[k]<0 ? &fixedValues[ tri[k] ] : nullptr;
				keys[k] = c.free[k]>=0 ? static_cast< uint64_t >( c.free[k] ) : 0;
			}
			ComputeTriangleBlocks( E , cornerFrames , cornerFixed , keys , c.blocks );
		}

		/// Adds a triangle's contribution into the values of A (lower pattern) and into b.
		/// Touches only entries of the triangle's free vertices.
		void Scatter( const Contribution &c , const FreeVertexGraph &graph , const int *outer , double *values , double *b )
		{
			if( c.skip ) return;
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				const int fk = c.free[k];
				if( fk<0 ) continue;
				if( c.blocks.hasFixed[k] ) b[ 2*fk+0 ] -= c.blocks.fixed[k][0] , b[ 2*fk+1 ] -= c.blocks.fixed[k][1];
				for( unsigned int m=0 ; m<3 ; m++ )
				{
					const int fm = c.free[m];
					if( fm<0 || fk<fm ) continue;
					const double ( &K )[2][2] = c.blocks.K[k][m];
					if( fk==fm )
					{
						// Diagonal block: ( 2f , 2f ) , ( 2f+1 , 2f ) in column 2f, ( 2f+1 , 2f+1 ) in column 2f+1
						const int d = outer[ 2*fk ];
						values[ d+0 ] += K[0][0];
						values[ d+1 ] += K[1][0];
						values[ outer[ 2*fk+1 ] ] += K[1][1];
					}
					else
					{
						// Block ( fk , fm ), fk > fm: the j-th lower neighbour of fm
						const int *first = graph.neighbours.data() + graph.lowerStart[fm] , *last = graph.neighbours.data() + graph.start[fm+1];
						const int j = static_cast< int >( std::lower_bound( first , last , fk ) - first );
						const int p0 = outer[ 2*fm+0 ] + 2 + 2*j , p1 = outer[ 2*fm+1 ] + 1 + 2*j;
						values[ p0+0 ] += K[0][0];
						values[ p0+1 ] += K[1][0];
						values[ p1+0 ] += K[0][1];
						values[ p1+1 ] += K[1][1];
					}
				}
			}
		}

		/// Number of ( free corner , constrained corner ) pairs of a triangle: its terms in the coupling.
		unsigned int CouplingPairs( const TriangleIndex &tri , const FreeVertices &free )
		{
			unsigned int freeCorners = 0;
			for( unsigned int k=0 ; k<3 ; k++ ) if( free.index[ tri[k] ]>=0 ) freeCorners++;
			return freeCorners*( 3-freeCorners );
		}

		/// Copies a triangle's coupling terms into its slots, in the order Scatter subtracts them from b.
		void Record( const Contribution &c , const TriangleIndex &tri , ReducedCoupling::Term *slot )
		{
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				if( c.free[k]<0 || !c.blocks.hasFixed[k] ) continue;
				bool first = true;
				for( unsigned int m=0 ; m<3 ; m++ )
				{
					if( c.free[m]>=0 ) continue;
					ReducedCoupling::Term &term = *slot++;
					term.free = c.free[k];
					term.vertex = tri[m];
					term.startsGroup = first;
					std::copy( c.blocks.R[k][m] , c.blocks.R[k][m]+6 , term.R );
					first = false;
				}
			}
		}

		/// Triangles with a free corner, grouped by colour: no two triangles of one colour share a free vertex.
		/// Greedy in triangle order with a 64-bit mask of used colours per free vertex, so the colouring depends on
		/// the mesh alone. Triangles finding all 64 colours taken at their vertices (only around vertices of very
		/// high valence) form a last group that is scattered serially.
		struct Colouring
		{
			static const unsigned int Colours = 64;
			/// Colours+2 offsets into order: group c is order[ groupStart[c] ... groupStart[c+1]-1 ]; group Colours is the serial one.
			std::vector< size_t > groupStart;
			std::vector< size_t > order;

			Colouring( const TriangleRows &triangles , const FreeVertices &free )
			{
				const size_t T = triangles.size();
				const unsigned char none = Colours+1;
				std::vector< uint64_t > used( free.size() , 0 );
				std::vector< unsigned char > colour( T );
				std::vector< size_t > count( Colours+2 , 0 );
				for( size_t t=0 ; t<T ; t++ )
				{
					int f[3];
					uint64_t taken = 0;
					bool any = false;
					for( unsigned int k=0 ; k<3 ; k++ )
					{
						f[k] = free.index[ triangles[t][k] ];
						if( f[k]>=0 ) taken |= used[ f[k] ] , any = true;
					}
					if( !any ){ colour[t] = none ; continue; }
					unsigned int c = 0;
					while( c<Colours && ( taken>>c )&1 ) c++;
					colour[t] = static_cast< unsigned char >( c );
					if( c<Colours ) for( unsigned int k=0 ; k<3 ; k++ ) if( f[k]>=0 ) used[ f[k] ] |= uint64_t( 1 )<<c;
					count[c]++;
				}
				groupStart.assign( Colours+2 , 0 );
				for( unsigned int c=0 ; c<=Colours ; c++ ) groupStart[c+1] = groupStart[c] + count[c];
				order.resize( groupStart[ Colours+1 ] );
				std::vector< size_t > next( groupStart.begin() , groupStart.end()-1 );
				for( size_t t=0 ; t<T ; t++ ) if( colour[t]!=none ) order[ next[ colour[t] ]++ ] = t;
			}
		};
	}

	bool DegenerateTriangle( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , const Matrix< double , 9 , 9 > &E )
	{
		const TriangleIndex &tri = mesh.triangles[t];
		if( tri[0]==tri[1] || tri[1]==tri[2] || tri[0]==tri[2] ) return true;
		const double sd = mesh.areaElement( t );
		if( !( sd>0 ) || !std::isfinite( sd ) ) return true;
		for( unsigned int l=0 ; l<9 ; l++ ) for( unsigned int m=0 ; m<9 ; m++ ) if( !std::isfinite( E( l , m ) ) ) return true;
		return false;
	}

	FreeVertices NumberFreeVertices( const std::vector< char > &constrained )
	{
		FreeVertices free;
		const size_t V = constrained.size();
		free.index.assign( V , -1 );
		size_t F = 0;
		for( size_t i=0 ; i<V ; i++ ) if( !constrained[i] ) F++;
		if( 2*F>static_cast< size_t >( std::numeric_limits< int >::max() ) )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::NumberFreeVertices" , "Too many free vertices for the system's int indices: " , F );
		free.vertex.reserve( F );
		for( size_t i=0 ; i<V ; i++ ) if( !constrained[i] )
		{
			free.index[i] = static_cast< int >( free.vertex.size() );
			free.vertex.push_back( i );
		}
		return free;
	}

	FreeVertexGraph BuildFreeVertexGraph( const TriangleRows &triangles , const FreeVertices &free )
	{
		const size_t F = free.size();
		FreeVertexGraph graph;

		// Candidates: for each ( triangle , free corner ), the two other corners (-1 where constrained),
		// grouped by free vertex with a counting sort.
		std::vector< int64_t > candidateStart( F+1 , 0 );
		for( const TriangleIndex &tri : triangles ) for( unsigned int k=0 ; k<3 ; k++ )
		{
			const int f = free.index[ tri[k] ];
			if( f>=0 ) candidateStart[f+1] += 2;
		}
		for( size_t f=0 ; f<F ; f++ ) candidateStart[f+1] += candidateStart[f];
		std::vector< int > candidates( static_cast< size_t >( candidateStart[F] ) );
		{
			std::vector< int64_t > next( candidateStart.begin() , candidateStart.end()-1 );
			for( const TriangleIndex &tri : triangles ) for( unsigned int k=0 ; k<3 ; k++ )
			{
				const int f = free.index[ tri[k] ];
				if( f<0 ) continue;
				candidates[ next[f]++ ] = free.index[ tri[(k+1)%3] ];
				candidates[ next[f]++ ] = free.index[ tri[(k+2)%3] ];
			}
		}

		// Per vertex: sort, drop constrained corners and the vertex itself, remove repeats (in place, at the front).
		std::vector< int64_t > count( F );
		ThreadPool::ParallelFor( 0 , F , [&]( size_t f )
		{
			int *first = candidates.data() + candidateStart[f] , *last = candidates.data() + candidateStart[f+1];
			std::sort( first , last );
			int *out = first;
			for( int *c=first ; c<last ; c++ ) if( *c>=0 && *c!=static_cast< int >( f ) && ( out==first || out[-1]!=*c ) ) *out++ = *c;
			count[f] = out - first;
		} );

		graph.start.assign( F+1 , 0 );
		for( size_t f=0 ; f<F ; f++ ) graph.start[f+1] = graph.start[f] + count[f];
		std::vector< int64_t >().swap( count );
		graph.neighbours.resize( static_cast< size_t >( graph.start[F] ) );
		graph.lowerStart.resize( F );
		ThreadPool::ParallelFor( 0 , F , [&]( size_t f )
		{
			const int *source = candidates.data() + candidateStart[f];
			int *first = graph.neighbours.data() + graph.start[f] , *last = graph.neighbours.data() + graph.start[f+1];
			std::copy( source , source + ( last - first ) , first );
			graph.lowerStart[f] = graph.start[f] + ( std::upper_bound( first , last , static_cast< int >( f ) ) - first );
		} );
		return graph;
	}

	std::vector< Frame > FreeTangentFrames( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const FreeVertices &free )
	{
		std::vector< Frame > frames( free.size() );
		ThreadPool::ParallelFor( 0 , free.size() , [&]( size_t f ){ frames[f] = mesh.tangentFrame( free.vertex[f] ); } );
		return frames;
	}

	Eigen::SparseMatrix< double > LowerPattern( const FreeVertexGraph &graph )
	{
		const size_t F = graph.lowerStart.size();
		// Column 2g: 2 + 2 L_g entries; column 2g+1: 1 + 2 L_g.
		int64_t entries = 0;
		for( size_t g=0 ; g<F ; g++ ) entries += 3 + 4*graph.lowerCount( g );
		if( entries>std::numeric_limits< int >::max() )
			ThrowException( __FILE__ , __LINE__ , "Tolvane::LowerPattern" , "Too many entries for the system's int indices: " , entries );

		const int n = static_cast< int >( 2*F );
		Eigen::SparseMatrix< double > A( n , n );
		A.resizeNonZeros( static_cast< Eigen::Index >( entries ) );
		int *outer = A.outerIndexPtr();
		{
			int64_t offset = 0;
			for( size_t g=0 ; g<F ; g++ )
			{
				const int64_t L = graph.lowerCount( g );
				outer[ 2*g+0 ] = static_cast< int >( offset ) , offset += 2 + 2*L;
				outer[ 2*g+1 ] = static_cast< int >( offset ) , offset += 1 + 2*L;
			}
			outer[n] = static_cast< int >( offset );
		}
		int *inner = A.innerIndexPtr();
		double *values = A.valuePtr();
		ThreadPool::ParallelFor( 0 , F , [&]( size_t g )
		{
			const int *first = graph.neighbours.data() + graph.lowerStart[g] , *last = graph.neighbours.data() + graph.start[g+1];
			int *even = inner + outer[ 2*g ] , *odd = inner + outer[ 2*g+1 ];
			*even++ = static_cast< int >( 2*g ) , *even++ = static_cast< int >( 2*g+1 );
			*odd++ = static_cast< int >( 2*g+1 );
			for( const int *f=first ; f<last ; f++ )
			{
				*even++ = 2*( *f ) , *even++ = 2*( *f )+1;
				*odd++ = 2*( *f ) , *odd++ = 2*( *f )+1;
			}
			std::fill( values + outer[ 2*g ] , values + outer[ 2*g+2 ] , 0. );
		} );
		return A;
	}

	void ReducedCoupling::apply( const std::vector< Vector > &fixedValues , Eigen::VectorXd &b ) const
	{
		// b[2f..2f+1] -= sum over the group's terms of R x_m, the sum formed first, as Scatter does.
		const size_t n = terms.size();
		for( size_t i=0 ; i<n ; )
		{
			if( terms[i].free<0 ){ i++ ; continue; }
			const int f = terms[i].free;
			double fixed[2] = { 0. , 0. };
			do
			{
				const Term &t = terms[i];
				const Vector &x = fixedValues[ t.vertex ];
				AddFixedTerm( t.R , x , fixed );
				i++;
			}
			while( i<n && terms[i].free>=0 && !terms[i].startsGroup );
			b[ 2*f+0 ] -= fixed[0] , b[ 2*f+1 ] -= fixed[1];
		}
	}

	template< unsigned int N >
	size_t AssembleReducedSystem( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< Frame > &frames , const std::vector< Vector > &fixedValues , Eigen::SparseMatrix< double > &A , Eigen::VectorXd &b , ReducedCoupling *coupling , unsigned int symmetry )
	{
		CheckEnergy( energy , "Tolvane::AssembleReducedSystem" );
		CheckSymmetry( symmetry , energy , "Tolvane::AssembleReducedSystem" );
		const size_t F = free.size();
		// swap: Eigen 3.4 copies a sparse matrix on assignment from a temporary.
		LowerPattern( graph ).swap( A );
		b = Eigen::VectorXd::Zero( static_cast< Eigen::Index >( 2*F ) );
		if( !F ) return 0;
		std::atomic< size_t > skipped( 0 );

		const Colouring colouring( mesh.triangles , free );
		const int *outer = A.outerIndexPtr();
		double *values = A.valuePtr();

		// The coupling's terms in the order the triangles are scattered: colour after colour, then the serial
		// group in order. Each entry of b meets at most one triangle per colour, so replaying the terms in this
		// order subtracts them from every entry in the order the assembly does.
		std::vector< int64_t > slotStart;
		if( coupling )
		{
			slotStart.assign( colouring.order.size()+1 , 0 );
			for( size_t i=0 ; i<colouring.order.size() ; i++ ) slotStart[i+1] = slotStart[i] + CouplingPairs( mesh.triangles[ colouring.order[i] ] , free );
			// Slots of triangles that record nothing keep free = -1 and are passed over.
			ReducedCoupling::Term unused{};
			unused.free = -1;
			coupling->terms.assign( static_cast< size_t >( slotStart.back() ) , unused );
		}
		auto record = [&]( size_t i , const Contribution &contribution )
		{
			if( coupling && !contribution.skip && slotStart[i+1]>slotStart[i] ) Record( contribution , mesh.triangles[ colouring.order[i] ] , coupling->terms.data() + slotStart[i] );
		};

		// Within a colour no two triangles touch the same entry, so they are scattered concurrently.
		for( unsigned int c=0 ; c<Colouring::Colours ; c++ )
			ThreadPool::ParallelFor( colouring.groupStart[c] , colouring.groupStart[c+1] , [&]( size_t i )
			{
				Contribution contribution;
				Compute< N >( mesh , energy , symmetry , free , frames , fixedValues , colouring.order[i] , contribution );
				if( contribution.skip ) skipped.fetch_add( 1 , std::memory_order_relaxed );
				Scatter( contribution , graph , outer , values , b.data() );
				record( i , contribution );
			} );

		// The rest: element matrices in parallel into a small buffer, scattered serially in order.
		{
			const size_t begin = colouring.groupStart[ Colouring::Colours ] , end = colouring.groupStart[ Colouring::Colours+1 ];
			const size_t chunk = 4096;
			std::vector< Contribution > buffer( std::min< size_t >( chunk , end-begin ) );
			for( size_t first=begin ; first<end ; first+=chunk )
			{
				const size_t last = std::min< size_t >( first+chunk , end );
				ThreadPool::ParallelFor( first , last , [&]( size_t i ){ Compute< N >( mesh , energy , symmetry , free , frames , fixedValues , colouring.order[i] , buffer[i-first] ); } );
				for( size_t i=first ; i<last ; i++ )
				{
					if( buffer[i-first].skip ) skipped.fetch_add( 1 , std::memory_order_relaxed );
					Scatter( buffer[i-first] , graph , outer , values , b.data() );
					record( i , buffer[i-first] );
				}
			}
		}
		return skipped.load();
	}

#define TANFIELD_REDUCED_SYSTEM_INSTANCE( N ) \
	template size_t AssembleReducedSystem< N >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , unsigned int , const FreeVertices & , const FreeVertexGraph & , const std::vector< Frame > & , const std::vector< Vector > & , Eigen::SparseMatrix< double > & , Eigen::VectorXd & , ReducedCoupling * , unsigned int );
	TANFIELD_REDUCED_SYSTEM_INSTANCE( 1 )
	TANFIELD_REDUCED_SYSTEM_INSTANCE( 3 )
	TANFIELD_REDUCED_SYSTEM_INSTANCE( 6 )
	TANFIELD_REDUCED_SYSTEM_INSTANCE( 12 )
	TANFIELD_REDUCED_SYSTEM_INSTANCE( 24 )
	TANFIELD_REDUCED_SYSTEM_INSTANCE( 32 )
#undef TANFIELD_REDUCED_SYSTEM_INSTANCE
}
