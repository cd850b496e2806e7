#pragma once

// Shared helpers of the PLY tests: a scratch directory per test, whole-file reads and writes, fixture paths,
// and the regular expression of a fatal report.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace PlyTestSupport
{
	inline std::string Fixture( const std::string &name ){ return std::string( TANFIELD_TEST_DATA ) + "/ply/" + name; }

	inline void WriteFile( const std::string &path , const std::string &bytes )
	{
		std::ofstream stream( path , std::ios::binary );
		stream << bytes;
	}

	inline std::string ReadFile( const std::string &path )
	{
		std::ifstream stream( path , std::ios::binary );
		std::stringstream buffer;
		buffer << stream.rdbuf();
		return buffer.str();
	}

	/// Text matched literally inside a death-test regular expression.
	inline std::string Literal( const std::string &text )
	{
		std::string out;
		for( char c : text )
		{
			if( std::string( ".[]{}()*+?^$|\\" ).find( c )!=std::string::npos ) out += '\\';
			out += c;
		}
		return out;
	}

	/// The whole standard error of a fatal report from the given source file, function and message.
	inline std::string FatalReport( const std::string &sourceFile , const std::string &function , const std::string &message )
	{
		return "^\\[ERROR\\] [^\n]*" + Literal( sourceFile ) + " \\(Line [0-9]+\\)\n        " + Literal( function ) + "\n        " + Literal( message ) + "\n$";
	}

	/// A fresh scratch directory for each test, removed afterwards.
	class ScratchTest : public ::testing::Test
	{
	protected:
		std::string dir;
		void SetUp( void ) override
		{
			static int counter = 0;
			dir = ( std::filesystem::temp_directory_path() / ( "tanfield_ply_" + std::to_string( getpid() ) + "_" + std::to_string( counter++ ) ) ).string();
			std::filesystem::create_directories( dir );
		}
		void TearDown( void ) override { std::error_code ec ; std::filesystem::remove_all( dir , ec ); }
		std::string Path( const std::string &name ) const { return dir + "/" + name; }
	};
}
