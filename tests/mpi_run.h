#pragma once

// The PETSc suites' way of running programs under a real mpirun on this machine (shared memory between ranks,
// loopback only) and of writing their input files.

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mesh_fixtures.h"
#include "run_binary.h"

namespace TestSupport
{
	struct Result { std::string out , err ; int status = -1; };

	/// Runs argv (argv[0] found on PATH or given as a path), with extra environment entries, capturing its output.
	inline Result RunCommand( const std::vector< std::string > &args , const std::vector< std::string > &environment={} )
	{
		static int counter = 0;
		const std::string base = "/tmp/tanfield_petsc_test_" + std::to_string( getpid() ) + "_" + std::to_string( counter++ );
		const std::string outPath = base + ".out" , errPath = base + ".err";
		const pid_t pid = fork();
		if( pid==0 )
		{
			if( !freopen( outPath.c_str() , "w" , stdout ) || !freopen( errPath.c_str() , "w" , stderr ) ) _exit( 127 );
			// OpenMPI and PETSc keep allocations until the process ends, some in components unloaded at MPI_Finalize,
			// which LeakSanitizer reports in sanitizer builds; its other checks stay on.
			const char *asan = std::getenv( "ASAN_OPTIONS" );
			static std::string asanOptions;
			asanOptions = std::string( "ASAN_OPTIONS=" ) + ( asan ? asan : "" ) + ":detect_leaks=0";
			putenv( const_cast< char * >( asanOptions.c_str() ) );
			for( const std::string &e : environment ) putenv( const_cast< char * >( e.c_str() ) );
			std::vector< char * > argv;
			for( const std::string &a : args ) argv.push_back( const_cast< char * >( a.c_str() ) );
			argv.push_back( nullptr );
			execvp( argv[0] , argv.data() );
			_exit( 127 );
		}
		Result result;
		int status = 0;
		waitpid( pid , &status , 0 );
		result.status = WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
		result.out = ReadFile( outPath );
		result.err = ReadFile( errPath );
		unlink( outPath.c_str() );
		unlink( errPath.c_str() );
		return result;
	}

	/// mpirun -np ranks ... on this machine only; as root OpenMPI wants to be told that is meant.
	/// When a rank ends with a non-zero status, OpenMPI by default waits a second before each signal it sends the
	/// job's ranks, even ranks already gone: two seconds more for every failing run. Here it does not wait.
	/// OpenMPI counts the machine's cores, not the ones the affinity mask leaves (CI's two), so it would not see that
	/// the ranks are oversubscribed and they would spin waiting for each other: 42 s instead of 2 s for one test
	/// on two cores. Here an idle rank yields.
	inline std::vector< std::string > MpiRun( int ranks , const std::string &program , const std::vector< std::string > &args )
	{
		std::vector< std::string > command = { TANFIELD_MPIRUN , "-np" , std::to_string( ranks ) , "--oversubscribe" , "--bind-to" , "none" , "--mca" , "btl" , "self,vader" , "--mca" , "oob_tcp_if_include" , "lo" , "--mca" , "odls_base_sigkill_timeout" , "0" , "--mca" , "mpi_yield_when_idle" , "1" };
		if( geteuid()==0 ) command.push_back( "--allow-run-as-root" );
		command.push_back( program );
		command.insert( command.end() , args.begin() , args.end() );
		return command;
	}

	struct Files
	{
		std::string directory , mesh , constraints;
		std::vector< size_t > constrained;
	};

	/// Writes an ASCII PLY with normals and a constraints file of a few seeded tangent-ish vectors.
	inline Files Write( const std::string &name , const MeshData &mesh , const std::vector< size_t > &constrained )
	{
		char pattern[] = "/tmp/tanfield_petsc_XXXXXX";
		Files files;
		files.directory = mkdtemp( pattern );
		files.mesh = files.directory + "/" + name + ".ply";
		files.constraints = files.directory + "/" + name + ".txt";
		files.constrained = constrained;
		std::ofstream ply( files.mesh );
		ply.precision( 17 );
		ply << "ply\nformat ascii 1.0\nelement vertex " << mesh.size() << "\nproperty double x\nproperty double y\nproperty double z\n"
			<< "property double nx\nproperty double ny\nproperty double nz\nelement face " << mesh.triangles.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
		for( size_t a=0 ; a<mesh.size() ; a++ )
			ply << mesh.vertices[a][0] << " " << mesh.vertices[a][1] << " " << mesh.vertices[a][2] << " " << mesh.normals[a][0] << " " << mesh.normals[a][1] << " " << mesh.normals[a][2] << "\n";
		for( const Tolvane::TriangleIndex &t : mesh.triangles ) ply << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
		std::mt19937 generator{ 7 };
		std::uniform_real_distribution< double > uniform( -1. , 1. );
		std::ofstream text( files.constraints );
		text.precision( 17 );
		for( size_t a : constrained ) text << a << " " << uniform( generator ) << " " << uniform( generator ) << " " << uniform( generator ) << "\n";
		return files;
	}

	inline std::vector< std::string > Lines( const std::string &text )
	{
		std::vector< std::string > lines;
		std::istringstream stream( text );
		for( std::string line ; std::getline( stream , line ) ; ) lines.push_back( line );
		return lines;
	}

	inline std::vector< Vec3 > Vectors( const std::vector< std::string > &lines )
	{
		std::vector< Vec3 > field;
		for( const std::string &line : lines ){ std::istringstream s( line ) ; double x , y , z ; s >> x >> y >> z ; field.push_back( Vec3( x , y , z ) ); }
		return field;
	}

	inline int CountOf( const std::string &text , const std::string &piece )
	{
		int count = 0;
		for( size_t p=text.find( piece ) ; p!=std::string::npos ; p=text.find( piece , p+1 ) ) count++;
		return count;
	}

	inline std::vector< std::string > Args( const Files &files , const std::string &out , unsigned int energy )
	{
		return { "--in" , files.mesh , files.constraints , "--out" , out , "--energy" , std::to_string( energy ) };
	}

	/// The CHOLMOD solution's lines for each energy.
	inline std::vector< std::vector< std::string > > Reference( const Files &files )
	{
		std::vector< std::vector< std::string > > reference;
		for( unsigned int energy=0 ; energy<3 ; energy++ )
		{
			const std::string out = files.directory + "/cholmod.txt";
			const RunResult r = RunTanfield( Args( files , out , energy ) );
			EXPECT_EQ( r.status , 0 ) << r.err;
			reference.push_back( Lines( ReadFile( out ) ) );
		}
		return reference;
	}

	/// Every vector within 1e-9 of the largest reference vector; constrained vertices the same text, so the same bits.
	inline void ExpectAgreement( const Files &files , const std::vector< std::string > &reference , const std::vector< std::string > &lines )
	{
		ASSERT_EQ( lines.size() , reference.size() );
		const std::vector< Vec3 > a = Vectors( reference ) , b = Vectors( lines );
		double largest = 0 , difference = 0;
		for( size_t i=0 ; i<a.size() ; i++ ) largest = std::max( largest , norm( a[i] ) ) , difference = std::max( difference , norm( a[i] - b[i] ) );
		EXPECT_GT( largest , 0. );
		EXPECT_LE( difference , 1e-9 * largest );
		for( size_t c : files.constrained ) EXPECT_EQ( lines[c] , reference[c] ) << "constrained vertex " << c;
	}
}
