// Run under mpirun by petsc_solve_test: reads a mesh and constraints as the command line does, assembles the
// distributed system and prints, on rank 0, the digest of A and b in the free-vertex numbering:
//   petsc_system_probe <mesh.ply> <constraints.txt> <energy> <samples>
// prints "A <hex> b <hex> rows <2F> entries <stored entries>" and exits 0, or the report and 1.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <petscsys.h>

#include "distributed/Ranks.h"
#include "distributed/SolveDistributed.h"
#include "api/ReadMesh.h"
#include "util/Constraints.h"

using namespace Tolvane;

int main( int argc , char *argv[] )
{
	if( argc!=5 ){ std::fprintf( stderr , "Usage: %s <mesh.ply> <constraints.txt> <energy> <samples>\n" , argv[0] ) ; return 2; }
	const std::string meshName = argv[1] , constraintsName = argv[2];
	const unsigned int energy = static_cast< unsigned int >( std::atoi( argv[3] ) ) , samples = static_cast< unsigned int >( std::atoi( argv[4] ) );
	return Distributed::RunOnRanks( argv[0] , {} , [&]( MPI_Comm comm )
	{
		std::vector< Point< double , 3 > > positions , normals;
		std::vector< TriangleIndex > triangles;
		int fileType;
		tanfield::detail::ReadPlyMesh( meshName , positions , normals , triangles , fileType );
		for( Point< double , 3 > &n : normals ) n *= 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] );
		std::vector< Constraint > constraints = ReadConstraints( constraintsName );
		for( Constraint &c : constraints ) if( c.first<normals.size() ) c.second -= normals[ c.first ] * dot( c.second , normals[ c.first ] );
		const SimplicialMesh::EmbeddedPhongMesh< 2 > mesh( positions , triangles , normals );
		const Distributed::SystemDigest digest = Distributed::DigestSystem( mesh , constraints , energy , samples , comm );
		if( Distributed::Rank( comm )==0 ) std::printf( "A %016" PRIx64 " b %016" PRIx64 " rows %" PRId64 " entries %" PRId64 "\n" , digest.matrix , digest.rhs , digest.rows , digest.entries );
	} , []( const std::string &report ){ std::fprintf( stderr , "%s\n" , report.c_str() ); } , WarningSink() );
}
