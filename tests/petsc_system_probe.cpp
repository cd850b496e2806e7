// Run under mpirun by the petsc_*_test suites; each mode reads the mesh as --solver petsc does (each rank its share
// of the file, then the partition) and prints on rank 0, exiting 0, or prints the report and exits 1:
//   petsc_system_probe digest <mesh.ply> <constraints.txt> <samples>
//     for each energy, "A <hex> b <hex> rows <2F> entries <stored entries>": the system in the file's vertex numbering
//   petsc_system_probe part <mesh.ply>...
//     for each mesh, checks every rank's part against the serial reader's mesh (values bit for bit, owned vertices split among the
//     ranks, each owned vertex with all its triangles, ghosts exactly the other corners) and prints
//     "read <each|root>" and one line "rank <r> owned <n> ghosts <g> triangles <t>" per rank, then "ok"
//   petsc_system_probe write <mesh.ply> <output>... [-- <mesh.ply> <output>...]...
//     for each mesh, writes the field v = ( y nz , -x , 0.1 z + nx ) (unit normal n) of every vertex with the ranks'
//     writer, to each of its outputs
//   petsc_system_probe solve <mesh.ply> <constraints.txt> <output prefix> [<mesh.ply> <constraints.txt> <output prefix>]...
//     for each mesh, the run flow of the command line once per energy, into <prefix><energy>.txt

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/ReadMesh.h"
#include "distributed/MeshPart.h"
#include "distributed/MeshShare.h"
#include "distributed/PartConstraints.h"
#include "distributed/PartOutput.h"
#include "distributed/Ranks.h"
#include "distributed/RunFlowOnRanks.h"
#include "distributed/SolveDistributed.h"
#include "io/Constraints.h"

using namespace Tolvane;
typedef Point< double , 3 > Vector;

namespace
{
	bool Same( const Vector &a , const Vector &b ){ return !std::memcmp( &a , &b , sizeof( Vector ) ); }

	void CheckPart( const std::string &meshName , MPI_Comm comm )
	{
		const int rank = Distributed::Rank( comm ) , size = Distributed::Size( comm );
		Distributed::MeshShare share = Distributed::ReadMeshShare( meshName , comm );
		const bool eachRankRead = share.eachRankRead;
		const Distributed::MeshPart part = Distributed::PartitionMesh( share , comm );

		// The serial reader's mesh, normals normalised as the run flow does.
		std::vector< Vector > positions , normals;
		std::vector< TriangleIndex > triangles;
		int fileType;
		tanfield::detail::ReadPlyMesh( meshName , positions , normals , triangles , fileType );
		for( Vector &n : normals ) n *= 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] );
		const size_t V = positions.size();

		std::stringstream problems;
		if( part.vertexCount!=V || part.faceCount!=triangles.size() ) problems << "counts " << part.vertexCount << " " << part.faceCount << "; ";
		for( size_t l=0 ; l<part.global.size() ; l++ )
		{
			const uint64_t i = part.global[l];
			if( i>=V ){ problems << "index " << i << "; " ; continue; }
			if( !Same( part.positions[l] , positions[i] ) || !Same( part.normals[l] , normals[i] ) ) problems << "values of vertex " << i << "; ";
			if( ( l<part.owned )!=( part.owner[l]==rank ) ) problems << "owner of local " << l << "; ";
		}
		// Each vertex owned by exactly one rank, and the ghosts' owners right.
		std::vector< int > owners( V , 0 ) , all( V , 0 );
		for( size_t l=0 ; l<part.owned ; l++ ) owners[ part.global[l] ] = rank+1;
		MPI_Allreduce( owners.data() , all.data() , static_cast< int >( V ) , MPI_INT , MPI_SUM , comm );
		std::vector< int > count( V , 0 ) , counts( V , 0 );
		for( size_t l=0 ; l<part.owned ; l++ ) count[ part.global[l] ] = 1;
		MPI_Allreduce( count.data() , counts.data() , static_cast< int >( V ) , MPI_INT , MPI_SUM , comm );
		for( size_t i=0 ; i<V ; i++ ) if( counts[i]!=1 ) problems << "vertex " << i << " owned " << counts[i] << " times; ";
		for( size_t l=part.owned ; l<part.global.size() ; l++ ) if( part.global[l]<V && all[ part.global[l] ]!=part.owner[l]+1 ) problems << "ghost owner of " << part.global[l] << "; ";
		// The triangles: exactly those with an owned corner, in file order, corners right.
		std::vector< char > mine( V , 0 );
		for( size_t l=0 ; l<part.owned ; l++ ) mine[ part.global[l] ] = 1;
		std::vector< uint64_t > expected;
		for( size_t t=0 ; t<triangles.size() ; t++ ) if( mine[ triangles[t][0] ] || mine[ triangles[t][1] ] || mine[ triangles[t][2] ] ) expected.push_back( t );
		if( part.triangleIds!=expected ) problems << "triangle set (" << part.triangleIds.size() << " for " << expected.size() << "); ";
		else for( size_t t=0 ; t<expected.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( part.global[ part.triangles[t][k] ]!=triangles[ expected[t] ][k] ) problems << "corner of triangle " << expected[t] << "; ";
		// Ghosts: exactly the corners of those triangles that are owned elsewhere.
		std::vector< uint64_t > ghosts( part.global.begin()+part.owned , part.global.end() ) , wanted;
		for( uint64_t t : expected ) for( unsigned int k=0 ; k<3 ; k++ ) if( !mine[ triangles[t][k] ] ) wanted.push_back( triangles[t][k] );
		std::sort( ghosts.begin() , ghosts.end() ) , std::sort( wanted.begin() , wanted.end() );
		wanted.erase( std::unique( wanted.begin() , wanted.end() ) , wanted.end() );
		if( ghosts!=wanted ) problems << "ghost set; ";

		std::stringstream line;
		line << "rank " << rank << " owned " << part.owned << " ghosts " << part.global.size()-part.owned << " triangles " << part.triangles.size() << ( problems.str().empty() ? "" : " PROBLEMS " ) << problems.str().substr( 0 , 400 ) << "\n";
		const std::string text = line.str();
		int length = static_cast< int >( text.size() );
		std::vector< int > lengths( size ) , offsets( size , 0 );
		MPI_Gather( &length , 1 , MPI_INT , lengths.data() , 1 , MPI_INT , 0 , comm );
		for( int r=1 ; r<size ; r++ ) offsets[r] = offsets[r-1] + lengths[r-1];
		std::string report( rank==0 ? static_cast< size_t >( offsets[size-1] + lengths[size-1] ) : 0 , ' ' );
		MPI_Gatherv( text.data() , length , MPI_CHAR , &report[0] , lengths.data() , offsets.data() , MPI_CHAR , 0 , comm );
		if( rank==0 ) std::printf( "read %s\n%s%s" , eachRankRead ? "each" : "root" , report.c_str() , report.find( "PROBLEMS" )==std::string::npos ? "ok\n" : "" );
	}

	void WriteField( const std::string &meshName , const std::vector< std::string > &outputs , MPI_Comm comm )
	{
		Distributed::MeshShare share = Distributed::ReadMeshShare( meshName , comm );
		const Distributed::MeshPart part = Distributed::PartitionMesh( share , comm );
		std::vector< Vector > field( part.owned );
		for( size_t l=0 ; l<part.owned ; l++ )
		{
			const Vector &p = part.positions[l] , &n = part.normals[l];
			field[l] = Vector( p[1]*n[2] , -p[0] , 0.1*p[2] + n[0] );
		}
		for( const std::string &output : outputs ) Distributed::WritePartOutput( output , share , part , field , share.fileType==1 , comm );
	}
}

int main( int argc , char *argv[] )
{
	const std::string mode = argc>1 ? argv[1] : "";
	const bool digest = mode=="digest" && argc==5 , checkPart = mode=="part" && argc>=3 , write = mode=="write" && argc>=4 , solve = mode=="solve" && argc>=5 && ( argc-2 )%3==0;
	if( !digest && !checkPart && !write && !solve ){ std::fprintf( stderr , "Usage: %s digest|part|write|solve ... (see the source)\n" , argv[0] ) ; return 2; }
	return Distributed::RunOnRanks( argv[0] , {} , [&]( MPI_Comm comm )
	{
		if( checkPart ){ for( int a=2 ; a<argc ; a++ ) CheckPart( argv[a] , comm ) ; return; }
		if( write )
		{
			for( int a=2 ; a<argc ; )
			{
				int end = a+1;
				while( end<argc && std::strcmp( argv[end] , "--" ) ) end++;
				WriteField( argv[a] , std::vector< std::string >( argv+a+1 , argv+end ) , comm );
				a = end+1;
			}
			return;
		}
		if( solve )
		{
			for( int a=2 ; a<argc ; a+=3 ) for( unsigned int energy=0 ; energy<3 ; energy++ )
			{
				Distributed::RunSettings settings;
				settings.mesh = argv[a] , settings.constraints = argv[a+1] , settings.output = std::string( argv[a+2] ) + std::to_string( energy ) + ".txt";
				settings.energy = energy;
				Distributed::RunFlowOnRanks( settings , comm );
			}
			return;
		}
		const unsigned int samples = static_cast< unsigned int >( std::atoi( argv[4] ) );
		Distributed::MeshShare share = Distributed::ReadMeshShare( argv[2] , comm );
		const Distributed::MeshPart part = Distributed::PartitionMesh( share , comm );
		const std::vector< Constraint > constraints = Distributed::Rank( comm )==0 ? ReadConstraints( argv[3] ) : std::vector< Constraint >();
		const Distributed::PartConstraints partConstraints = Distributed::DistributeConstraints( part , constraints , true , comm );
		for( unsigned int energy=0 ; energy<3 ; energy++ )
		{
			const Distributed::SystemDigest d = Distributed::DigestSystem( part , partConstraints , energy , samples , comm );
			if( Distributed::Rank( comm )==0 ) std::printf( "A %016" PRIx64 " b %016" PRIx64 " rows %" PRId64 " entries %" PRId64 "\n" , d.matrix , d.rhs , d.rows , d.entries );
		}
	} , []( const std::string &report ){ std::fprintf( stderr , "%s\n" , report.c_str() ); } , []( const std::string &report ){ std::fprintf( stderr , "%s\n" , report.c_str() ); } );
}
