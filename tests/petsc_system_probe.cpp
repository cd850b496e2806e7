// Run under mpirun by petsc_solve_test: reads a mesh and constraints as the command line does under
// --solver petsc (each rank its share of the file, then the partition), assembles the distributed system and
// prints, on rank 0, the digest of A and b in the file's vertex numbering:
//   petsc_system_probe <mesh.ply> <constraints.txt> <energy> <samples>
// prints "A <hex> b <hex> rows <2F> entries <stored entries>" and exits 0, or the report and 1.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "distributed/MeshPart.h"
#include "distributed/MeshShare.h"
#include "distributed/PartConstraints.h"
#include "distributed/Ranks.h"
#include "distributed/SolveDistributed.h"
#include "util/Constraints.h"

using namespace Tolvane;

int main( int argc , char *argv[] )
{
	if( argc!=5 ){ std::fprintf( stderr , "Usage: %s <mesh.ply> <constraints.txt> <energy> <samples>\n" , argv[0] ) ; return 2; }
	const std::string meshName = argv[1] , constraintsName = argv[2];
	const unsigned int energy = static_cast< unsigned int >( std::atoi( argv[3] ) ) , samples = static_cast< unsigned int >( std::atoi( argv[4] ) );
	return Distributed::RunOnRanks( argv[0] , {} , [&]( MPI_Comm comm )
	{
		Distributed::MeshShare share = Distributed::ReadMeshShare( meshName , comm );
		const Distributed::MeshPart part = Distributed::PartitionMesh( share , comm );
		const std::vector< Constraint > constraints = Distributed::Rank( comm )==0 ? ReadConstraints( constraintsName ) : std::vector< Constraint >();
		const Distributed::PartConstraints partConstraints = Distributed::DistributeConstraints( part , constraints , true , comm );
		const Distributed::SystemDigest digest = Distributed::DigestSystem( part , partConstraints , energy , samples , comm );
		if( Distributed::Rank( comm )==0 ) std::printf( "A %016" PRIx64 " b %016" PRIx64 " rows %" PRId64 " entries %" PRId64 "\n" , digest.matrix , digest.rhs , digest.rows , digest.entries );
	} , []( const std::string &report ){ std::fprintf( stderr , "%s\n" , report.c_str() ); } , WarningSink() );
}
