#pragma once

/// Under an address-space limit (ulimit -v), keeps malloc to a single arena. Each thread that allocates would
/// otherwise get an arena of its own, which reserves 64 MiB of address space that never becomes memory (with 15
/// threads about 1 GiB), so the limit is met, and threads or METIS fail, long before the memory is used. The
/// process is the command line's own: a library must not set this for its host. Without a limit: nothing.
void FitAllocatorToAddressSpaceLimit( void );
