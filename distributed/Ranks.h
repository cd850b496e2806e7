#pragma once

#include <functional>
#include <string>
#include <vector>

#include <mpi.h>

#include "util/Exceptions.h"

// Running one command on every MPI rank with one voice: messages from rank 0 only, and a failure on any rank
// ending every rank with the same report.
namespace Tolvane
{
	namespace Distributed
	{
		/// A failure every rank of a communicator has agreed on (through Checkpoint): the report of the first rank
		/// that failed, carried verbatim. Thrown on every rank at once, so it never leaves a rank waiting.
		struct RankFailure : public Error
		{
			RankFailure( std::string report , std::string reasonText ) : Error( __FILE__ , __LINE__ , "" ) { message = std::move( report ) , _reason = std::move( reasonText ); }
		};

		/// Collective on comm: every rank says whether it failed since the previous checkpoint. When one did, the
		/// report of the lowest failing rank is sent to all and every rank throws RankFailure with it. Between two
		/// checkpoints a rank does local work only, or collective work that fails on every rank alike, so a rank
		/// that failed is never awaited in another collective call.
		/// @param failure null when this rank is fine; else its exception (what() is the report, reason() its last line).
		void Checkpoint( MPI_Comm comm , const Exception *failure=nullptr );

		/// The failing rank's side of Checkpoint, waiting at most seconds for the other ranks: false when they did not
		/// come (they are blocked in a collective step this rank left); else as Checkpoint( comm , &failure ).
		bool CheckpointFailure( MPI_Comm comm , const Exception &failure , double seconds );

		/// PETSc's option "-tanfield_failure_wait <seconds>" (default 10): how long a failed rank waits for the others.
		double FailureWaitSeconds( void );

		/// Runs body( comm ) on every rank of PETSC_COMM_WORLD between PetscInitialize and PetscFinalize, and turns
		/// the outcome into the process's exit status: 0 when every rank finished, else 1 on every rank with the
		/// first failing rank's report handed to print on rank 0 alone. Warnings reach warningSink on rank 0 only.
		/// Each rank's ThreadPool::NumThreads is the hardware threads divided among the ranks of its machine.
		/// @param petscArguments options for PETSc (its -ksp_..., -pc_... options); PETSC_OPTIONS is read as well.
		/// The body follows Checkpoint's rule; its end is a checkpoint too, so a failure after the last one inside
		/// (writing the output on rank 0, say) still reaches every rank. A rank that fails while the others are inside
		/// a collective step (out of memory in the multigrid's set-up, say) waits FailureWaitSeconds() for them, then
		/// prints its own report and ends the job with MPI_Abort (status 1). For the command line: it sets
		/// SCOTCH_PTHREAD_NUMBER=1 unless set, and PETSc's error handler, for the whole process, and on more than one
		/// rank PETSc's option "-matptap_via allatonce" unless given (the multigrid's products then need far less memory).
		int RunOnRanks( const std::string &programName , const std::vector< std::string > &petscArguments , const std::function< void ( MPI_Comm comm ) > &body , const std::function< void ( const std::string &report ) > &print , const WarningSink &warningSink );

		/// This process's rank in comm.
		int Rank( MPI_Comm comm );
		/// The number of ranks in comm.
		int Size( MPI_Comm comm );
	}
}
