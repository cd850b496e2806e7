#include "distributed/Ranks.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include <petscsys.h>

#include "util/ThreadPool.h"

namespace Tolvane
{
	namespace Distributed
	{
		int Rank( MPI_Comm comm ){ int rank = 0 ; MPI_Comm_rank( comm , &rank ) ; return rank; }
		int Size( MPI_Comm comm ){ int size = 1 ; MPI_Comm_size( comm , &size ) ; return size; }

		namespace
		{
			void BroadcastText( MPI_Comm comm , int root , std::string &text )
			{
				unsigned long long length = text.size();
				MPI_Bcast( &length , 1 , MPI_UNSIGNED_LONG_LONG , root , comm );
				text.resize( static_cast< size_t >( length ) );
				if( length ) MPI_Bcast( &text[0] , static_cast< int >( length ) , MPI_CHAR , root , comm );
			}

			/// Ranks sharing this machine (a shared-memory communicator), at least 1.
			int RanksOnThisMachine( MPI_Comm comm )
			{
				MPI_Comm local;
				if( MPI_Comm_split_type( comm , MPI_COMM_TYPE_SHARED , 0 , MPI_INFO_NULL , &local )!=MPI_SUCCESS ) return 1;
				const int size = Size( local );
				MPI_Comm_free( &local );
				return size>0 ? size : 1;
			}

			/// MPI_Allreduce( MIN ) of one int; with a deadline (seconds > 0), false when the other ranks did not join it
			/// in time (the reduction is then left pending: the caller ends the job).
			bool MinimumOfRanks( MPI_Comm comm , int mine , int &first , double seconds )
			{
				if( seconds<=0 ){ MPI_Allreduce( &mine , &first , 1 , MPI_INT , MPI_MIN , comm ) ; return true; }
				MPI_Request request;
				MPI_Iallreduce( &mine , &first , 1 , MPI_INT , MPI_MIN , comm , &request );
				const auto end = std::chrono::steady_clock::now() + std::chrono::duration< double >( seconds );
				for( ;; )
				{
					int done = 0;
					MPI_Test( &request , &done , MPI_STATUS_IGNORE );
					if( done ) return true;
					if( std::chrono::steady_clock::now()>=end ) return false;
					std::this_thread::sleep_for( std::chrono::milliseconds( 2 ) );
				}
			}

			/// The agreement of Checkpoint after the reduction: nothing when no rank failed, else RankFailure on all.
			void Agree( MPI_Comm comm , const Exception *failure , int first )
			{
				const int rank = Rank( comm ) , size = Size( comm );
				if( first==size ) return;
				std::string report = failure && rank==first ? std::string( failure->what() ) : std::string();
				std::string reason = failure && rank==first ? failure->reason() : std::string();
				BroadcastText( comm , first , report );
				BroadcastText( comm , first , reason );
				throw RankFailure( report , reason );
			}
		}

		void Checkpoint( MPI_Comm comm , const Exception *failure )
		{
			const int size = Size( comm );
			int first = size;
			MinimumOfRanks( comm , failure ? Rank( comm ) : size , first , 0 );
			Agree( comm , failure , first );
		}

		double FailureWaitSeconds( void )
		{
			PetscReal seconds = 10;
			PetscBool set = PETSC_FALSE;
			PetscOptionsGetReal( nullptr , nullptr , "-tanfield_failure_wait" , &seconds , &set );
			return set && seconds>0 ? static_cast< double >( seconds ) : 10.;
		}

		bool CheckpointFailure( MPI_Comm comm , const Exception &failure , double seconds )
		{
			const int size = Size( comm );
			int first = size;
			if( !MinimumOfRanks( comm , Rank( comm ) , first , seconds ) ) return false;
			Agree( comm , &failure , first );
			return true;
		}

		int RunOnRanks( const std::string &programName , const std::vector< std::string > &petscArguments , const std::function< void ( MPI_Comm comm ) > &body , const std::function< void ( const std::string &report ) > &print , const WarningSink &warningSink )
		{
			// Scotch (behind MUMPS's parallel ordering) starts a thread per core in every rank unless told otherwise,
			// which made the analysis several times slower with ranks sharing a machine. A value the user set stays.
			setenv( "SCOTCH_PTHREAD_NUMBER" , "1" , 0 );

			std::vector< std::string > arguments( 1 , programName );
			arguments.insert( arguments.end() , petscArguments.begin() , petscArguments.end() );
			std::vector< char * > argv;
			for( std::string &a : arguments ) argv.push_back( &a[0] );
			argv.push_back( nullptr );
			int argc = static_cast< int >( arguments.size() );
			char **args = argv.data();
			if( PetscInitialize( &argc , &args , nullptr , nullptr )!=0 )
			{
				print( Error( __FILE__ , __LINE__ , "Tolvane::Distributed::RunOnRanks" , "Failed to start PETSc and MPI" ).what() );
				return 1;
			}
			// PETSc's failures come back as codes that become exceptions here, instead of tracebacks on every rank.
			PetscPushErrorHandler( PetscReturnErrorHandler , nullptr );

			const MPI_Comm comm = PETSC_COMM_WORLD;
			// GAMG's parallel Galerkin products by default keep about twice the rank's matrix besides; the all-at-once
			// product keeps a fraction of it (measured in docs/benchmarks.md). A value the user gave stays.
			PetscBool productSet = PETSC_FALSE;
			PetscOptionsHasName( nullptr , nullptr , "-matptap_via" , &productSet );
			if( Size( comm )>1 && !productSet ) PetscOptionsSetValue( nullptr , "-matptap_via" , "allatonce" );
			const bool root = Rank( comm )==0;
			int status = 0;
			{
				WarningScope warnings( root ? warningSink : WarningSink() );
				const unsigned int previousThreads = ThreadPool::NumThreads;
				ThreadPool::NumThreads = std::max< unsigned int >( 1 , ThreadPool::HardwareThreads() / static_cast< unsigned int >( RanksOnThisMachine( comm ) ) );
				const double wait = FailureWaitSeconds();
				auto fail = [&]( const Exception &e )
				{
					bool agreed = true;
					try{ agreed = CheckpointFailure( comm , e , wait ); }
					catch( const RankFailure &report ){ if( root ) print( report.what() ); }
					status = 1;
					if( !agreed )
					{
						// The other ranks are inside a collective step this rank left: they would wait for it for ever.
						// Say why here, where the failure is known, and end the whole job.
						print( std::string( e.what() ) + "\n(rank " + std::to_string( Rank( comm ) ) + " of " + std::to_string( Size( comm ) ) + "; the other ranks did not reach the failure check within " + std::to_string( static_cast< int >( wait+0.5 ) ) + " s, so the job is ended with MPI_Abort)" );
						MPI_Abort( comm , 1 );
					}
				};
				try
				{
					body( comm );
					Checkpoint( comm );
				}
				catch( const RankFailure &agreed ){ if( root ) print( agreed.what() ) ; status = 1; }
				catch( const Exception &e ){ fail( e ); }
				catch( const std::bad_alloc & ){ fail( Error( __FILE__ , __LINE__ , "main" , "Out of memory on rank " , Rank( comm ) ) ); }
				catch( const std::exception &e ){ fail( Error( __FILE__ , __LINE__ , "main" , "Failed on rank " , Rank( comm ) , ": " , e.what() ) ); }
				ThreadPool::NumThreads = previousThreads;
			}
			PetscFinalize();
			return status;
		}
	}
}
