/*
 * Builds the vertex graph of the mesh in distributed form and has PETSc split it with PT-Scotch
 * into one part per rank. Each rank turns its faces into directed edges, sends them to the ranks
 * whose vertex blocks hold their first ends, and compresses what it receives into the adjacency
 * rows of its own block. All ranks must enter GraphParts together, since the exchange and the
 * PETSc objects span the communicator.
 */
#include "distributed/GraphPartition.h"

#include <algorithm>
#include <cstring>

#include <petscmat.h>

#include "distributed/Exchange.h"
#include "distributed/Ranks.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			void Check( PetscErrorCode code , const char *call )
			{
				// The line reported is this helper's, so the call name is what tells one failing
				// step from another.
				if( code ) ThrowException( __FILE__ , __LINE__ , "Tolvane::Distributed::GraphParts" , "PETSc failed in " , call , " (code " , static_cast< int >( code ) , ")" );
			}
			struct Edge { uint64_t from , to; };
		}

		bool GraphPartsRequested( void )
		{
			char value[64] = { 0 };
			PetscBool set = PETSC_FALSE;
			PetscOptionsGetString( nullptr , nullptr , "-tanfield_partition" , value , sizeof( value ) , &set );
			return set && !std::strcmp( value , "ptscotch" );
		}

		std::vector< int > GraphParts( const MeshShare &share , MPI_Comm comm )
		{
			const int rank = Rank( comm ) , size = Size( comm );
			const uint64_t V = share.vertexCount , first = BlockStart( V , rank , size ) , n = BlockStart( V , rank+1 , size ) - first;
			// Both directions of every edge go to the block of its first vertex.
			std::vector< Edge > edges;
			std::vector< int > destinations;
			// Corners that repeat an index are skipped, so a degenerate face adds no edge from a
			// vertex to itself.
			for( const TriangleIndex &t : share.triangles ) for( unsigned int k=0 ; k<3 ; k++ ) for( unsigned int m=0 ; m<3 ; m++ ) if( k!=m && t[k]!=t[m] )
				edges.push_back( Edge{ t[k] , t[m] } ) , destinations.push_back( BlockOwner( t[k] , V , size ) );
			Routing routing( destinations , size );
			std::vector< Edge > send( edges.size() );
			for( size_t i=0 ; i<edges.size() ; i++ ) send[ routing.slot[i] ] = edges[i];
			std::vector< Edge >().swap( edges );
			std::vector< Edge > mine = Exchange( send , routing.counts , comm );
			std::vector< Edge >().swap( send );
			// An edge shared by two triangles arrives twice in each direction. Sorting puts the
			// copies side by side for unique, and puts the rows in order, which the filling of ja
			// relies on.
			std::sort( mine.begin() , mine.end() , []( const Edge &a , const Edge &b ){ return a.from<b.from || ( a.from==b.from && a.to<b.to ); } );
			mine.erase( std::unique( mine.begin() , mine.end() , []( const Edge &a , const Edge &b ){ return a.from==b.from && a.to==b.to; } ) , mine.end() );

			// MatCreateMPIAdj takes arrays from PetscMalloc and frees them with the matrix.
			PetscInt *ia , *ja;
			Check( PetscMalloc1( n+1 , &ia ) , "PetscMalloc1" );
			Check( PetscMalloc1( mine.size() , &ja ) , "PetscMalloc1" );
			std::fill( ia , ia+n+1 , 0 );
			for( size_t e=0 ; e<mine.size() ; e++ ) ia[ mine[e].from - first + 1 ]++ , ja[e] = static_cast< PetscInt >( mine[e].to );
			// Turns row lengths, stored one place late, into row starts: rows of 2, 0 and 1
			// neighbours are counted as 0 2 0 1 and become 0 2 2 3.
			for( uint64_t r=0 ; r<n ; r++ ) ia[r+1] += ia[r];
			Mat adjacency;
			Check( MatCreateMPIAdj( comm , static_cast< PetscInt >( n ) , static_cast< PetscInt >( V ) , ia , ja , nullptr , &adjacency ) , "MatCreateMPIAdj" );
			MatPartitioning partitioning;
			Check( MatPartitioningCreate( comm , &partitioning ) , "MatPartitioningCreate" );
			Check( MatPartitioningSetAdjacency( partitioning , adjacency ) , "MatPartitioningSetAdjacency" );
			Check( MatPartitioningSetType( partitioning , MATPARTITIONINGPTSCOTCH ) , "MatPartitioningSetType" );
			Check( MatPartitioningSetNParts( partitioning , size ) , "MatPartitioningSetNParts" );
			IS parts;
			Check( MatPartitioningApply( partitioning , &parts ) , "MatPartitioningApply" );
			const PetscInt *indices;
			Check( ISGetIndices( parts , &indices ) , "ISGetIndices" );
			std::vector< int > result( indices , indices+n );
			Check( ISRestoreIndices( parts , &indices ) , "ISRestoreIndices" );
			ISDestroy( &parts );
			MatPartitioningDestroy( &partitioning );
			MatDestroy( &adjacency );
			return result;
		}
	}
}
