#include "distributed/BlockCholeskyPreconditioner.h"

#include <cmath>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include "distributed/PetscCheck.h"
#include "distributed/Ranks.h"
#include "util/Exceptions.h"
#include "vectorfield/SparseCholesky.h"

namespace Tolvane
{
	namespace Distributed
	{
		const char *const BlockCholeskyName = "tanfield block Cholesky with a near-null coarse space";

		namespace
		{
			const char *const Function = "Tolvane::Distributed::BlockCholeskyPreconditioner";
			void Check( PetscErrorCode code , const char *call ){ CheckPetsc( code , call , Function ); }

			struct Context
			{
				Mat A = nullptr;
				MPI_Comm comm = MPI_COMM_NULL;
				SparseCholesky block;
				/// This rank's coarse vectors, column-major: local rows x columns.
				Eigen::MatrixXd Z;
				/// Coarse columns per rank and their offsets in the coarse vector.
				std::vector< int > counts , offsets;
				/// The coarse matrix E = Z^T A Z, factored (the same on every rank).
				Eigen::LDLT< Eigen::MatrixXd > coarse;
				/// Work vectors of A's layout.
				Vec work = nullptr , product = nullptr;
				~Context( void ){ if( work ) VecDestroy( &work ); if( product ) VecDestroy( &product ); }
			};

			/// Z^T v, the coarse vector: every rank's part, on every rank.
			Eigen::VectorXd Restrict( const Context &c , Vec v )
			{
				const PetscScalar *x;
				Check( VecGetArrayRead( v , &x ) , "VecGetArrayRead" );
				const Eigen::Map< const Eigen::VectorXd > local( x , c.Z.rows() );
				const Eigen::VectorXd mine = c.Z.transpose() * local;
				Check( VecRestoreArrayRead( v , &x ) , "VecRestoreArrayRead" );
				Eigen::VectorXd all( c.offsets.back() );
				MPI_Allgatherv( mine.data() , static_cast< int >( mine.size() ) , MPI_DOUBLE , all.data() , c.counts.data() , c.offsets.data() , MPI_DOUBLE , c.comm );
				return all;
			}

			/// v = Z coefficients (this rank's rows of it).
			void Prolong( const Context &c , const Eigen::VectorXd &coefficients , Vec v )
			{
				PetscScalar *x;
				Check( VecGetArray( v , &x ) , "VecGetArray" );
				Eigen::Map< Eigen::VectorXd > local( x , c.Z.rows() );
				local = c.Z * coefficients.segment( c.offsets[ Rank( c.comm ) ] , c.Z.cols() );
				Check( VecRestoreArray( v , &x ) , "VecRestoreArray" );
			}

			PetscErrorCode Apply( PC pc , Vec r , Vec x )
			{
				Context *c;
				PetscCall( PCShellGetContext( pc , &c ) );
				try
				{
					// Coarse part of r, then the blocks on what A leaves of r after it.
					const Eigen::VectorXd coarse = c->coarse.solve( Restrict( *c , r ) );
					Prolong( *c , coarse , c->work );
					Check( MatMult( c->A , c->work , c->product ) , "MatMult" );
					Check( VecAYPX( c->product , -1. , r ) , "VecAYPX" );
					{
						const PetscScalar *in;
						PetscScalar *out;
						Check( VecGetArrayRead( c->product , &in ) , "VecGetArrayRead" );
						// A rank without rows (more ranks than free vertices) has no block.
						const Eigen::VectorXd y = c->Z.rows() ? c->block.solve( Eigen::Map< const Eigen::VectorXd >( in , c->Z.rows() ) ) : Eigen::VectorXd();
						Check( VecRestoreArrayRead( c->product , &in ) , "VecRestoreArrayRead" );
						Check( VecGetArray( x , &out ) , "VecGetArray" );
						Eigen::Map< Eigen::VectorXd >( out , c->Z.rows() ) = y;
						Check( VecRestoreArray( x , &out ) , "VecRestoreArray" );
					}
					// Take out of y its coarse part as A sees it, and add the coarse solution.
					Check( MatMult( c->A , x , c->product ) , "MatMult" );
					const Eigen::VectorXd correction = coarse - c->coarse.solve( Restrict( *c , c->product ) );
					Prolong( *c , correction , c->work );
					Check( VecAXPY( x , 1. , c->work ) , "VecAXPY" );
				}
				catch( const Exception &e )
				{
					SETERRQ( PetscObjectComm( reinterpret_cast< PetscObject >( pc ) ) , PETSC_ERR_LIB , "%s" , e.what() );
				}
				return 0;
			}

			PetscErrorCode Destroy( PC pc )
			{
				Context *c;
				PetscCall( PCShellGetContext( pc , &c ) );
				delete c;
				return 0;
			}

			/// The lower triangle of this rank's diagonal block of A, in local numbering.
			Eigen::SparseMatrix< double > LowerBlock( Mat A )
			{
				Mat block;
				Check( MatGetDiagonalBlock( A , &block ) , "MatGetDiagonalBlock" );
				PetscInt n , m;
				Check( MatGetLocalSize( block , &n , &m ) , "MatGetLocalSize" );
				std::vector< Eigen::Triplet< double > > entries;
				std::vector< PetscInt > starts( static_cast< size_t >( n )+1 , 0 );
				for( PetscInt row=0 ; row<n ; row++ )
				{
					PetscInt count;
					const PetscInt *columns;
					const PetscScalar *values;
					Check( MatGetRow( block , row , &count , &columns , &values ) , "MatGetRow" );
					for( PetscInt j=0 ; j<count ; j++ ) if( columns[j]<=row ) entries.emplace_back( static_cast< int >( row ) , static_cast< int >( columns[j] ) , values[j] );
					Check( MatRestoreRow( block , row , &count , &columns , &values ) , "MatRestoreRow" );
				}
				Eigen::SparseMatrix< double > lower( n , n );
				lower.setFromTriplets( entries.begin() , entries.end() );
				return lower;
			}
		}

		void SetBlockCholeskyPreconditioner( PC pc , Mat A , const Vec *nullVectors , PetscInt nullCount )
		{
			MPI_Comm comm = PetscObjectComm( reinterpret_cast< PetscObject >( A ) );
			std::unique_ptr< Context > c( new Context() );
			c->A = A , c->comm = comm;
			Check( MatCreateVecs( A , &c->work , &c->product ) , "MatCreateVecs" );

			// The block; a failure on one rank is every rank's.
			try
			{
				const Eigen::SparseMatrix< double > lower = LowerBlock( A );
				if( lower.rows() && !c->block.compute( lower ) ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , Function , "The factorisation of rank " , Rank( comm ) , "'s block of the system failed: " , c->block.message() );
			}
			catch( const Exception &e ){ Checkpoint( comm , &e ); }
			Checkpoint( comm );

			// The near-null vectors on this rank's rows, orthonormalised here (modified Gram-Schmidt).
			PetscInt local;
			Check( MatGetLocalSize( A , &local , nullptr ) , "MatGetLocalSize" );
			std::vector< Eigen::VectorXd > kept;
			for( PetscInt k=0 ; k<nullCount ; k++ )
			{
				const PetscScalar *x;
				Check( VecGetArrayRead( nullVectors[k] , &x ) , "VecGetArrayRead" );
				Eigen::VectorXd v = Eigen::Map< const Eigen::VectorXd >( x , local );
				Check( VecRestoreArrayRead( nullVectors[k] , &x ) , "VecRestoreArrayRead" );
				const double length = v.norm();
				for( const Eigen::VectorXd &u : kept ) v -= u.dot( v ) * u;
				const double remainder = v.norm();
				if( !( remainder>1e-8*length ) ) continue;
				kept.push_back( v / remainder );
			}
			c->Z.resize( local , static_cast< Eigen::Index >( kept.size() ) );
			for( size_t k=0 ; k<kept.size() ; k++ ) c->Z.col( static_cast< Eigen::Index >( k ) ) = kept[k];
			const int size = Size( comm ) , mine = static_cast< int >( kept.size() );
			c->counts.resize( size );
			MPI_Allgather( &mine , 1 , MPI_INT , c->counts.data() , 1 , MPI_INT , comm );
			c->offsets.assign( static_cast< size_t >( size )+1 , 0 );
			for( int p=0 ; p<size ; p++ ) c->offsets[p+1] = c->offsets[p] + c->counts[p];

			// E column by column: A times each rank's coarse vector in turn, restricted. The columns are few (at
			// most three per rank), so this is a few matrix products for the whole set-up.
			const int coarseSize = c->offsets.back();
			Eigen::MatrixXd E( coarseSize , coarseSize );
			for( int column=0 ; column<coarseSize ; column++ )
			{
				Eigen::VectorXd unit = Eigen::VectorXd::Zero( coarseSize );
				unit[column] = 1.;
				Prolong( *c , unit , c->work );
				Check( MatMult( A , c->work , c->product ) , "MatMult" );
				E.col( column ) = Restrict( *c , c->product );
			}
			// E is symmetric up to rounding; its mean makes it so exactly, the same on every rank.
			const Eigen::MatrixXd symmetric = 0.5 * ( E + E.transpose() );
			c->coarse.compute( symmetric );

			Check( PCSetType( pc , PCSHELL ) , "PCSetType" );
			Check( PCShellSetName( pc , BlockCholeskyName ) , "PCShellSetName" );
			Check( PCShellSetApply( pc , Apply ) , "PCShellSetApply" );
			Check( PCShellSetDestroy( pc , Destroy ) , "PCShellSetDestroy" );
			Check( PCShellSetContext( pc , c.release() ) , "PCShellSetContext" );
		}
	}
}
