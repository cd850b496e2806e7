#pragma once

/// Under an address-space limit (ulimit -v), keeps malloc to a single arena: each thread that allocates would
/// otherwise get an arena of its own, which reserves 64 MiB of address space that never becomes memory. Without a
/// limit: nothing. The process is the command line's own: a library must not do this to its host.
///
/// The same file also runs before the shared libraries are initialised (the executable's preinit array): under an
/// address-space limit with no OPENBLAS_NUM_THREADS set, the binary starts again with OPENBLAS_NUM_THREADS=1.
/// OpenBLAS, which the binary loads (through CHOLMOD) but never calls, starts a thread per processor as it is
/// loaded, and each reserves a buffer of 128 MiB (15 processors: 1.9 GiB), so that under limits below that it failed
/// to start its threads, or hung, before tanfield ran at all. The limit is then spent on the work, where the memory
/// checks see it.
void FitAllocatorToAddressSpaceLimit( void );
