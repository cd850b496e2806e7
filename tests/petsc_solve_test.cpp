#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "mesh_fixtures.h"
#include "mpi_run.h"
#include "run_binary.h"

// The solve on PETSc, run as users run it: the built tanfield under a real mpirun on this machine (shared memory
// between ranks, loopback only), checked against the default CHOLMOD solve of the same files.

using namespace TestSupport;

namespace
{
	/// A closed irregular surface: an icosphere with seeded radial noise, and an open curved patch with a boundary.
	Files NoisySphere( void )
	{
		MeshData mesh = Icosphere( 3 );
		std::mt19937 generator{ 3 };
		std::uniform_real_distribution< double > radius( 0.93 , 1.07 );
		for( Vec3 &p : mesh.vertices ) p *= radius( generator );
		return Write( "sphere" , mesh , { 0 , 57 , 211 , 400 , 613 } );
	}
	Files Patch( void ){ return Write( "patch" , CurvedPatch( 14 ) , { 0 , 14 , 112 , 224 } ); }

	/// The digests of the three energies' systems, one line each.
	std::vector< std::string > Probe( int ranks , const Files &files )
	{
		const Result r = RunCommand( MpiRun( ranks , TANFIELD_PETSC_PROBE , { "digest" , files.mesh , files.constraints , "3" } ) );
		EXPECT_EQ( r.status , 0 ) << r.err;
		EXPECT_TRUE( std::regex_match( r.out , std::regex( "(A [0-9a-f]{16} b [0-9a-f]{16} rows [0-9]+ entries [0-9]+\n){3}" ) ) ) << r.out;
		return Lines( r.out );
	}
}

// The command line's run flow for both meshes and the three energies in one launch per rank count.
TEST( PetscSolve , AgreesWithCholmodForEveryEnergyOnOneTwoAndThreeRanks )
{
	const std::vector< Files > meshes = { NoisySphere() , Patch() };
	std::vector< std::vector< std::vector< std::string > > > references;
	for( const Files &files : meshes ) references.push_back( Reference( files ) );
	for( int ranks=1 ; ranks<=3 ; ranks++ )
	{
		SCOPED_TRACE( "ranks " + std::to_string( ranks ) );
		std::vector< std::string > args = { "solve" };
		for( const Files &files : meshes ) args.insert( args.end() , { files.mesh , files.constraints , files.directory + "/petsc_" + std::to_string( ranks ) + "_" } );
		const Result r = RunCommand( MpiRun( ranks , TANFIELD_PETSC_PROBE , args ) );
		ASSERT_EQ( r.status , 0 ) << r.err;
		EXPECT_EQ( r.err , "" );
		for( size_t m=0 ; m<meshes.size() ; m++ ) for( unsigned int energy=0 ; energy<3 ; energy++ )
		{
			SCOPED_TRACE( meshes[m].mesh + " energy " + std::to_string( energy ) );
			ExpectAgreement( meshes[m] , references[m][energy] , Lines( ReadFile( meshes[m].directory + "/petsc_" + std::to_string( ranks ) + "_" + std::to_string( energy ) + ".txt" ) ) );
		}
	}
}

// On a flat mesh e_z has no tangent part anywhere, so the near-null space keeps two directions; more ranks than
// free vertices leave some ranks without rows. Both meshes and the three energies in one launch.
TEST( PetscSolve , FlatMeshAndRanksWithoutRows )
{
	const std::vector< Files > meshes = { Write( "flat" , FlatGrid( 10 , 1. , 0.3 ) , { 0 , 60 , 120 } ) , Write( "tiny" , FlatGrid( 1 ) , { 0 , 3 } ) };
	std::vector< std::string > args = { "solve" };
	for( const Files &files : meshes ) args.insert( args.end() , { files.mesh , files.constraints , files.directory + "/petsc_" } );
	const Result r = RunCommand( MpiRun( 3 , TANFIELD_PETSC_PROBE , args ) );
	ASSERT_EQ( r.status , 0 ) << r.err;
	for( const Files &files : meshes )
	{
		const std::vector< std::vector< std::string > > reference = Reference( files );
		for( unsigned int energy=0 ; energy<3 ; energy++ )
		{
			SCOPED_TRACE( files.mesh + " energy " + std::to_string( energy ) );
			ExpectAgreement( files , reference[energy] , Lines( ReadFile( files.directory + "/petsc_" + std::to_string( energy ) + ".txt" ) ) );
		}
	}
}

// Both solvers leave out the same degenerate triangles and say so once.
TEST( PetscSolve , DegenerateTrianglesLeftOutAsByCholmod )
{
	MeshData mesh = Icosphere( 3 );
	const Tolvane::TriangleIndex first = mesh.triangles[0];
	// A zero-area triangle through a new (constrained) vertex on an edge, and one with a repeated corner.
	mesh.vertices.push_back( ( mesh.vertices[ first[0] ] + mesh.vertices[ first[1] ] ) * 0.5 );
	mesh.normals.push_back( mesh.normals[ first[0] ] );
	const uint32_t middle = static_cast< uint32_t >( mesh.size()-1 );
	mesh.triangles.push_back( Tolvane::TriangleIndex( first[0] , first[1] , middle ) );
	mesh.triangles.push_back( Tolvane::TriangleIndex( 5 , 5 , 9 ) );
	const Files files = Write( "degenerate" , mesh , { 0 , 200 , middle } );
	const std::vector< std::vector< std::string > > reference = Reference( files );
	const std::string out = files.directory + "/petsc.txt";
	std::vector< std::string > args = Args( files , out , 0 );
	args.push_back( "--solver" ) , args.push_back( "petsc" );
	const Result r = RunCommand( MpiRun( 3 , TANFIELD_BINARY , args ) );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_EQ( CountOf( r.err , "Skipped 2 degenerate triangles" ) , 1 ) << r.err;
	ExpectAgreement( files , reference[0] , Lines( ReadFile( out ) ) );
	const RunResult cholmod = RunTanfield( Args( files , out , 0 ) );
	EXPECT_EQ( CountOf( cholmod.err , "Skipped 2 degenerate triangles" ) , 1 ) << cholmod.err;
}

// A and b in the free-vertex numbering, read back from PETSc: the same bits whatever the partition. The rows the
// ranks assemble are compared for 1, 2, 3 and 5 parts in one process (petsc_part_system_test); here the matrix
// and vector PETSc builds from them, on one rank and on three.
TEST( PetscSolve , SystemIsTheSameBitsForAnyRankCount )
{
	const Files files = NoisySphere();
	const std::vector< std::string > one = Probe( 1 , files );
	ASSERT_EQ( one.size() , 3u );
	EXPECT_EQ( Probe( 3 , files ) , one );
	// The digest does see the values: the energies give different systems on the same pattern.
	EXPECT_NE( one[0] , one[1] );
	EXPECT_NE( one[1] , one[2] );
}

TEST( PetscSolve , RunsWithoutMpirunOnOneRankAndSpeaksOnceUnderIt )
{
	const Files files = NoisySphere();
	const std::string direct = files.directory + "/direct.txt" , one = files.directory + "/one.txt";
	std::vector< std::string > args = Args( files , direct , 0 );
	args.insert( args.end() , { "--solver" , "petsc" , "--verbose" } );
	std::vector< std::string > directCommand( 1 , TANFIELD_BINARY );
	directCommand.insert( directCommand.end() , args.begin() , args.end() );
	const Result r = RunCommand( directCommand );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_NE( r.out.find( "rank: " ) , std::string::npos ) << r.out;
	args[4] = one;
	ASSERT_EQ( RunCommand( MpiRun( 1 , TANFIELD_BINARY , args ) ).status , 0 );
	EXPECT_EQ( ReadFile( direct ) , ReadFile( one ) );

	const Result three = RunCommand( MpiRun( 3 , TANFIELD_BINARY , args ) );
	ASSERT_EQ( three.status , 0 ) << three.err;
	for( const char *line : { "Vertices / Simplices: " , "Got system: " , "Set up solver: " , "Solved system: " , "Peak memory: " } ) EXPECT_EQ( CountOf( three.out , line ) , 1 ) << line;
	EXPECT_TRUE( std::regex_search( three.out , std::regex( "\nSolver: PETSc KSP cg, PC gamg, 3 ranks: [0-9]+ iterations, relative residual [0-9.e+-]+ \\(CONVERGED_RTOL\\)\n" ) ) ) << three.out;
}

// PETSc's options reach it from after --petsc and from PETSC_OPTIONS; MUMPS gives the direct solve.
TEST( PetscSolve , PetscOptionsPassThrough )
{
	const Files files = Patch();
	const std::vector< std::vector< std::string > > reference = Reference( files );
	const std::string out = files.directory + "/mumps.txt";
	std::vector< std::string > args = Args( files , out , 1 );
	args.insert( args.end() , { "--solver" , "petsc" , "--verbose" , "--petsc" , "-pc_type" , "cholesky" , "-pc_factor_mat_solver_type" , "mumps" } );
	const Result mumps = RunCommand( MpiRun( 2 , TANFIELD_BINARY , args ) );
	ASSERT_EQ( mumps.status , 0 ) << mumps.err;
	EXPECT_NE( mumps.out.find( "PC cholesky (mumps), 2 ranks: 1 iteration," ) , std::string::npos ) << mumps.out;
	ExpectAgreement( files , reference[1] , Lines( ReadFile( out ) ) );

	const Result limited = RunCommand( MpiRun( 2 , TANFIELD_BINARY , { "--in" , files.mesh , files.constraints , "--out" , out , "--solver" , "petsc" } ) , { "PETSC_OPTIONS=-ksp_max_it 2" } );
	EXPECT_EQ( limited.status , 1 );
	EXPECT_NE( limited.err.find( "The PETSc solve did not converge: DIVERGED_ITS after 2 iterations, relative residual " ) , std::string::npos ) << limited.err;
}

// Whichever rank fails, every rank ends with status 1 and the report is printed once.
TEST( PetscSolve , FailureOnAnyRankEndsEveryRankWithOneReport )
{
	const Files files = NoisySphere();
	const std::string out = files.directory + "/out.txt";
	struct Case { std::string name ; std::vector< std::string > args ; std::string report; };
	// A vertex in no triangle is found by the one rank that owns it.
	MeshData lonely = Icosphere( 3 );
	lonely.vertices.push_back( Vec3( 3. , 0. , 0. ) ) , lonely.normals.push_back( Vec3( 1. , 0. , 0. ) );
	const Files isolated = Write( "isolated" , lonely , { 0 , 100 } );
	std::ofstream( files.directory + "/bad.txt" ) << "0 1 0 0\n5000 0 1 0\n";
	const Case cases[] =
	{
		{ "constraint out of range" , { "--in" , files.mesh , files.directory + "/bad.txt" , "--out" , out } , "Constrain index 1 out of bounds: 5000 >= 642" } ,
		{ "free vertex in no triangle" , { "--in" , isolated.mesh , isolated.constraints , "--out" , out } , "Free vertex 642 lies in no usable triangle" } ,
		{ "not converged" , { "--in" , files.mesh , files.constraints , "--out" , out , "--petsc" , "-ksp_max_it" , "3" } , "did not converge: DIVERGED_ITS after 3 iterations" } ,
		{ "output on rank 0 cannot be written" , { "--in" , files.mesh , files.constraints , "--out" , files.directory + "/missing/out.txt" } , "Failed to open file for writing" } ,
		{ "unsupported sample count" , { "--in" , files.mesh , files.constraints , "--qSamples" , "5" } , "Only quadrature samples in {1,3,6,12,24,32} supported" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		std::vector< std::string > args = c.args;
		args.insert( args.begin() , { "--solver" , "petsc" } );
		const Result r = RunCommand( MpiRun( 3 , TANFIELD_BINARY , args ) );
		EXPECT_EQ( r.status , 1 );
		EXPECT_EQ( CountOf( r.err , "[ERROR]" ) , 1 ) << r.err;
		EXPECT_NE( r.err.find( c.report ) , std::string::npos ) << r.err;
		EXPECT_EQ( r.err.find( "PETSC ERROR" ) , std::string::npos ) << r.err;
	}
}

// Hard is what --solver petsc solves, so --soft inf goes with it: the bytes of the run without --soft; a finite
// weight is refused.
TEST( SolverOption , SoftInfinityGoesWithPetsc )
{
	const Files files = Patch();
	const std::string plain = files.directory + "/plain.txt" , infinite = files.directory + "/infinite.txt";
	ASSERT_EQ( RunCommand( MpiRun( 2 , TANFIELD_BINARY , { "--in" , files.mesh , files.constraints , "--out" , plain , "--solver" , "petsc" } ) ).status , 0 );
	const Result r = RunCommand( MpiRun( 2 , TANFIELD_BINARY , { "--in" , files.mesh , files.constraints , "--out" , infinite , "--solver" , "petsc" , "--soft" , "inf" } ) );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_EQ( ReadFile( infinite ) , ReadFile( plain ) );
	EXPECT_FALSE( ReadFile( plain ).empty() );
	const RunResult finite = RunTanfield( { "--in" , files.mesh , files.constraints , "--solver" , "petsc" , "--soft" , "1e9" } );
	EXPECT_EQ( finite.status , 1 );
	EXPECT_NE( finite.err.find( "--soft is not available with --solver petsc, whose solve keeps every constraint hard" ) , std::string::npos ) << finite.err;
}

// --verbose on ranks says what the default solver's run says: the normals' source, the first 32 constraints and
// the count of the rest, the file written (".ply" added to ".PLY" as the writer does).
TEST( PetscSolve , VerboseNamesTheNormalsTheFileWrittenAndAFewConstraints )
{
	const Files files = Patch();
	std::ofstream( files.directory + "/many.txt" ) << [](){ std::string t ; for( int i=0 ; i<40 ; i++ ) t += std::to_string( 5*i ) + " 1 0 0\n" ; return t; }();
	const std::string out = files.directory + "/field.PLY";
	const Result r = RunCommand( MpiRun( 2 , TANFIELD_BINARY , { "--in" , files.mesh , files.directory + "/many.txt" , "--out" , out , "--solver" , "petsc" , "--verbose" } ) );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_NE( r.out.find( "\nNormals: the mesh file's (nx ny nz)\nConstraints: 40\n\t0 : ( " ) , std::string::npos ) << r.out;
	EXPECT_EQ( CountOf( r.out , " : ( " ) , 32 ) << r.out;
	EXPECT_NE( r.out.find( "\n\t... and 8 more\n" ) , std::string::npos ) << r.out;
	EXPECT_NE( r.out.find( "\nWrote " + out + ".ply\n" ) , std::string::npos ) << r.out;
	EXPECT_FALSE( ReadFile( out + ".ply" ).empty() );
}

TEST( SolverOption , UnknownSolverAndStrayPetscOptionsAreErrors )
{
	const Files files = Patch();
	const RunResult unknown = RunTanfield( { "--in" , files.mesh , files.constraints , "--solver" , "cg" } );
	EXPECT_EQ( unknown.status , 1 );
	EXPECT_NE( unknown.err.find( "Unknown solver: cg (expected cholmod or petsc)" ) , std::string::npos ) << unknown.err;
	const RunResult stray = RunTanfield( { "--in" , files.mesh , files.constraints , "--petsc" , "-ksp_type" , "gmres" } );
	EXPECT_EQ( stray.status , 1 );
	EXPECT_NE( stray.err.find( "Options after --petsc are for --solver petsc" ) , std::string::npos ) << stray.err;
}

// The preconditioner of exact per-rank factorisations and a near-null coarse space: the field of the default solve
// on every mesh (flat, where e_z drops out; more ranks than free vertices, where some ranks have no block) and rank
// count, and on 3 ranks the same bytes twice.
TEST( PetscSolve , BlockCholeskyPreconditionerAgreesWithCholmodAndRepeats )
{
	const std::vector< Files > meshes = { NoisySphere() , Patch() , Write( "flat" , FlatGrid( 10 , 1. , 0.3 ) , { 0 , 60 , 120 } ) , Write( "tiny" , FlatGrid( 1 ) , { 0 , 3 } ) };
	std::vector< std::vector< std::vector< std::string > > > references;
	for( const Files &files : meshes ) references.push_back( Reference( files ) );
	struct Case { int ranks ; std::string tag; };
	const Case cases[] = { { 1 , "a" } , { 2 , "a" } , { 3 , "a" } , { 3 , "b" } };
	for( const Case &c : cases )
	{
		SCOPED_TRACE( "ranks " + std::to_string( c.ranks ) + " run " + c.tag );
		const std::string prefix = "/block_" + std::to_string( c.ranks ) + c.tag + "_";
		std::vector< std::string > args = { "solve" };
		for( const Files &files : meshes ) args.insert( args.end() , { files.mesh , files.constraints , files.directory + prefix } );
		const Result r = RunCommand( MpiRun( c.ranks , TANFIELD_PETSC_PROBE , args ) , { "PETSC_OPTIONS=-tanfield_pc block_cholesky -ksp_view" } );
		ASSERT_EQ( r.status , 0 ) << r.err;
		EXPECT_EQ( r.err , "" );
		// Every solve (four meshes, three energies) went through it.
		EXPECT_EQ( CountOf( r.out , "type: shell\n    tanfield block Cholesky with a near-null coarse space" ) , 12 ) << r.out;
		for( size_t m=0 ; m<meshes.size() ; m++ ) for( unsigned int energy=0 ; energy<3 ; energy++ )
		{
			SCOPED_TRACE( meshes[m].mesh + " energy " + std::to_string( energy ) );
			const std::string out = meshes[m].directory + prefix + std::to_string( energy ) + ".txt";
			ExpectAgreement( meshes[m] , references[m][energy] , Lines( ReadFile( out ) ) );
			if( c.tag=="b" ){ EXPECT_EQ( ReadFile( out ) , ReadFile( meshes[m].directory + "/block_" + std::to_string( c.ranks ) + "a_" + std::to_string( energy ) + ".txt" ) ); }
		}
	}
}

// A preconditioner name it does not know stops the run with one report naming the choices.
TEST( PetscSolve , UnknownPreconditionerIsAnError )
{
	const Files files = Patch();
	const Result r = RunCommand( MpiRun( 2 , TANFIELD_BINARY , { "--in" , files.mesh , files.constraints , "--out" , files.directory + "/out.txt" , "--solver" , "petsc" , "--petsc" , "-tanfield_pc" , "jacobi" } ) );
	EXPECT_EQ( r.status , 1 );
	EXPECT_EQ( CountOf( r.err , "[ERROR]" ) , 1 ) << r.err;
	EXPECT_NE( r.err.find( "Unknown -tanfield_pc jacobi (expected gamg or block_cholesky)" ) , std::string::npos ) << r.err;
}
