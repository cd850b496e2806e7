#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How much more memory this process can take before something stops it: the kernel's estimate of what can be
// allocated without swapping (MemAvailable), a memory cgroup's limit, or the address-space limit.
namespace Tolvane
{
	/// Bytes the process can still allocate, and which limit decided it.
	struct MemoryReading
	{
		uint64_t bytes = 0;
		/// "MemAvailable", "cgroup memory limit", "address-space limit" or the name a test hook gave.
		std::string source;
	};

	/// The smallest of: MemAvailable from /proc/meminfo; for every memory cgroup above the process (v2: memory.max
	/// minus memory.current; v1: memory.limit_in_bytes minus memory.usage_in_bytes), where a limit is set; and
	/// RLIMIT_AS minus the process's VmSize, where that limit is set. Limits that cannot be read are left out;
	/// when none can be read, bytes is UINT64_MAX and source "unknown".
	/// While an AvailableMemoryOverride is alive on the calling thread, returns its reading instead.
	MemoryReading AvailableMemory( void );

	/// Test hook: makes AvailableMemory() on the calling thread return a given reading while the object lives.
	/// Nested overrides restore the previous one; other threads are not affected.
	class AvailableMemoryOverride
	{
	public:
		explicit AvailableMemoryOverride( MemoryReading reading );
		~AvailableMemoryOverride( void );
		AvailableMemoryOverride( const AvailableMemoryOverride & ) = delete;
		AvailableMemoryOverride &operator = ( const AvailableMemoryOverride & ) = delete;
	protected:
		std::optional< MemoryReading > _previous;
	};

	namespace MemoryFiles
	{
		/// The MemAvailable line of /proc/meminfo text, in bytes (the file gives kB).
		std::optional< uint64_t > ParseMemAvailable( const std::string &meminfo );
		/// The total of VmSize in /proc/self/status text, in bytes.
		std::optional< uint64_t > ParseVmSize( const std::string &status );
		/// A cgroup limit file's value: a number, or nothing for "max" (v2) / values of 2^62 and more (v1's "no limit").
		std::optional< uint64_t > ParseLimit( const std::string &text );
		/// Room left under a limit: limit minus usage, 0 when usage is already above it.
		inline uint64_t Room( uint64_t limit , uint64_t usage ){ return usage>=limit ? 0 : limit-usage; }
	}

	/// Address space that running `threads` threads at once reserves beyond their heap memory: a stack each, of
	/// the size new threads get (RLIMIT_STACK, as glibc takes it, 8 MiB where that is unlimited). It counts only
	/// against the address-space limit: a stack is mapped whole, but only its touched pages are memory.
	double ThreadStacksBytes( unsigned int threads );

	/// The bytes a need must fit in for a reading: under the address-space limit, the need plus the stacks of
	/// `threads` threads (ThreadStacksBytes); else the need alone.
	double AddressSpaceNeed( double needBytes , const MemoryReading &reading , unsigned int threads );

	/// A byte count as text with one decimal: "512.0 MiB", "3.2 GiB".
	std::string MemoryText( double bytes );
}
