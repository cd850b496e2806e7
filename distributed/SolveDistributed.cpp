/*
 * Solves for a tangent vector field on a partitioned mesh, with two unknowns per free vertex,
 * using PETSc's conjugate gradients. BuildSystem numbers the free vertices across the ranks and
 * fills a RankedSystem with the matrix, the right-hand side and the tangent frames. SolvePart
 * builds the near null space from those frames, sets up the preconditioner, solves, and turns the
 * coordinates back into 3D vectors for the owned vertices. SolveDistributed wraps this for a whole
 * mesh and gathers the field on rank 0, while DigestSystem hashes the same assembled system
 * without solving it. Nearly all of it is collective, so the ranks must make the same calls in the
 * same order.
 */
#include "distributed/SolveDistributed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <petscksp.h>
#include <sys/resource.h>

#include "distributed/BlockCholeskyPreconditioner.h"
#include "distributed/Exchange.h"
#include "distributed/PetscCheck.h"
#include "distributed/PartSystem.h"
#include "distributed/Ranks.h"
#include "geometry/TriangleIndices.h"
#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
#include "util/Plural.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/ReducedSystem.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			const char *const Function = "Tolvane::Distributed::SolveDistributed";

			void Check( PetscErrorCode code , const char *call ){ CheckPetsc( code , call , Function ); }

			/// Owns one PETSc object; moves, never copies.
			template< typename Object , PetscErrorCode ( *Destroy )( Object * ) >
			struct Holder
			{
				Object object = nullptr;
				Holder( void ) = default;
				// Emptying the source keeps its destructor from destroying the same object again.
				// NearNullSpace depends on this, since its vector of holders moves them when it
				// grows.
				Holder( Holder &&other ) noexcept : object( other.object ) { other.object = nullptr; }
				Holder( const Holder & ) = delete;
				Holder &operator = ( const Holder & ) = delete;
				~Holder( void ){ if( object ) Destroy( &object ); }
			};
			typedef Holder< Mat , MatDestroy > MatHolder;
			typedef Holder< Vec , VecDestroy > VecHolder;
			typedef Holder< KSP , KSPDestroy > KspHolder;
			typedef Holder< MatNullSpace , MatNullSpaceDestroy > NullSpaceHolder;

			/// The system on the ranks: the owned rows, their block numbers, and A and b as PETSc objects.
			struct RankedSystem
			{
				// Row r belongs to the free owned vertex with local index vertices[r]. BuildSystem
				// empties values and columns once the matrix holds them; vertices and frames stay
				// for the steps after it.
				PartRows rows;
				/// Per local vertex: its block (row pair) number, -1 for a constrained vertex.
				std::vector< int64_t > block;
				MatHolder A;
				VecHolder b;
				int rank = 0 , size = 1;
				// firstBlock counts the free vertices on lower ranks and freeCount those on all
				// ranks. With 3, 5 and 2 free vertices on three ranks, firstBlock is 0, 3 and 8,
				// and freeCount is 10.
				int64_t firstBlock = 0 , freeCount = 0;

				// Counts block rows, that is free owned vertices, so it is smaller than part.owned
				// when the part has constrained vertices.
				size_t owned( void ) const { return rows.vertices.size(); }
			};

			/// Everything up to the assembled PETSc objects. Every failure before the PETSc calls is agreed between the ranks.
			void BuildSystem( const MeshPart &part , const PartConstraints &constraints , unsigned int energy , unsigned int samples , MPI_Comm comm , RankedSystem &system )
			{
				system.rank = Rank( comm ) , system.size = Size( comm );
				try
				{
					CheckSolveOptions( energy , samples , Function );
				}
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );

				// Rows numbered part by part, in local order within a part.
				int64_t mine = 0;
				for( size_t l=0 ; l<part.owned ; l++ ) if( !constraints.constrained[l] ) mine++;
				MPI_Exscan( &mine , &system.firstBlock , 1 , MPI_INT64_T , MPI_SUM , comm );
				// MPI_Exscan leaves the receive buffer of rank 0 undefined, so its start has to be
				// set by hand.
				if( system.rank==0 ) system.firstBlock = 0;
				MPI_Allreduce( &mine , &system.freeCount , 1 , MPI_INT64_T , MPI_SUM , comm );
				// freeCount is the same on every rank, so all of them throw together and no
				// Checkpoint is needed. With 32-bit indices, 1073741823 free vertices still fit
				// and one more does not, as each takes two unknowns.
				if( 2*system.freeCount>std::numeric_limits< PetscInt >::max() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , "Too many unknowns for PETSc's indices: " , 2*system.freeCount );
				system.block.assign( part.global.size() , -1 );
				{
					int64_t next = system.firstBlock;
					// The r-th free owned vertex gets firstBlock + r. The matrix rows are numbered
					// the same way below, so this loop must visit the vertices in the order in
					// which AssemblePartRows lists its rows.
					for( size_t l=0 ; l<part.owned ; l++ ) if( !constraints.constrained[l] ) system.block[l] = next++;
				}
				// A row can refer to ghosts, whose numbers only their owners know. Without this
				// their blocks would stay -1 and could not serve as column numbers.
				part.updateGhosts( system.block , comm );

				try
				{
					system.rows = AssemblePartRows( samples , part , energy , constraints.constrained , constraints.fixed );
					// A free vertex that no usable triangle holds has a zero row: no field is preferred there.
					for( size_t r=0 ; r<system.owned() ; r++ )
					{
						// The blocks of row r are those from rowStart[r] up to but not including
						// rowStart[r+1], and block p keeps its four numbers at values[4*p] to
						// values[4*p+3].
						const int64_t begin = system.rows.rowStart[r] , end = system.rows.rowStart[r+1];
						bool any = false;
						for( int64_t p=begin ; p<end && !any ; p++ ) for( unsigned int e=0 ; e<4 ; e++ ) if( system.rows.values[4*p+e]!=0. ) any = true;
						// Thrown for a row without entries as well as for one holding only zeros.
						// It may happen on one rank alone, hence the Checkpoint in the catch.
						if( !any ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , Function , "Free vertex " , part.global[ system.rows.vertices[r] ] , " lies in no usable triangle, so the system is singular; constrain it or remove it" );
					}
				}
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );
				{
					unsigned long long skippedHere = system.rows.skipped , skipped = 0;
					MPI_Reduce( &skippedHere , &skipped , 1 , MPI_UNSIGNED_LONG_LONG , MPI_SUM , 0 , comm );
					if( system.rank==0 && skipped ) Warn( __FILE__ , __LINE__ , "FitVF" , SkippedTrianglesText( skipped ) );
				}
				// The count is global, so all ranks leave together, with A and b still null;
				// callers must test freeCount before using them. A rank that merely has no free
				// vertex of its own goes on with n = 0, because the calls below need every rank.
				if( !system.freeCount ) return;

				// PETSc objects: every call below is collective and fails on every rank alike.
				const size_t n = system.owned();
				std::vector< PetscInt > diagonal( n ) , offDiagonal( n );
				const PetscInt first = static_cast< PetscInt >( system.firstBlock ) , last = first + static_cast< PetscInt >( n );
				for( size_t r=0 ; r<n ; r++ )
				{
					// PETSc stores the columns a rank owns apart from the others and wants a count
					// for each kind. With first = 3 and last = 8, a row with block columns 2, 3, 7
					// and 8 has two inside and two outside.
					PetscInt inside = 0 , outside = 0;
					for( int64_t p=system.rows.rowStart[r] ; p<system.rows.rowStart[r+1] ; p++ )
					{
						const PetscInt g = static_cast< PetscInt >( system.block[ system.rows.columns[p] ] );
						( g>=first && g<last ) ? inside++ : outside++;
					}
					diagonal[r] = inside , offDiagonal[r] = outside;
				}
				Mat &A = system.A.object;
				Check( MatCreate( comm , &A ) , "MatCreate" );
				// Sizes are in scalar unknowns, two per vertex, whereas the preallocation counts
				// and MatSetValuesBlocked work in blocks of the size set next.
				Check( MatSetSizes( A , static_cast< PetscInt >( 2*n ) , static_cast< PetscInt >( 2*n ) , PETSC_DETERMINE , PETSC_DETERMINE ) , "MatSetSizes" );
				Check( MatSetBlockSize( A , 2 ) , "MatSetBlockSize" );
				Check( MatSetType( A , MATAIJ ) , "MatSetType" );
				// Comes after MatSetType so that a matrix type given in PETSc's options wins over
				// the default.
				Check( MatSetFromOptions( A ) , "MatSetFromOptions" );
				Check( MatXAIJSetPreallocation( A , 2 , diagonal.data() , offDiagonal.data() , nullptr , nullptr ) , "MatXAIJSetPreallocation" );
				// An entry beyond the counted pattern now raises an error instead of causing a
				// slow reallocation, so the counts above must match the entries inserted below.
				Check( MatSetOption( A , MAT_NEW_NONZERO_ALLOCATION_ERR , PETSC_TRUE ) , "MatSetOption" );
				// Promises that each rank sets only its own rows, which lets assembly skip the
				// exchange of entries between ranks. The loop below keeps to this by starting at
				// first.
				Check( MatSetOption( A , MAT_NO_OFF_PROC_ENTRIES , PETSC_TRUE ) , "MatSetOption" );
				{
					std::vector< PetscInt > columns;
					std::vector< PetscScalar > values;
					for( size_t r=0 ; r<n ; r++ )
					{
						const int64_t begin = system.rows.rowStart[r] , count = system.rows.rowStart[r+1] - begin;
						columns.resize( static_cast< size_t >( count ) );
						values.resize( static_cast< size_t >( 4*count ) );
						// One block row, row-major over its two scalar rows.
						for( int64_t j=0 ; j<count ; j++ )
						{
							const double *v = system.rows.values.data() + 4*( begin+j );
							columns[j] = static_cast< PetscInt >( system.block[ system.rows.columns[ begin+j ] ] );
							values[ 2*j+0 ] = v[0] , values[ 2*j+1 ] = v[1];
							// The second scalar row starts after the 2*count numbers of the first.
							// With count = 3, block j = 1 puts v[0] and v[1] in slots 2 and 3, and
							// v[2] and v[3] in slots 8 and 9.
							values[ 2*count + 2*j+0 ] = v[2] , values[ 2*count + 2*j+1 ] = v[3];
						}
						const PetscInt row = first + static_cast< PetscInt >( r );
						Check( MatSetValuesBlocked( A , 1 , &row , static_cast< PetscInt >( count ) , columns.data() , values.data() , INSERT_VALUES ) , "MatSetValuesBlocked" );
					}
				}
				Check( MatAssemblyBegin( A , MAT_FINAL_ASSEMBLY ) , "MatAssemblyBegin" );
				Check( MatAssemblyEnd( A , MAT_FINAL_ASSEMBLY ) , "MatAssemblyEnd" );
				// This is a statement to PETSc, not a test. Conjugate gradients need a symmetric
				// matrix, and the next option says that the property survives later changes of the
				// values.
				Check( MatSetOption( A , MAT_SYMMETRIC , PETSC_TRUE ) , "MatSetOption" );
				Check( MatSetOption( A , MAT_SYMMETRY_ETERNAL , PETSC_TRUE ) , "MatSetOption" );
				// The matrix has its own copy by now, so the assembled entries are released before
				// the solver set-up needs memory.
				std::vector< double >().swap( system.rows.values );
				std::vector< uint32_t >().swap( system.rows.columns );

				// Taking the vector from the matrix gives it the same split over the ranks, two
				// entries per block row, so the local right-hand side can be copied straight in.
				Check( MatCreateVecs( A , &system.b.object , nullptr ) , "MatCreateVecs" );
				PetscScalar *rhs;
				Check( VecGetArray( system.b.object , &rhs ) , "VecGetArray" );
				std::copy( system.rows.rhs.begin() , system.rows.rhs.end() , rhs );
				Check( VecRestoreArray( system.b.object , &rhs ) , "VecRestoreArray" );
			}

			/// e_x, e_y, e_z in each owned vertex's tangent coordinates, orthonormalised in that order; a direction
			/// whose remainder is below 1e-10 of its length is dropped (e_z on a flat mesh).
			void NearNullSpace( const RankedSystem &system , std::vector< VecHolder > &vectors , NullSpaceHolder &space , MPI_Comm comm )
			{
				// Plain handles without ownership. The holders in vectors own all three, including
				// a direction that is dropped and never gets here.
				std::vector< Vec > kept;
				for( unsigned int axis=0 ; axis<3 ; axis++ )
				{
					Vec v;
					Check( MatCreateVecs( system.A.object , &v , nullptr ) , "MatCreateVecs" );
					vectors.emplace_back();
					vectors.back().object = v;
					PetscScalar *x;
					Check( VecGetArray( v , &x ) , "VecGetArray" );
					// A tangent coordinate of an axis is its dot product with a frame vector,
					// which is simply that frame vector's component along the axis.
					for( size_t l=0 ; l<system.owned() ; l++ ) x[2*l+0] = system.rows.frames[l][0][axis] , x[2*l+1] = system.rows.frames[l][1][axis];
					Check( VecRestoreArray( v , &x ) , "VecRestoreArray" );
					PetscReal length , remainder;
					Check( VecNorm( v , NORM_2 , &length ) , "VecNorm" );
					for( Vec u : kept )
					{
						PetscScalar d;
						// Each projection is taken from the already reduced v, not from the
						// original axis, which loses less accuracy to rounding.
						Check( VecDot( v , u , &d ) , "VecDot" );
						Check( VecAXPY( v , -d , u ) , "VecAXPY" );
					}
					Check( VecNorm( v , NORM_2 , &remainder ) , "VecNorm" );
					// Written as a negated comparison so that a NaN remainder is dropped too, as
					// is a zero vector, for which 0 > 0 fails.
					if( !( remainder>1e-10*length ) ) continue;
					Check( VecScale( v , 1./remainder ) , "VecScale" );
					kept.push_back( v );
				}
				// PETSc expects these vectors to be orthonormal, which the loop has ensured.
				// PETSC_FALSE says that the constant vector is not part of the space.
				Check( MatNullSpaceCreate( comm , PETSC_FALSE , static_cast< PetscInt >( kept.size() ) , kept.data() , &space.object ) , "MatNullSpaceCreate" );
			}

			/// Whether PETSc's options database asks for the block Cholesky preconditioner ("-tanfield_pc block_cholesky").
			bool BlockCholeskyAsked( void )
			{
				char value[64] = "";
				PetscBool set = PETSC_FALSE;
				Check( PetscOptionsGetString( nullptr , nullptr , "-tanfield_pc" , value , sizeof( value ) , &set ) , "PetscOptionsGetString" );
				// An absent option and an explicit gamg mean the same: SolvePart keeps the
				// multigrid it sets by default.
				if( !set || !std::strcmp( value , "gamg" ) ) return false;
				if( !std::strcmp( value , "block_cholesky" ) ) return true;
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , "Unknown -tanfield_pc " , value , " (expected gamg or block_cholesky)" );
			}

			// Folds the bytes into h one by one, by exclusive or and then a multiplication modulo
			// 2^64. The order of the bytes matters, and passing the result on as the next h
			// continues the same hash over more data.
			uint64_t Hash( uint64_t h , const void *data , size_t bytes )
			{
				const unsigned char *p = static_cast< const unsigned char * >( data );
				for( size_t i=0 ; i<bytes ; i++ ) h = ( h ^ p[i] ) * 1099511628211ULL;
				return h;
			}
		}

		// Collective, and meaningful on rank 0 only, where the reductions deliver. The total adds
		// up each rank's own peak, and those need not have occurred at the same moment. Linux
		// gives ru_maxrss in units of 1024 bytes, hence the factor. Callers cut off the leading
		// "Peak memory: " by its 13 characters, so that prefix cannot change on its own.
		std::string PeakMemoryText( MPI_Comm comm )
		{
			struct rusage usage;
			getrusage( RUSAGE_SELF , &usage );
			double mine = static_cast< double >( usage.ru_maxrss ) * 1024. , largest = 0 , total = 0;
			MPI_Reduce( &mine , &largest , 1 , MPI_DOUBLE , MPI_MAX , 0 , comm );
			MPI_Reduce( &mine , &total , 1 , MPI_DOUBLE , MPI_SUM , 0 , comm );
			return "Peak memory: " + MemoryText( largest ) + " on the largest rank, " + MemoryText( total ) + " in all";
		}

		// Collective; returns one vector per owned vertex, in local order.
		std::vector< Vector > SolvePart( const MeshPart &part , const PartConstraints &constraints , const SolveOptions &options , MPI_Comm comm )
		{
			Timer timer;
			const bool root = Rank( comm )==0;
			auto progress = [&]( const std::string &line )
			{
				// Returns ahead of a collective call, so options.progress must be set on every
				// rank or on none; otherwise some ranks would wait in the reduction for the
				// others.
				if( !options.progress ) return;
				const std::string memory = PeakMemoryText( comm );
				if( root ) options.progress( line + "; " + memory.substr( 13 ) );
			};

			// A misspelt preconditioner fails before the work.
			const bool blockCholesky = BlockCholeskyAsked();
			// Constrained vertices keep their vector; the free ones are filled in below.
			std::vector< Vector > result( constraints.fixed.begin() , constraints.fixed.begin() + part.owned );
			RankedSystem system;
			BuildSystem( part , constraints , options.energy , options.samples , comm , system );
			progress( "Got system: " + timer.elapsedText() );
			timer.reset();
			// With every vertex constrained, result is already complete. The two stage lines are
			// still reported, so the progress output keeps its usual shape.
			if( !system.freeCount )
			{
				progress( "Set up solver: " + timer.elapsedText() );
				progress( "Solved system: " + Timer::Text( 0. ) );
				return result;
			}

			std::vector< VecHolder > nullVectors;
			NullSpaceHolder nullSpace;
			NearNullSpace( system , nullVectors , nullSpace , comm );
			// The multigrid builds its coarse levels from these vectors, so they have to be
			// attached before KSPSetUp.
			Check( MatSetNearNullSpace( system.A.object , nullSpace.object ) , "MatSetNearNullSpace" );

			KspHolder ksp;
			PC pc;
			Check( KSPCreate( comm , &ksp.object ) , "KSPCreate" );
			Check( KSPSetOperators( ksp.object , system.A.object , system.A.object ) , "KSPSetOperators" );
			Check( KSPSetType( ksp.object , KSPCG ) , "KSPSetType" );
			// Makes the tolerance apply to the norm of b - A y itself, the quantity measured again
			// after the solve, and not to a norm that varies with the preconditioner.
			Check( KSPSetNormType( ksp.object , KSP_NORM_UNPRECONDITIONED ) , "KSPSetNormType" );
			Check( KSPGetPC( ksp.object , &pc ) , "KSPGetPC" );
			Check( PCSetType( pc , PCGAMG ) , "PCSetType" );
			// Plain aggregation: about twice the iterations of smoothed aggregation, but a set-up (its Galerkin
			// products above all) two to three times cheaper, so less time in all on every rank count and memory
			// per rank that falls with the ranks (docs/benchmarks.md); -pc_gamg_agg_nsmooths 1 restores smoothing.
			Check( PCGAMGSetNSmooths( pc , 0 ) , "PCGAMGSetNSmooths" );
			if( blockCholesky )
			{
				// The count can be below three, since NearNullSpace drops dependent directions.
				// The vectors still belong to the null space object.
				PetscInt count;
				const Vec *vectors;
				Check( MatNullSpaceGetVecs( nullSpace.object , nullptr , &count , &vectors ) , "MatNullSpaceGetVecs" );
				SetBlockCholeskyPreconditioner( pc , system.A.object , vectors , count );
			}
			Check( KSPSetTolerances( ksp.object , options.tolerance , PETSC_DEFAULT , PETSC_DEFAULT , PETSC_DEFAULT ) , "KSPSetTolerances" );
			// Follows the choices made in code, so that options given to PETSc override them, and
			// precedes the set-up, which acts on the final choice.
			Check( KSPSetFromOptions( ksp.object ) , "KSPSetFromOptions" );
			// KSPSolve would do this by itself; calling it here lets set-up and solve be timed
			// separately.
			Check( KSPSetUp( ksp.object ) , "KSPSetUp" );
			progress( "Set up solver: " + timer.elapsedText() );
			timer.reset();

			VecHolder y , residual;
			Check( VecDuplicate( system.b.object , &y.object ) , "VecDuplicate" );
			Check( VecDuplicate( system.b.object , &residual.object ) , "VecDuplicate" );
			Check( KSPSolve( ksp.object , system.b.object , y.object ) , "KSPSolve" );
			KSPConvergedReason reason;
			PetscInt iterations;
			Check( KSPGetConvergedReason( ksp.object , &reason ) , "KSPGetConvergedReason" );
			Check( KSPGetIterationNumber( ksp.object , &iterations ) , "KSPGetIterationNumber" );
			// The residual actually reached, b - A y, whatever norm the method watched.
			PetscReal bNorm , rNorm;
			Check( MatMult( system.A.object , y.object , residual.object ) , "MatMult" );
			// VecAYPX computes y = x + alpha*y in place, so the residual vector, which held A y,
			// becomes b - A y.
			Check( VecAYPX( residual.object , -1. , system.b.object ) , "VecAYPX" );
			Check( VecNorm( residual.object , NORM_2 , &rNorm ) , "VecNorm" );
			Check( VecNorm( system.b.object , NORM_2 , &bNorm ) , "VecNorm" );
			// A zero right-hand side has no relative measure, so the plain residual norm is used
			// and a division by zero avoided.
			const double relative = bNorm>0 ? rNorm / bNorm : rNorm;
			// PETSc reports failure by negative reasons. The reason and both norms are the same on
			// every rank, so all ranks throw here together without a Checkpoint.
			if( reason<0 || !std::isfinite( relative ) )
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , Function , "The PETSc solve did not converge: " , reason<0 ? KSPConvergedReasons[ reason ] : "non-finite residual" , " after " , Counted( static_cast< uint64_t >( iterations ) , "iteration" , "iterations" ) , ", relative residual " , relative , " (tolerance " , options.tolerance , ")" );

			{
				const PetscScalar *coordinates;
				Check( VecGetArrayRead( y.object , &coordinates ) , "VecGetArrayRead" );
				// Combines the two frame vectors with the solved coordinates: frames (1,0,0) and
				// (0,1,0) with 0.6 and 0.8 give (0.6,0.8,0). Only free vertices are written, so
				// the constrained ones keep the vectors set at the start.
				for( size_t r=0 ; r<system.owned() ; r++ ) result[ system.rows.vertices[r] ] = system.rows.frames[r][0] * coordinates[2*r+0] + system.rows.frames[r][1] * coordinates[2*r+1];
				Check( VecRestoreArrayRead( y.object , &coordinates ) , "VecRestoreArrayRead" );
			}
			progress( "Solved system: " + timer.elapsedText() );

			if( options.progress )
			{
				// The types are asked back from PETSc because its options may have replaced those
				// chosen above.
				KSPType kspType;
				PCType pcType;
				Check( KSPGetType( ksp.object , &kspType ) , "KSPGetType" );
				Check( PCGetType( pc , &pcType ) , "PCGetType" );
				MatSolverType factorPackage = nullptr;
				PetscBool factor = PETSC_FALSE;
				Check( PetscObjectTypeCompareAny( reinterpret_cast< PetscObject >( pc ) , &factor , PCLU , PCCHOLESKY , PCILU , PCICC , "" ) , "PetscObjectTypeCompareAny" );
				// Only a factorising preconditioner has a factor package to name; for the others
				// the pointer stays null and nothing is added to the line.
				if( factor ) Check( PCFactorGetMatSolverType( pc , &factorPackage ) , "PCFactorGetMatSolverType" );
				std::stringstream line;
				line << "Solver: PETSc KSP " << kspType << ", PC " << pcType;
				if( factorPackage ) line << " (" << factorPackage << ")";
				PetscBool shell = PETSC_FALSE;
				Check( PetscObjectTypeCompare( reinterpret_cast< PetscObject >( pc ) , PCSHELL , &shell ) , "PetscObjectTypeCompare" );
				const char *shellName = nullptr;
				if( shell ) Check( PCShellGetName( pc , &shellName ) , "PCShellGetName" );
				if( shellName ) line << " (" << shellName << ")";
				line << ", " << system.size << ( system.size==1 ? " rank" : " ranks" ) << ": " << Counted( static_cast< uint64_t >( iterations ) , "iteration" , "iterations" ) << ", relative residual " << relative << " (" << KSPConvergedReasons[ reason ] << ")";
				if( root ) options.progress( line.str() );
			}
			return result;
		}

		namespace
		{
			/// SolveDistributed's work: on rank 0, the ( index , vector ) pair of every vertex, in no particular order.
			struct Entry { uint64_t index ; Vector value; };
			std::vector< Entry > GatheredField( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< Constraint > &constraints , const SolveOptions &options , MPI_Comm comm )
			{
				const size_t V = mesh.vertices.size();
				try{ for( const Constraint &c : constraints ) if( c.first>=V ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , Function , "Constraint vertex index out of range: " , c.first , " >= " , V ); }
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );
				const bool root = Rank( comm )==0;
				MeshShare share = SliceMeshShare( mesh.vertices , mesh.normals , mesh.triangles , comm );
				const MeshPart part = PartitionMesh( share , comm );
				// Only rank 0's constraints are passed on, although every rank has checked the
				// indices of its own list above.
				const PartConstraints partConstraints = DistributeConstraints( part , root ? constraints : std::vector< Constraint >() , false , comm );
				const std::vector< Vector > mine = SolvePart( part , partConstraints , options , comm );

				// Rank 0 gathers ( index , vector ) pairs.
				std::vector< Entry > entries( part.owned );
				for( size_t l=0 ; l<part.owned ; l++ ) entries[l] = Entry{ part.global[l] , mine[l] };
				std::vector< int > counts( Size( comm ) , 0 );
				// counts[r] is the number of entries meant for rank r. All go to rank 0, so with
				// three ranks a part of 4 vertices has the counts 4, 0, 0.
				counts[0] = static_cast< int >( entries.size() );
				std::vector< Entry > all = Exchange( entries , counts , comm );
				if( options.progress )
				{
					const std::string memory = PeakMemoryText( comm );
					if( root ) options.progress( memory );
				}
				return all;
			}
		}

		// Collective, with the field on rank 0 and an empty vector elsewhere. Each pair carries
		// its mesh index, so the order in which the parts arrive does not matter.
		std::vector< Vector > SolveDistributed( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< Constraint > &constraints , const SolveOptions &options , MPI_Comm comm )
		{
			const std::vector< Entry > all = GatheredField( mesh , constraints , options , comm );
			if( Rank( comm )!=0 ) return std::vector< Vector >();
			std::vector< Vector > result( mesh.vertices.size() );
			for( const Entry &e : all ) result[ e.index ] = e.value;
			return result;
		}

		tanfield::VectorArray SolveDistributed( const tanfield::Mesh &mesh , const tanfield::VectorArray &unitNormals , const std::vector< uint64_t > &constrained , const tanfield::VectorArray &vectors , const SolveOptions &options , MPI_Comm comm )
		{
			const PointRows positions = PointRowsOf( mesh.vertices );
			const TriangleRows triangles = TriangleRowsOf( mesh.triangles );
			// Done before the indices are used, and without a Checkpoint, so it relies on every
			// rank passing the same mesh.
			CheckTriangleIndices( triangles , positions.size() , "tanfield::Mesh" );
			std::vector< Constraint > constraints( constrained.size() );
			// Row i of vectors belongs to constrained[i], so vectors needs three columns and at
			// least as many rows as there are constrained vertices.
			for( size_t i=0 ; i<constrained.size() ; i++ ) constraints[i] = Constraint( constrained[i] , { vectors( i , 0 ) , vectors( i , 1 ) , vectors( i , 2 ) } );
			const SimplicialMesh::EmbeddedPhongMesh< 2 > view( positions , triangles , PointRowsOf( unitNormals ) );
			const std::vector< Entry > all = GatheredField( view , constraints , options , comm );
			if( Rank( comm )!=0 ) return tanfield::VectorArray();
			tanfield::VectorArray field( mesh.vertices.rows() , 3 );
			for( const Entry &e : all ) for( unsigned int k=0 ; k<3 ; k++ ) field( static_cast< Eigen::Index >( e.index ) , k ) = e.value[k];
			return field;
		}

		// Describes the assembled system in the file's vertex numbering and in sorted order, so
		// the way the blocks were numbered over the ranks does not enter the hashes. Only rank 0
		// gets a filled digest; the others, and all ranks when no vertex is free, return a default
		// one.
		SystemDigest DigestSystem( const MeshPart &part , const PartConstraints &constraints , unsigned int energy , unsigned int samples , MPI_Comm comm )
		{
			RankedSystem system;
			BuildSystem( part , constraints , energy , samples , comm , system );
			SystemDigest digest;
			if( !system.freeCount ) return digest;

			// Block number -> file index of the local vertices.
			std::vector< std::pair< int64_t , uint64_t > > fileIndex;
			// Ghosts are included because a row's columns can refer to them; constrained vertices
			// have no block and are left out.
			for( size_t l=0 ; l<part.global.size() ; l++ ) if( system.block[l]>=0 ) fileIndex.push_back( std::make_pair( system.block[l] , part.global[l] ) );
			std::sort( fileIndex.begin() , fileIndex.end() );
			// If block 5 is vertex 12 of the file, column 11 splits into block 5 and component 1
			// and becomes 2*12+1 = 25. The search expects the block to be present, which holds for
			// owned free vertices and free ghosts.
			auto indexOf = [&]( PetscInt column ){ return std::lower_bound( fileIndex.begin() , fileIndex.end() , std::make_pair( static_cast< int64_t >( column/2 ) , static_cast< uint64_t >( 0 ) ) )->second * 2 + static_cast< uint64_t >( column%2 ); };

			// Each rank's rows in file numbering: row, b, count, then ( column , value ) pairs with increasing column.
			std::vector< double > records;
			const PetscInt first = static_cast< PetscInt >( system.firstBlock );
			const PetscScalar *rhs;
			Check( VecGetArrayRead( system.b.object , &rhs ) , "VecGetArrayRead" );
			for( size_t l=0 ; l<system.owned() ; l++ ) for( PetscInt r=0 ; r<2 ; r++ )
			{
				const PetscInt row = 2*( first + static_cast< PetscInt >( l ) ) + r;
				PetscInt count;
				const PetscInt *columns;
				const PetscScalar *values;
				// The arrays are lent by PETSc until MatRestoreRow, and one row must be given back
				// before the next is taken, so the entries are copied in between.
				Check( MatGetRow( system.A.object , row , &count , &columns , &values ) , "MatGetRow" );
				std::vector< std::pair< uint64_t , double > > entries( static_cast< size_t >( count ) );
				for( PetscInt j=0 ; j<count ; j++ ) entries[j] = std::make_pair( indexOf( columns[j] ) , values[j] );
				Check( MatRestoreRow( system.A.object , row , &count , &columns , &values ) , "MatRestoreRow" );
				// Renumbering can change the order of the columns, so they are sorted again by
				// file index.
				std::sort( entries.begin() , entries.end() , []( const std::pair< uint64_t , double > &a , const std::pair< uint64_t , double > &b ){ return a.first<b.first; } );
				// Indices travel as doubles so that one exchange carries the whole record; a
				// double holds integers exactly up to 2^53.
				records.push_back( static_cast< double >( 2*part.global[ system.rows.vertices[l] ] + static_cast< uint64_t >( r ) ) );
				records.push_back( rhs[ 2*l+r ] );
				records.push_back( static_cast< double >( entries.size() ) );
				for( const std::pair< uint64_t , double > &e : entries ) records.push_back( static_cast< double >( e.first ) ) , records.push_back( e.second );
			}
			Check( VecRestoreArrayRead( system.b.object , &rhs ) , "VecRestoreArrayRead" );

			std::vector< int > counts( system.size , 0 );
			counts[0] = static_cast< int >( records.size() );
			const std::vector< double > all = Exchange( records , counts , comm );
			if( system.rank!=0 ) return digest;

			std::vector< std::pair< uint64_t , size_t > > rowAt;
			// The records vary in length, so each one's count leads to the next: a row with 2
			// entries takes 3 + 2*2 = 7 numbers.
			for( size_t p=0 ; p<all.size() ; p+=3+2*static_cast< size_t >( all[p+2] ) ) rowAt.push_back( std::make_pair( static_cast< uint64_t >( all[p] ) , p ) );
			std::sort( rowAt.begin() , rowAt.end() );
			digest.matrix = digest.rhs = 1469598103934665603ULL;
			digest.rows = static_cast< int64_t >( rowAt.size() );
			for( const std::pair< uint64_t , size_t > &at : rowAt )
			{
				const size_t p = at.second , count = static_cast< size_t >( all[p+2] );
				const int64_t r = static_cast< int64_t >( at.first );
				// Hashing the row index ahead of its entries makes the digest depend on which row
				// they stand in. The values are hashed by their bytes, so a difference in the last
				// bit shows.
				digest.matrix = Hash( digest.matrix , &r , sizeof( r ) );
				for( size_t j=0 ; j<count ; j++ )
				{
					const int64_t column = static_cast< int64_t >( all[ p+3+2*j ] );
					digest.matrix = Hash( digest.matrix , &column , sizeof( column ) );
					digest.matrix = Hash( digest.matrix , &all[ p+4+2*j ] , sizeof( double ) );
				}
				digest.rhs = Hash( digest.rhs , &all[p+1] , sizeof( double ) );
				digest.entries += static_cast< int64_t >( count );
			}
			return digest;
		}
	}
}
