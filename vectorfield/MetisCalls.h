#pragma once

// Rules for calling METIS from more than one thread.
//
// METIS 5.1 as Debian builds it draws every random number from the C library's rand() and reseeds it with
// srand() at the start of each API call. Two calls sharing one rand() state at once would each see a sequence
// that depends on how they interleave; a library may not give rand() a per-thread state (that would replace a
// C library symbol for its whole host). So a METIS call runs either on the process's METIS, one call at a time
// under a process-wide lock (MetisCall), or on the library's private copy of METIS: the process's libmetis
// loaded into a link namespace of its own, behind a small object that gives rand() and srand() one state per
// thread there only (vectorfield/MetisRand.c). Each call reseeds, so it gives what a lone call gives on either.
//
// The copy needs glibc's dlmopen and is only taken when it is safe: its libmetis must be the process's file
// (same device and inode, whatever path reached it) and a self-test call must draw from the object's rand().
// A refused copy is unloaded again. Builds without dlmopen (TANFIELD_METIS_COPY=OFF) always take the process's
// METIS, one call at a time, with the same results.
//
// Each METIS call also installs its own SIGABRT and SIGTERM handlers and puts the previous ones back when it
// returns; calls that overlap can put them back out of order. MetisCall and MetisLane scopes therefore keep the
// handlers found when the first of the overlapping scopes began and reinstate them after the last one ends.

#include <memory>
#include <string>

#include <metis.h>

namespace Tolvane
{
	/// Scope of one call of the process's METIS (or of a CHOLMOD call that runs METIS): holds the process-wide
	/// METIS lock and keeps the signal handlers as they were before the call.
	class MetisCall
	{
	public:
		MetisCall( void );
		~MetisCall( void );
		MetisCall( const MetisCall & ) = delete;
		MetisCall &operator = ( const MetisCall & ) = delete;
	};

	/// A private copy of METIS in a link namespace of its own, loaded from the library's embedded rand() object.
	/// The process keeps one (MetisLane); more are made only to test the checks.
	class MetisCopy
	{
	public:
		typedef int ( *Function )( idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * , idx_t * );

		/// Loads the copy and keeps it only when its libmetis is the file processLibrary names (device and inode)
		/// and its METIS draws from the object's per-thread rand(); otherwise unloads it again and says why.
		explicit MetisCopy( const std::string &processLibrary );
		/// Leaves a usable copy loaded for the process's life (its namespace's C library may still hold threads'
		/// state); a refused one is already unloaded.
		~MetisCopy( void );
		MetisCopy( const MetisCopy & ) = delete;
		MetisCopy &operator = ( const MetisCopy & ) = delete;

		bool usable( void ) const { return _nodeND!=nullptr; }
		/// Why the copy was refused (empty when usable).
		const std::string &refusal( void ) const { return _refusal; }
		/// The copy's libmetis as its loader named it (empty when it did not get that far).
		const std::string &library( void ) const { return _library; }

		Function nodeND( void ) const { return _nodeND; }
		Function separator( void ) const { return _separator; }
		/// Gives back what METIS freed in the copy's heap, which the rest of the process cannot reuse.
		void trim( void ) const;

		/// Whether this build can load copies at all (glibc's dlmopen, TANFIELD_METIS_COPY=ON).
		static bool Built( void );

	private:
		void *_handle = nullptr;
		Function _nodeND = nullptr , _separator = nullptr;
		int ( *_trim )( size_t ) = nullptr;
		std::string _refusal , _library;
		void _load( const std::string &processLibrary );
	};

	/// Whether two paths name the same file (device and inode): a library reached by another path (a symlink, or
	/// /lib against /usr/lib on a merged /usr) is the same library. False when either cannot be examined.
	bool SameFile( const std::string &a , const std::string &b );

	/// One METIS with a rand() state no other scope uses while this one lives: the private copy (any number of
	/// lanes at once, one rand() state per thread), loaded when first needed and kept for the process; where it
	/// cannot be loaded or is refused (see above), or allowCopy is false, the process's METIS under the METIS
	/// lock, with the same results. On the copy the host's rand() sequence is untouched.
	class MetisLane
	{
	public:
		explicit MetisLane( bool allowCopy=true );
		~MetisLane( void );
		MetisLane( const MetisLane & ) = delete;
		MetisLane &operator = ( const MetisLane & ) = delete;

		/// METIS_NodeND and METIS_ComputeVertexSeparator of this lane (METIS's arguments and status).
		int nodeND( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *perm , idx_t *iperm );
		int computeVertexSeparator( idx_t *nodes , idx_t *xadj , idx_t *adjncy , idx_t *vwgt , idx_t *options , idx_t *separatorSize , idx_t *part );

		/// Gives back to the system what METIS freed in the private copy's heap, which the rest of the process
		/// cannot reuse (after a batch of calls; after each one it costs METIS the page faults of a fresh heap).
		static void ReleaseMemory( void );

		/// Whether lanes that allow the copy run on it (loads it when not yet tried).
		static bool CopyInUse( void );
		/// One line saying how lanes that allow the copy call METIS in this process, and why when not concurrently.
		static std::string Route( void );

		/// Whether this lane is the private copy (false: the process's METIS).
		bool isCopy( void ) const { return _copy; }

	private:
		bool _copy;
	};
}
