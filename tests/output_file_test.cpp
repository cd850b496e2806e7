/*
 * Checks that writing an output file either replaces the target completely or leaves it as it was,
 * for the text, PLY and VTP writers and for OutputFile itself. Each test works in its own scratch
 * directory and compares both file contents and the directory listing, so a leftover temporary
 * file counts as a failure. Write errors are provoked in a forked child under a file size limit,
 * or through /dev/full, and the child hands its verdict back as an exit status.
 */
#include <gtest/gtest.h>

#include "expect_error.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/OutputFile.h"
#include "io/TextField.h"
#include "io/Vtp.h"
#include "ply/Ply.h"

using namespace Tolvane;

namespace
{
	class OutputFileTest : public ::testing::Test
	{
	protected:
		std::string dir;
		void SetUp( void ) override
		{
			// Process id plus test name keep test processes running at the same time out of each
			// other's directories.
			dir = ( std::filesystem::temp_directory_path() / ( "tanfield_out_" + std::to_string( getpid() ) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() ) ).string();
			// Process ids are reused, so a directory left by an aborted run could otherwise upset
			// the listings.
			std::filesystem::remove_all( dir );
			std::filesystem::create_directories( dir );
		}
		// The error_code overload keeps a failed cleanup from throwing out of the teardown.
		void TearDown( void ) override { std::error_code ec ; std::filesystem::remove_all( dir , ec ); }
		std::string Path( const std::string &name ) const { return dir + "/" + name; }
		std::vector< std::string > Entries( void ) const
		{
			std::vector< std::string > names;
			for( const auto &e : std::filesystem::directory_iterator( dir ) ) names.push_back( e.path().filename().string() );
			// directory_iterator gives no fixed order, and the tests compare against sorted lists.
			std::sort( names.begin() , names.end() );
			return names;
		}
	};

	std::string Read( const std::string &path ){ std::ifstream s( path , std::ios::binary ) ; std::stringstream b ; b << s.rdbuf() ; return b.str(); }
	void Write( const std::string &path , const std::string &text ){ std::ofstream s( path , std::ios::binary ) ; s << text; }

	// n vectors, read by the writers as rows where they are.
	struct Field
	{
		std::vector< double > values;
		// Row i is ( 0.1*i , -1/(i+1) , 1e-300*i ), so row 1 is 0.1 -0.5 1e-300: a fraction, a
		// negative number and a tiny exponent to format.
		explicit Field( size_t n ){ for( size_t i=0 ; i<n ; i++ ) values.insert( values.end() , { 0.1*i , -1./( i+1 ) , 1e-300*i } ); }
		// The rows point into values, so the Field must outlive them; a temporary in a call's
		// arguments lasts until that call returns.
		operator Rows3< double >( void ) const { return Rows3< double >( values.data() , values.size()/3 ); }
	};

	// Runs the action in a child process whose files may grow to at most limit bytes (SIGXFSZ ignored, so writes fail
	// with EFBIG). The child exits 0 when the action threw IOFailure whose text holds every expected part, 2 when it
	// threw something else, 3 when it did not throw.
	int InChildWithFileSizeLimit( rlim_t limit , const std::function< void ( void ) > &action , const std::vector< std::string > &expected )
	{
		// The limit is lowered in a child because it holds for the whole process, and without
		// privileges a lowered hard limit cannot be raised again.
		const pid_t pid = fork();
		if( pid==0 )
		{
			std::signal( SIGXFSZ , SIG_IGN );
			struct rlimit r = { limit , limit };
			setrlimit( RLIMIT_FSIZE , &r );
			try{ action(); }
			catch( const IOFailure &e )
			{
				const std::string text = e.what();
				// Status 4 means the right exception type with a part missing from its text.
				for( const std::string &part : expected ) if( text.find( part )==std::string::npos ) _exit( 4 );
				// _exit skips the exit handlers and buffered output inherited from the test
				// process, which would otherwise run or appear twice.
				_exit( 0 );
			}
			catch( ... ){ _exit( 2 ); }
			_exit( 3 );
		}
		int status = 0;
		waitpid( pid , &status , 0 );
		// A child killed by a signal gives -1, which matches none of its own statuses.
		return WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
	}
}

TEST_F( OutputFileTest , WritesTheTextFieldAndReplacesAnExistingFileKeepingItsMode )
{
	Write( Path( "f.txt" ) , "old content\n" );
	// 0640 differs from the usual mode of a new file, so a replacement that dropped the old mode
	// would show.
	chmod( Path( "f.txt" ).c_str() , 0640 );
	WriteTextField( Path( "f.txt" ) , Field( 3 ) );
	EXPECT_EQ( Read( Path( "f.txt" ) ) , "0 -1 0\n0.1 -0.5 1e-300\n0.2 -0.3333333333333333 2e-300\n" );
	struct stat st;
	ASSERT_EQ( stat( Path( "f.txt" ).c_str() , &st ) , 0 );
	EXPECT_EQ( st.st_mode & 0777 , 0640u );
	EXPECT_EQ( Entries() , std::vector< std::string >{ "f.txt" } );   // no temporary file left
}

TEST_F( OutputFileTest , FailedWriteLeavesAnExistingTargetUntouched )
{
	// At 1000 bytes the old content fits under the limits used here, and a truncated or partly
	// overwritten target would differ from it.
	const std::string old( 1000 , 'o' );
	Write( Path( "f.txt" ) , old );
	// The field's text is far larger than the limit; so is the PLY mesh.
	EXPECT_EQ( InChildWithFileSizeLimit( 4096 , [&]( void ){ WriteTextField( Path( "f.txt" ) , Field( 10000 ) ); } , { "Failed to write file: " + Path( "f.txt" ) , "(File too large)" } ) , 0 );
	EXPECT_EQ( Read( Path( "f.txt" ) ) , old );
	EXPECT_EQ( Entries() , std::vector< std::string >{ "f.txt" } );

	Write( Path( "m.ply" ) , old );
	auto writeMesh = [&]( int fileType )
	{
		const std::vector< double > positions( 3*5000 , 0. );
		const std::vector< Vantrel::PlyColumn > columns = { { positions.data() , 3 } , { positions.data()+1 , 3 } , { positions.data()+2 , 3 } };
		Vantrel::PlyListColumn faces;
		faces.length = 3;
		// 5000 vertices and no faces: even at one byte a coordinate that is 15000 bytes, well past
		// the limit of 4096.
		PLY::WritePolygons( Path( "m.ply" ) , { "x" , "y" , "z" } , columns , 5000 , faces , 0 , fileType );
	};
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_NATIVE } )
	{
		EXPECT_EQ( InChildWithFileSizeLimit( 4096 , [&]( void ){ writeMesh( fileType ); } , { "Failed to write file: " + Path( "m.ply" ) , "(File too large)" } ) , 0 );
		EXPECT_EQ( Read( Path( "m.ply" ) ) , old );
	}
	Write( Path( "v.vtp" ) , old );
	EXPECT_EQ( InChildWithFileSizeLimit( 4096 , [&]( void ){ VTK::WriteVtp( Path( "v.vtp" ) , Field( 5000 ) , Field( 5000 ) , {} , Field( 5000 ) ); } , { "Failed to write file: " + Path( "v.vtp" ) , "(File too large)" } ) , 0 );
	EXPECT_EQ( Read( Path( "v.vtp" ) ) , old );
	// The extra parentheses keep the macro from splitting its arguments at the commas inside the
	// braces.
	EXPECT_EQ( Entries() , ( std::vector< std::string >{ "f.txt" , "m.ply" , "v.vtp" } ) );
	// Without the limit the same write succeeds.
	writeMesh( PLY::FILE_BINARY_NATIVE );
	EXPECT_EQ( Read( Path( "m.ply" ) ).substr( 0 , 4 ) , "ply\n" );
}

TEST_F( OutputFileTest , SymbolicLinkStaysALinkToTheNewContent )
{
	Write( Path( "real.txt" ) , "before\n" );
	std::filesystem::create_symlink( Path( "real.txt" ) , Path( "link.txt" ) );
	// The message must name the path the caller gave, not the file the link leads to.
	EXPECT_EQ( InChildWithFileSizeLimit( 1024 , [&]( void ){ WriteTextField( Path( "link.txt" ) , Field( 10000 ) ); } , { "Failed to write file: " + Path( "link.txt" ) } ) , 0 );
	EXPECT_TRUE( std::filesystem::is_symlink( Path( "link.txt" ) ) );
	EXPECT_EQ( Read( Path( "real.txt" ) ) , "before\n" );
	WriteTextField( Path( "link.txt" ) , Field( 1 ) );
	EXPECT_TRUE( std::filesystem::is_symlink( Path( "link.txt" ) ) );
	EXPECT_EQ( Read( Path( "real.txt" ) ) , "0 -1 0\n" );
	EXPECT_EQ( Entries() , ( std::vector< std::string >{ "link.txt" , "real.txt" } ) );
}

TEST_F( OutputFileTest , DeviceIsWrittenDirectlyAndNeverRemoved )
{
	if( !std::filesystem::exists( "/dev/full" ) ) GTEST_SKIP() << "no /dev/full";
	EXPECT_ERROR( WriteTextField( "/dev/full" , Field( 3 ) ) , "Failed to write file: /dev/full \\(No space left on device\\)\n$" );
	EXPECT_THROW( WriteTextField( "/dev/full" , Field( 3 ) ) , IOFailure );
	// Renaming a temporary file over the device would leave a regular file here.
	EXPECT_TRUE( std::filesystem::is_character_file( "/dev/full" ) );
	// A link to a device is written through as well.
	std::filesystem::create_symlink( "/dev/null" , Path( "null.txt" ) );
	WriteTextField( Path( "null.txt" ) , Field( 3 ) );
	EXPECT_TRUE( std::filesystem::is_symlink( Path( "null.txt" ) ) );
	EXPECT_TRUE( std::filesystem::is_character_file( "/dev/null" ) );
}

TEST_F( OutputFileTest , FolderThatCannotBeWrittenNamesTheFile )
{
	EXPECT_ERROR( WriteTextField( Path( "no/such/f.txt" ) , Field( 1 ) ) , "Failed to open file for writing: " + Path( "no/such/f.txt" ) + " \\(No such file or directory\\)\n$" );
	// A failure before commit leaves nothing behind.
	{
		// Leaving the block destroys the file without a commit.
		OutputFile file( Path( "abandoned.txt" ) );
		file.write( "x" , 1 );
	}
	// Covers both cases: the failed open created no folder, and the abandoned file left neither
	// target nor temporary.
	EXPECT_TRUE( Entries().empty() );
}
