/*
 * Checks how available memory is found, from text parsing up to the live reading. The parsers are
 * fed fixed strings first, so their units and rejections are tested without depending on the
 * machine. The later tests call AvailableMemory itself: against /proc/meminfo, under an
 * address-space limit set in a forked child, and with scoped overrides that replace the reading on
 * one thread.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/MemoryAvailable.h"

using namespace Tolvane;

namespace
{
	std::string ReadProc( const char *path )
	{
		// A file that can't be opened gives an empty string, which the parsers turn into nullopt.
		std::ifstream stream( path );
		std::stringstream text;
		text << stream.rdbuf();
		return text.str();
	}
}

TEST( MemoryFiles , ParsesTheFieldsInTheirUnits )
{
	const std::string meminfo = "MemTotal:       24576000 kB\nMemFree:         1000000 kB\nMemAvailable:   20000000 kB\nBuffers:          123 kB\n";
	EXPECT_EQ( MemoryFiles::ParseMemAvailable( meminfo ) , std::optional< uint64_t >( 20000000ULL * 1024 ) );
	// The field name has to match up to its colon, so a longer name with the same beginning
	// doesn't count.
	EXPECT_EQ( MemoryFiles::ParseMemAvailable( "MemTotal: 10 kB\nMemAvailableX: 5 kB\n" ) , std::nullopt );
	EXPECT_EQ( MemoryFiles::ParseMemAvailable( "" ) , std::nullopt );
	EXPECT_EQ( MemoryFiles::ParseVmSize( "Name:\ttanfield\nVmPeak:\t  9000 kB\nVmSize:\t   8192 kB\n" ) , std::optional< uint64_t >( 8192ULL * 1024 ) );

	// No limit and unreadable text both give nullopt, while "0" is a real limit of zero bytes.
	struct { const char *text ; std::optional< uint64_t > value; } limits[] =
	{
		{ "max\n" , std::nullopt } ,							// cgroup v2: no limit
		{ "9223372036854771712\n" , std::nullopt } ,			// cgroup v1: no limit
		{ "4294967296\n" , 4294967296ULL } ,
		{ "0\n" , 0ULL } ,
		{ "12x\n" , std::nullopt } ,
		{ "" , std::nullopt } ,
	};
	for( const auto &c : limits ) EXPECT_EQ( MemoryFiles::ParseLimit( c.text ) , c.value ) << c.text;
	EXPECT_EQ( MemoryFiles::Room( 100 , 30 ) , 70u );
	// Usage above the limit gives 0; a plain unsigned 100 - 130 would wrap to a huge room.
	EXPECT_EQ( MemoryFiles::Room( 100 , 130 ) , 0u );
}

TEST( AvailableMemory , ReadsThisMachineWithinItsTotal )
{
	const MemoryReading reading = AvailableMemory();
	// Read after AvailableMemory, so the figure may have moved in between; the upper bound below
	// allows 256 MiB for that.
	const std::optional< uint64_t > available = MemoryFiles::ParseMemAvailable( ReadProc( "/proc/meminfo" ) );
	ASSERT_TRUE( available.has_value() );
	EXPECT_GT( reading.bytes , 0u );
	// Never more than MemAvailable; a cgroup or address-space limit can only make it smaller.
	EXPECT_LE( reading.bytes , *available + ( uint64_t( 256 ) << 20 ) );
	EXPECT_FALSE( reading.source.empty() );
}

// The real reading under a small address-space limit, in a child process so the limit does not stay.
TEST( AvailableMemory , AddressSpaceLimitIsTheSmallerRoom )
{
	const pid_t child = fork();
	if( child==0 )
	{
		// RLIMIT_AS caps the whole address space, so the limit must be the size already mapped
		// plus the wanted 64 MiB.
		const std::optional< uint64_t > size = MemoryFiles::ParseVmSize( ReadProc( "/proc/self/status" ) );
		if( !size ) _exit( 2 );
		const uint64_t room = uint64_t( 64 ) << 20;
		struct rlimit limit;
		limit.rlim_cur = limit.rlim_max = *size + room;
		if( setrlimit( RLIMIT_AS , &limit ) ) _exit( 3 );
		const MemoryReading reading = AvailableMemory();
		// Holds only while every other bound on the machine leaves more than about 64 MiB.
		if( reading.source!="address-space limit" ) _exit( 4 );
		// The reading itself maps a little (streams), so the room it finds is a bit below 64 MiB.
		_exit( reading.bytes<=room && reading.bytes>room/2 ? 0 : 5 );
	}
	int status = 0;
	ASSERT_EQ( waitpid( child , &status , 0 ) , child );
	ASSERT_TRUE( WIFEXITED( status ) );
	EXPECT_EQ( WEXITSTATUS( status ) , 0 ) << "2: no VmSize, 3: setrlimit failed, 4: another source, 5: room out of range";
}

TEST( AvailableMemory , OverrideHoldsOnItsThreadAndNestsBack )
{
	const MemoryReading real = AvailableMemory();
	{
		AvailableMemoryOverride outer( { 1000 , "outer" } );
		EXPECT_EQ( AvailableMemory().bytes , 1000u );
		{
			AvailableMemoryOverride inner( { 5 , "inner" } );
			EXPECT_EQ( AvailableMemory().source , "inner" );
			// Another thread sees the machine, not this thread's hook.
			MemoryReading other;
			// The temporary thread is joined within this statement, so other is complete before it
			// is compared.
			std::thread( [&]( void ){ other = AvailableMemory(); } ).join();
			EXPECT_EQ( other.source , real.source );
		}
		EXPECT_EQ( AvailableMemory().source , "outer" );
	}
	EXPECT_EQ( AvailableMemory().source , real.source );
}

TEST( MemoryText , OneDecimalInTheLargestUnit )
{
	EXPECT_EQ( MemoryText( 1000 ) , "1000 bytes" );
	EXPECT_EQ( MemoryText( 1536 ) , "1.5 KiB" );
	// 3.25 is exact in binary, so this tie goes to the even digit, 3.2 and not 3.3.
	EXPECT_EQ( MemoryText( 3.25 * 1024 * 1024 * 1024 ) , "3.2 GiB" );
}
