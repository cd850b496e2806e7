/*
 * Redistributes a mesh held in file blocks so that each rank owns a set of vertices and holds the
 * triangles touching them. Vertices get a key along a space-filling curve and an owner, from
 * splitters in that order or from the caller's list, and move there; faces learn their corners'
 * owners from the ranks holding the file blocks, then follow. Corners owned elsewhere become
 * ghosts, filled through exchange lists that are set up once. The order of the steps matters: the
 * normals need the ghosts' positions, and the ghosts need the finished normals.
 */
#include "distributed/MeshPart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "distributed/Ranks.h"
#include "util/ThreadPool.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			typedef unsigned __int128 Composite;

			/// 21 bits per axis interleaved: x in bit 0, y in bit 1, z in bit 2 of each triple.
			uint64_t Spread( uint64_t v )
			{
				// Each step moves the upper half of every group of bits further up, until bit i
				// sits at bit 3i: 3 (bits 0 and 1) becomes 9 (bits 0 and 3).
				v &= 0x1fffff;
				v = ( v | v<<32 ) & 0x1f00000000ffffULL;
				v = ( v | v<<16 ) & 0x1f0000ff0000ffULL;
				v = ( v | v<<8 ) & 0x100f00f00f00f00fULL;
				v = ( v | v<<4 ) & 0x10c30c30c30c30c3ULL;
				v = ( v | v<<2 ) & 0x1249249249249249ULL;
				return v;
			}

			struct Box { double low[3] , high[3]; };

			/// Curve position then file index: distinct for distinct vertices, so the order is total.
			Composite Key( const Vector &p , uint64_t index , const Box &box )
			{
				uint64_t key = 0;
				for( unsigned int k=0 ; k<3 ; k++ )
				{
					const double extent = box.high[k] - box.low[k];
					// A flat axis has no extent and puts every vertex at 0, which avoids dividing
					// by zero.
					double t = extent>0 ? ( p[k] - box.low[k] ) / extent : 0.;
					// Non-finite positions go to the start of the curve.
					if( !( t>=0. ) ) t = 0.;
					if( t>1. ) t = 1.;
					// The factor is 2^21 - 1, so t = 1 lands on the largest value that Spread's
					// mask keeps.
					key |= Spread( static_cast< uint64_t >( t * 2097151. ) ) << k;
				}
				// The curve position fills the high 64 bits, so the index decides only between
				// vertices in the same cell.
				return ( static_cast< Composite >( key )<<64 ) | index;
			}

			/// The composites at global positions floor( V r / R ), r = 1 ... R-1, found by bisection on counts.
			std::vector< Composite > Splitters( const std::vector< Composite > &sorted , uint64_t V , int R , MPI_Comm comm )
			{
				// The search spans the whole 128-bit range and each step at least halves it, so
				// 128 steps bring low and high together. All ranks start from the same bounds and
				// see the same sums, so they reach the same splitters without a broadcast.
				std::vector< Composite > low( R>1 ? R-1 : 0 , 0 ) , high( low.size() , ~static_cast< Composite >( 0 ) );
				std::vector< uint64_t > mine( low.size() ) , all( low.size() );
				for( unsigned int step=0 ; step<128 && !low.empty() ; step++ )
				{
					for( size_t j=0 ; j<low.size() ; j++ )
					{
						const Composite middle = low[j] + ( high[j]-low[j] ) / 2;
						mine[j] = static_cast< uint64_t >( std::upper_bound( sorted.begin() , sorted.end() , middle ) - sorted.begin() );
					}
					MPI_Allreduce( mine.data() , all.data() , static_cast< int >( mine.size() ) , MPI_UINT64_T , MPI_SUM , comm );
					for( size_t j=0 ; j<low.size() ; j++ )
					{
						// Must be the same middle as in the counting loop; low and high have not
						// changed since. The form low + ( high-low ) / 2 cannot overflow.
						const Composite middle = low[j] + ( high[j]-low[j] ) / 2;
						// The smallest composite with more than floor( V ( j+1 ) / R ) composites at or below it.
						if( all[j] >= BlockStart( V , static_cast< int >( j+1 ) , R ) + 1 ) high[j] = middle;
						else low[j] = middle + 1;
					}
				}
				return low;
			}

			struct VertexRecord { uint64_t index ; Composite key ; Vector position , normal; };
			// The owners travel with the face, so a receiving rank can tell its ghosts and whom to
			// ask for them without another query.
			struct FaceRecord { uint64_t index ; uint32_t corners[3] ; int owners[3]; };
		}

		MeshPart PartitionMesh( MeshShare &share , MPI_Comm comm , PartitionStatistics *statistics , const std::vector< int > *parts )
		{
			const int rank = Rank( comm ) , size = Size( comm );
			MeshPart part;
			part.vertexCount = share.vertexCount , part.faceCount = share.faceCount;
			const size_t blockVertices = share.positions.size();

			// Curve keys in the global bounding box.
			Box box;
			// The inverted infinite box leaves the reductions unaffected by a rank whose block is
			// empty.
			for( unsigned int k=0 ; k<3 ; k++ ) box.low[k] = std::numeric_limits< double >::infinity() , box.high[k] = -std::numeric_limits< double >::infinity();
			for( const Vector &p : share.positions ) for( unsigned int k=0 ; k<3 ; k++ ) if( std::isfinite( p[k] ) ) box.low[k] = std::min( box.low[k] , p[k] ) , box.high[k] = std::max( box.high[k] , p[k] );
			MPI_Allreduce( MPI_IN_PLACE , box.low , 3 , MPI_DOUBLE , MPI_MIN , comm );
			MPI_Allreduce( MPI_IN_PLACE , box.high , 3 , MPI_DOUBLE , MPI_MAX , comm );
			std::vector< Composite > keys( blockVertices );
			ThreadPool::ParallelFor( 0 , blockVertices , [&]( size_t v ){ keys[v] = Key( share.positions[v] , share.firstVertex+v , box ); } );
			// Vertices to their owners; the block keeps who owns each of its vertices.
			part.blockFirst = share.firstVertex;
			// All ranks must make the same choice here, as Splitters is collective. The keys are
			// needed either way, for the local order.
			if( parts ) part.blockOwner = *parts;
			else
			{
				std::vector< Composite > sorted = keys;
				std::sort( sorted.begin() , sorted.end() );
				const std::vector< Composite > splitters = Splitters( sorted , share.vertexCount , size , comm );
				std::vector< Composite >().swap( sorted );
				part.blockOwner.resize( blockVertices );
				// Counts the splitters at or below the key, so a splitter's own vertex opens the
				// next part. With 10 vertices on 4 ranks the splitters are at positions 2, 5 and
				// 7, and the parts get 2, 3, 2 and 3 vertices.
				for( size_t v=0 ; v<blockVertices ; v++ ) part.blockOwner[v] = static_cast< int >( std::upper_bound( splitters.begin() , splitters.end() , keys[v] ) - splitters.begin() );
			}
			std::vector< VertexRecord > ownedRecords;
			{
				Routing routing( part.blockOwner , size );
				std::vector< VertexRecord > send( blockVertices );
				for( size_t v=0 ; v<blockVertices ; v++ )
				{
					VertexRecord &r = send[ routing.slot[v] ];
					r.index = share.firstVertex+v , r.key = keys[v] , r.position = share.positions[v];
					r.normal = share.fileNormals ? share.normals[v] : Vector();
				}
				std::vector< Composite >().swap( keys );
				std::vector< Vector >().swap( share.positions );
				std::vector< Vector >().swap( share.normals );
				ownedRecords = Exchange( send , routing.counts , comm );
			}
			// The records arrive grouped by source rank. The keys are distinct, so this order is
			// unique, and a record's place in it is the vertex's local index from here on.
			std::sort( ownedRecords.begin() , ownedRecords.end() , []( const VertexRecord &a , const VertexRecord &b ){ return a.key<b.key; } );
			part.owned = ownedRecords.size();

			// Owned vertices by file index, for the look-ups of the faces and of the ghost requests.
			std::vector< std::pair< uint64_t , uint32_t > > ownedByIndex( part.owned );
			for( size_t l=0 ; l<part.owned ; l++ ) ownedByIndex[l] = std::make_pair( ownedRecords[l].index , static_cast< uint32_t >( l ) );
			std::sort( ownedByIndex.begin() , ownedByIndex.end() );
			auto ownedLocal = [&]( uint64_t index )
			{
				// The index must be owned by this rank: the search does not check that it found
				// it. Pairing with 0 finds the entry whatever its local index.
				return std::lower_bound( ownedByIndex.begin() , ownedByIndex.end() , std::make_pair( index , static_cast< uint32_t >( 0 ) ) )->second;
			};

			// The owner of every corner of this rank's faces, from the corners' blocks.
			std::vector< FaceRecord > faces;
			{
				const size_t corners = 3*share.triangles.size();
				std::vector< int > where( corners );
				for( size_t c=0 ; c<corners ; c++ ) where[c] = BlockOwner( share.triangles[c/3][c%3] , share.vertexCount , size );
				Routing routing( where , size );
				std::vector< uint64_t > asked( corners );
				for( size_t c=0 ; c<corners ; c++ ) asked[ routing.slot[c] ] = share.triangles[c/3][c%3];
				std::vector< int > askedCounts;
				const std::vector< uint64_t > questions = Exchange( asked , routing.counts , comm , &askedCounts );
				std::vector< int > answers( questions.size() );
				for( size_t q=0 ; q<questions.size() ; q++ ) answers[q] = part.blockOwner[ questions[q] - part.blockFirst ];
				// The answers go back in the order of the questions, with the counts reversed, so
				// the answer for corner c comes back in the slot its question was sent from.
				const std::vector< int > owners = Exchange( answers , askedCounts , comm );

				// Each face to every distinct owner of its corners.
				std::vector< int > destinations;
				std::vector< FaceRecord > records;
				for( size_t f=0 ; f<share.triangles.size() ; f++ )
				{
					FaceRecord r;
					r.index = share.firstFace + f;
					for( unsigned int k=0 ; k<3 ; k++ ) r.corners[k] = share.triangles[f][k] , r.owners[k] = owners[ routing.slot[3*f+k] ];
					for( unsigned int k=0 ; k<3 ; k++ )
					{
						bool seen = false;
						// Owners 4, 2, 4 send the face to ranks 4 and 2 once each; a second copy
						// would be summed twice in the normals.
						for( unsigned int j=0 ; j<k ; j++ ) seen = seen || r.owners[j]==r.owners[k];
						if( !seen ) destinations.push_back( r.owners[k] ) , records.push_back( r );
					}
				}
				Routing faceRouting( destinations , size );
				std::vector< FaceRecord > send( records.size() );
				for( size_t i=0 ; i<records.size() ; i++ ) send[ faceRouting.slot[i] ] = records[i];
				std::vector< FaceRecord >().swap( records );
				faces = Exchange( send , faceRouting.counts , comm );
			}
			// Restores file order across the source ranks; floating-point sums of the normals
			// depend on it.
			std::sort( faces.begin() , faces.end() , []( const FaceRecord &a , const FaceRecord &b ){ return a.index<b.index; } );

			// Ghosts: the corners owned elsewhere, grouped by owner, each once.
			std::vector< std::pair< int , uint64_t > > ghosts;
			for( const FaceRecord &f : faces ) for( unsigned int k=0 ; k<3 ; k++ ) if( f.owners[k]!=rank ) ghosts.push_back( std::make_pair( f.owners[k] , static_cast< uint64_t >( f.corners[k] ) ) );
			// Sorting by owner and then index matches the grouping by source rank in which
			// Exchange delivers, so updateGhosts can copy what it receives straight behind the
			// owned vertices.
			std::sort( ghosts.begin() , ghosts.end() );
			ghosts.erase( std::unique( ghosts.begin() , ghosts.end() ) , ghosts.end() );
			const size_t L = part.owned + ghosts.size();
			part.global.resize( L ) , part.owner.resize( L ) , part.positions.resize( L ) , part.normals.resize( L );
			for( size_t l=0 ; l<part.owned ; l++ ) part.global[l] = ownedRecords[l].index , part.owner[l] = rank , part.positions[l] = ownedRecords[l].position , part.normals[l] = ownedRecords[l].normal;
			std::vector< VertexRecord >().swap( ownedRecords );
			for( size_t g=0 ; g<ghosts.size() ; g++ ) part.global[ part.owned+g ] = ghosts[g].second , part.owner[ part.owned+g ] = ghosts[g].first;
			part.triangles.resize( faces.size() ) , part.triangleIds.resize( faces.size() );
			for( size_t t=0 ; t<faces.size() ; t++ )
			{
				part.triangleIds[t] = faces[t].index;
				for( unsigned int k=0 ; k<3 ; k++ )
				{
					const uint64_t index = faces[t].corners[k];
					if( faces[t].owners[k]==rank ) part.triangles[t][k] = ownedLocal( index );
					else part.triangles[t][k] = static_cast< uint32_t >( part.owned + ( std::lower_bound( ghosts.begin() , ghosts.end() , std::make_pair( faces[t].owners[k] , index ) ) - ghosts.begin() ) );
				}
			}
			std::vector< FaceRecord >().swap( faces );

			// The ghost exchange: this rank asks each owner for its ghosts, in local order.
			{
				std::vector< int > counts( size , 0 );
				std::vector< uint64_t > asked( ghosts.size() );
				// The ghosts are already grouped by owner, so they can be sent as they stand,
				// without a Routing.
				for( size_t g=0 ; g<ghosts.size() ; g++ ) counts[ ghosts[g].first ]++ , asked[g] = ghosts[g].second;
				part.receiveCounts = counts;
				// What the other ranks ask for here is what this rank sends them in every later
				// update, hence the counts go to sendCounts.
				const std::vector< uint64_t > wanted = Exchange( asked , counts , comm , &part.sendCounts );
				part.sendLocal.resize( wanted.size() );
				for( size_t w=0 ; w<wanted.size() ; w++ ) part.sendLocal[w] = ownedLocal( wanted[w] );
			}
			std::vector< std::pair< uint64_t , uint32_t > >().swap( ownedByIndex );
			// Has to come before the normals, whose cross products read the positions of ghost
			// corners.
			part.updateGhosts( part.positions , comm );

			// Normals: the file's, or the area-weighted sums of the serial reader (each owned vertex's triangles are all
			// here, in file order); normalised as the run flow does, then sent to the ghosts.
			if( !share.fileNormals )
			{
				for( size_t l=0 ; l<part.owned ; l++ ) part.normals[l] = Vector();
				for( const TriangleIndex &t : part.triangles )
				{
					// The cross product is twice the triangle's area in length, so adding it
					// unnormalised gives the area weighting.
					const Vector n = cross( part.positions[ t[1] ] - part.positions[ t[0] ] , part.positions[ t[2] ] - part.positions[ t[0] ] );
					// Ghosts are left out because some of their triangles may be on other ranks;
					// they get their owners' finished normals below.
					for( unsigned int k=0 ; k<3 ; k++ ) if( t[k]<part.owned ) part.normals[ t[k] ] += n;
				}
			}
			if( !share.unitNormals ) for( size_t l=0 ; l<part.owned ; l++ ){ Vector &n = part.normals[l] ; n *= 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] ); }
			part.updateGhosts( part.normals , comm );

			// The reductions are collective, so either all ranks pass statistics or none does.
			if( statistics )
			{
				uint64_t mine[2] = { part.owned , ghosts.size() } , largest[2] , halo = ghosts.size() , total = 0;
				MPI_Allreduce( mine , largest , 2 , MPI_UINT64_T , MPI_MAX , comm );
				// A vertex counts once for each rank that holds it as a ghost.
				MPI_Allreduce( &halo , &total , 1 , MPI_UINT64_T , MPI_SUM , comm );
				statistics->largestPart = largest[0] , statistics->largestHalo = largest[1] , statistics->halo = total;
			}
			return part;
		}
	}
}
