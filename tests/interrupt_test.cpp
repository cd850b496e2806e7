#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_binary.h"

// A run ended by a signal leaves no temporary output behind and ends by that signal.

namespace
{
	struct Interrupt : public testing::Test
	{
		std::string dir;
		void SetUp( void ) override
		{
			dir = testing::TempDir() + "interrupt_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + "/";
			std::filesystem::remove_all( dir );
			std::filesystem::create_directories( dir );
		}
		void TearDown( void ) override { std::filesystem::remove_all( dir ); }

		/// Starts the binary in dir with every handled signal at its default action, writing at most fileLimit bytes
		/// per file when fileLimit > 0.
		pid_t Start( const std::vector< std::string > &args , rlim_t fileLimit=0 )
		{
			const pid_t pid = fork();
			if( pid==0 )
			{
				const int null = open( "/dev/null" , O_WRONLY );
				if( null<0 || dup2( null , 1 )<0 || dup2( null , 2 )<0 || chdir( dir.c_str() ) ) _exit( 127 );
				for( int s : { SIGINT , SIGTERM , SIGHUP , SIGXFSZ } ) signal( s , SIG_DFL );
				if( fileLimit )
				{
					const struct rlimit limit = { fileLimit , fileLimit };
					if( setrlimit( RLIMIT_FSIZE , &limit ) ) _exit( 127 );
				}
				TestSupport::ExecTanfield( args );
			}
			return pid;
		}

		std::vector< std::string > Entries( void )
		{
			std::vector< std::string > names;
			for( const auto &entry : std::filesystem::directory_iterator( dir ) ) names.push_back( entry.path().filename().string() );
			std::sort( names.begin() , names.end() );
			return names;
		}

		/// Waits (at most a minute) for a file whose name begins with prefix.
		bool WaitFor( const std::string &prefix )
		{
			for( int i=0 ; i<6000 ; i++ )
			{
				for( const std::string &name : Entries() ) if( name.rfind( prefix , 0 )==0 ) return true;
				std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
			}
			return false;
		}
	};

	// Status of a child that a signal ended: the signal, or -1 when it exited (or stopped) otherwise.
	int TermSignal( pid_t pid )
	{
		int status = 0;
		if( waitpid( pid , &status , 0 )!=pid ) return -1;
		return WIFSIGNALED( status ) ? WTERMSIG( status ) : -1;
	}

	void Write( const std::string &path , const std::string &text ){ std::ofstream( path , std::ios::binary ) << text; }
}

TEST_F( Interrupt , SignalRemovesTheTemporaryOutputAndEndsByTheSignal )
{
	Write( dir + "c.txt" , "0 1 0 0\n" );
	for( int signal : { SIGINT , SIGTERM , SIGHUP } )
	{
		SCOPED_TRACE( strsignal( signal ) );
		// The mesh is a FIFO no one writes to: the run opens its output first, then waits for the mesh.
		ASSERT_EQ( mkfifo( ( dir + "mesh.ply" ).c_str() , 0600 ) , 0 );
		const pid_t pid = Start( { "--in" , "mesh.ply" , "c.txt" , "--out" , "f.ply" } );
		ASSERT_TRUE( WaitFor( ".f.ply.tmp" ) );
		kill( pid , signal );
		EXPECT_EQ( TermSignal( pid ) , signal );
		EXPECT_EQ( Entries() , ( std::vector< std::string >{ "c.txt" , "mesh.ply" } ) );
		std::filesystem::remove( dir + "mesh.ply" );
	}
}

TEST_F( Interrupt , FileSizeLimitRemovesTheTemporaryOutput )
{
	// A 60 x 60 grid: its PLY output (about 260 kB) passes the 64 kB limit while it is written.
	const int n = 60;
	std::ostringstream ply;
	ply << "ply\nformat ascii 1.0\nelement vertex " << n*n << "\nproperty double x\nproperty double y\nproperty double z\n"
		<< "element face " << 2*( n-1 )*( n-1 ) << "\nproperty list uchar int vertex_indices\nend_header\n";
	for( int j=0 ; j<n ; j++ ) for( int i=0 ; i<n ; i++ ) ply << i*0.1 << " " << j*0.1 << " " << 0.01*( i*i + j*j )*0.01 << "\n";
	for( int j=0 ; j<n-1 ; j++ ) for( int i=0 ; i<n-1 ; i++ )
	{
		const int a = j*n + i;
		ply << "3 " << a << " " << a+1 << " " << a+n+1 << "\n3 " << a << " " << a+n+1 << " " << a+n << "\n";
	}
	Write( dir + "grid.ply" , ply.str() );
	Write( dir + "c.txt" , "0 1 0 0\n3599 0 1 0\n" );
	const pid_t pid = Start( { "--in" , "grid.ply" , "c.txt" , "--out" , "f.ply" } , 1<<16 );
	EXPECT_EQ( TermSignal( pid ) , SIGXFSZ );
	EXPECT_EQ( Entries() , ( std::vector< std::string >{ "c.txt" , "grid.ply" } ) );
}
