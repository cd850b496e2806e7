#pragma once

// Runs the built tanfield binary in a child process and captures what it prints.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{
	/// In a forked child: replaces it with the binary, argv[0] "tanfield" and then args; exits 127 if that fails.
	[[noreturn]] inline void ExecTanfield( const std::vector< std::string > &args )
	{
		std::vector< char * > argv;
		argv.push_back( const_cast< char * >( "tanfield" ) );
		for( const std::string &a : args ) argv.push_back( const_cast< char * >( a.c_str() ) );
		argv.push_back( nullptr );
		execv( TANFIELD_BINARY , argv.data() );
		_exit( 127 );
	}

	struct RunResult
	{
		std::string out , err;
		int status = -1;   // exit status, or -1 when the process did not exit normally (crash, signal)
	};

	inline std::string ReadFile( const std::string &path )
	{
		std::ifstream stream( path , std::ios::binary );
		std::stringstream buffer;
		buffer << stream.rdbuf();
		return buffer.str();
	}

	/// Runs the binary with the arguments (argv[0] is set to "tanfield") in the given directory,
	/// on the first `cpus` processors only when cpus > 0, after childSetup (when given) in the child.
	inline RunResult RunTanfield( const std::vector< std::string > &args , const std::string &directory="." , int cpus=0 , const std::function< void () > &childSetup=nullptr )
	{
		static int counter = 0;
		std::string base = "/tmp/tanfield_test_" + std::to_string( getpid() ) + "_" + std::to_string( counter++ );
		std::string outPath = base + ".out" , errPath = base + ".err";

		pid_t pid = fork();
		if( pid==0 )
		{
			if( !freopen( outPath.c_str() , "w" , stdout ) || !freopen( errPath.c_str() , "w" , stderr ) || chdir( directory.c_str() ) ) _exit( 127 );
			if( cpus>0 )
			{
				cpu_set_t set;
				CPU_ZERO( &set );
				for( int c=0 ; c<cpus ; c++ ) CPU_SET( c , &set );
				if( sched_setaffinity( 0 , sizeof( set ) , &set ) ) _exit( 127 );
			}
			if( childSetup ) childSetup();
			ExecTanfield( args );
		}
		RunResult result;
		int wstatus = 0;
		waitpid( pid , &wstatus , 0 );
		result.status = WIFEXITED( wstatus ) ? WEXITSTATUS( wstatus ) : -1;
		result.out = ReadFile( outPath );
		result.err = ReadFile( errPath );
		unlink( outPath.c_str() );
		unlink( errPath.c_str() );
		return result;
	}
}
