#include "distributed/SolveDistributed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include <petscksp.h>
#include <sys/resource.h>

#include "api/Convert.h"
#include "distributed/RankSystem.h"
#include "distributed/Ranks.h"
#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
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
			typedef std::pair< uint64_t , Vector > Constraint;
			const char *const Function = "Tolvane::Distributed::SolveDistributed";

			/// Turns a PETSc error code into an exception with PETSc's own text.
			void Check( PetscErrorCode code , const char *call )
			{
				if( !code ) return;
				const char *text = nullptr;
				PetscErrorMessage( code , &text , nullptr );
				ErrorOut( __FILE__ , __LINE__ , Function , "PETSc failed in " , call , ": " , text ? text : "unknown error" , " (code " , static_cast< int >( code ) , ")" );
			}

			/// Owns one PETSc object; moves, never copies.
			template< typename Object , PetscErrorCode ( *Destroy )( Object * ) >
			struct Holder
			{
				Object object = nullptr;
				Holder( void ) = default;
				Holder( Holder &&other ) noexcept : object( other.object ) { other.object = nullptr; }
				Holder( const Holder & ) = delete;
				Holder &operator = ( const Holder & ) = delete;
				~Holder( void ){ if( object ) Destroy( &object ); }
			};
			typedef Holder< Mat , MatDestroy > MatHolder;
			typedef Holder< Vec , VecDestroy > VecHolder;
			typedef Holder< KSP , KSPDestroy > KspHolder;
			typedef Holder< MatNullSpace , MatNullSpaceDestroy > NullSpaceHolder;

			/// The system on the ranks: who owns what, the owned rows, and A and b as PETSc objects.
			struct RankedSystem
			{
				FreeVertices free;
				Partition partition;
				RankRows rows;
				MatHolder A;
				VecHolder b;
				int rank = 0 , size = 1;

				size_t owned( void ) const { return rows.owned.size(); }
				PetscInt firstBlock( void ) const { return partition.blockStart[ rank ]; }
			};

			/// Everything up to the assembled PETSc objects; result receives x (the constraint vectors).
			/// Every failure before the PETSc calls is agreed between the ranks.
			void BuildSystem( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< Constraint > &constraints , unsigned int energy , unsigned int samples , MPI_Comm comm , std::vector< Vector > &result , RankedSystem &system )
			{
				system.rank = Rank( comm ) , system.size = Size( comm );
				const size_t V = mesh.vertices.size();
				FreeVertexGraph graph;
				std::vector< int > part;
				try
				{
					result.assign( V , Vector() );
					std::vector< char > constrained( V , 0 );
					for( const Constraint &c : constraints )
					{
						if( c.first>=V ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , Function , "Constraint vertex index out of range: " , c.first , " >= " , V );
						constrained[ c.first ] = 1;
						result[ c.first ] = c.second;
					}
					CheckSolveOptions( energy , samples , Function );
					system.free = NumberFreeVertices( constrained );
					graph = BuildFreeVertexGraph( mesh.triangles , system.free );
					if( system.rank==0 ) part = PartitionGraph( graph , system.size );
				}
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );

				const size_t F = system.free.size();
				part.resize( F );
				if( F ) MPI_Bcast( part.data() , static_cast< int >( F ) , MPI_INT , 0 , comm );
				system.partition = NumberParts( std::move( part ) , system.size );

				try
				{
					system.rows = AssembleRankRows( samples , mesh , energy , system.free , graph , system.partition.part , system.rank , result );
					graph = FreeVertexGraph();
					// A free vertex that no usable triangle holds has a zero row: no field is preferred there.
					for( size_t l=0 ; l<system.owned() ; l++ )
					{
						const int64_t begin = system.rows.rowStart[l] , end = system.rows.rowStart[l+1];
						bool any = false;
						for( int64_t p=begin ; p<end && !any ; p++ ) for( unsigned int e=0 ; e<4 ; e++ ) if( system.rows.values[4*p+e]!=0. ) any = true;
						if( !any ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , Function , "Free vertex " , system.free.vertex[ system.rows.owned[l] ] , " lies in no usable triangle, so the system is singular; constrain it or remove it" );
					}
				}
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );
				{
					unsigned long long mine = system.rows.skipped , skipped = 0;
					MPI_Reduce( &mine , &skipped , 1 , MPI_UNSIGNED_LONG_LONG , MPI_SUM , 0 , comm );
					if( system.rank==0 && skipped ) Warn( __FILE__ , __LINE__ , "FitVF" , "Skipped " , skipped , " degenerate triangles (a repeated vertex, zero or non-finite area, or a non-finite energy, e.g. where the blended normal vanishes); they add nothing to the energy" );
				}
				if( !F ) return;

				// PETSc objects: every call below is collective and fails on every rank alike.
				const size_t n = system.owned();
				const std::vector< int > &block = system.partition.block;
				std::vector< PetscInt > diagonal( n ) , offDiagonal( n );
				const PetscInt first = system.firstBlock() , last = first + static_cast< PetscInt >( n );
				for( size_t l=0 ; l<n ; l++ )
				{
					PetscInt inside = 0 , outside = 0;
					for( int64_t p=system.rows.rowStart[l] ; p<system.rows.rowStart[l+1] ; p++ )
					{
						const PetscInt g = block[ system.rows.columns[p] ];
						( g>=first && g<last ) ? inside++ : outside++;
					}
					diagonal[l] = inside , offDiagonal[l] = outside;
				}
				Mat &A = system.A.object;
				Check( MatCreate( comm , &A ) , "MatCreate" );
				Check( MatSetSizes( A , static_cast< PetscInt >( 2*n ) , static_cast< PetscInt >( 2*n ) , PETSC_DETERMINE , PETSC_DETERMINE ) , "MatSetSizes" );
				Check( MatSetBlockSize( A , 2 ) , "MatSetBlockSize" );
				Check( MatSetType( A , MATAIJ ) , "MatSetType" );
				Check( MatSetFromOptions( A ) , "MatSetFromOptions" );
				Check( MatXAIJSetPreallocation( A , 2 , diagonal.data() , offDiagonal.data() , nullptr , nullptr ) , "MatXAIJSetPreallocation" );
				Check( MatSetOption( A , MAT_NEW_NONZERO_ALLOCATION_ERR , PETSC_TRUE ) , "MatSetOption" );
				Check( MatSetOption( A , MAT_NO_OFF_PROC_ENTRIES , PETSC_TRUE ) , "MatSetOption" );
				{
					std::vector< PetscInt > columns;
					std::vector< PetscScalar > values;
					for( size_t l=0 ; l<n ; l++ )
					{
						const int64_t begin = system.rows.rowStart[l] , count = system.rows.rowStart[l+1] - begin;
						columns.resize( static_cast< size_t >( count ) );
						values.resize( static_cast< size_t >( 4*count ) );
						// One block row, row-major over its two scalar rows.
						for( int64_t j=0 ; j<count ; j++ )
						{
							const double *v = system.rows.values.data() + 4*( begin+j );
							columns[j] = block[ system.rows.columns[ begin+j ] ];
							values[ 2*j+0 ] = v[0] , values[ 2*j+1 ] = v[1];
							values[ 2*count + 2*j+0 ] = v[2] , values[ 2*count + 2*j+1 ] = v[3];
						}
						const PetscInt row = first + static_cast< PetscInt >( l );
						Check( MatSetValuesBlocked( A , 1 , &row , static_cast< PetscInt >( count ) , columns.data() , values.data() , INSERT_VALUES ) , "MatSetValuesBlocked" );
					}
				}
				Check( MatAssemblyBegin( A , MAT_FINAL_ASSEMBLY ) , "MatAssemblyBegin" );
				Check( MatAssemblyEnd( A , MAT_FINAL_ASSEMBLY ) , "MatAssemblyEnd" );
				Check( MatSetOption( A , MAT_SYMMETRIC , PETSC_TRUE ) , "MatSetOption" );
				Check( MatSetOption( A , MAT_SYMMETRY_ETERNAL , PETSC_TRUE ) , "MatSetOption" );
				std::vector< double >().swap( system.rows.values );
				std::vector< int >().swap( system.rows.columns );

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
				std::vector< Vec > kept;
				for( unsigned int axis=0 ; axis<3 ; axis++ )
				{
					Vec v;
					Check( MatCreateVecs( system.A.object , &v , nullptr ) , "MatCreateVecs" );
					vectors.emplace_back();
					vectors.back().object = v;
					PetscScalar *x;
					Check( VecGetArray( v , &x ) , "VecGetArray" );
					for( size_t l=0 ; l<system.owned() ; l++ ) x[2*l+0] = system.rows.frames[l][0][axis] , x[2*l+1] = system.rows.frames[l][1][axis];
					Check( VecRestoreArray( v , &x ) , "VecRestoreArray" );
					PetscReal length , remainder;
					Check( VecNorm( v , NORM_2 , &length ) , "VecNorm" );
					for( Vec u : kept )
					{
						PetscScalar d;
						Check( VecDot( v , u , &d ) , "VecDot" );
						Check( VecAXPY( v , -d , u ) , "VecAXPY" );
					}
					Check( VecNorm( v , NORM_2 , &remainder ) , "VecNorm" );
					if( !( remainder>1e-10*length ) ) continue;
					Check( VecScale( v , 1./remainder ) , "VecScale" );
					kept.push_back( v );
				}
				Check( MatNullSpaceCreate( comm , PETSC_FALSE , static_cast< PetscInt >( kept.size() ) , kept.data() , &space.object ) , "MatNullSpaceCreate" );
			}

			/// "0.123 GiB" style text of the largest and the summed peak resident memory of the ranks (rank 0 only).
			std::string PeakMemoryText( MPI_Comm comm )
			{
				struct rusage usage;
				getrusage( RUSAGE_SELF , &usage );
				double mine = static_cast< double >( usage.ru_maxrss ) * 1024. , largest = 0 , total = 0;
				MPI_Reduce( &mine , &largest , 1 , MPI_DOUBLE , MPI_MAX , 0 , comm );
				MPI_Reduce( &mine , &total , 1 , MPI_DOUBLE , MPI_SUM , 0 , comm );
				return "Peak memory: " + MemoryText( largest ) + " on the largest rank, " + MemoryText( total ) + " in all";
			}

			uint64_t Hash( uint64_t h , const void *data , size_t bytes )
			{
				const unsigned char *p = static_cast< const unsigned char * >( data );
				for( size_t i=0 ; i<bytes ; i++ ) h = ( h ^ p[i] ) * 1099511628211ULL;
				return h;
			}
		}

		std::vector< Vector > SolveDistributed( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< Constraint > &constraints , const SolveOptions &options , MPI_Comm comm )
		{
			Timer timer;
			const bool root = Rank( comm )==0;
			auto progress = [&]( const std::string &line ){ if( root && options.progress ) options.progress( line ); };

			std::vector< Vector > result;
			RankedSystem system;
			BuildSystem( mesh , constraints , options.energy , options.samples , comm , result , system );
			progress( "Got system: " + timer.elapsedText() );
			timer.reset();
			const size_t F = system.free.size();
			if( !F )
			{
				progress( "Set up solver: " + timer.elapsedText() );
				progress( "Solved system: " + Timer::Text( 0. ) );
				return root ? result : std::vector< Vector >();
			}

			std::vector< VecHolder > nullVectors;
			NullSpaceHolder nullSpace;
			NearNullSpace( system , nullVectors , nullSpace , comm );
			Check( MatSetNearNullSpace( system.A.object , nullSpace.object ) , "MatSetNearNullSpace" );

			KspHolder ksp;
			PC pc;
			Check( KSPCreate( comm , &ksp.object ) , "KSPCreate" );
			Check( KSPSetOperators( ksp.object , system.A.object , system.A.object ) , "KSPSetOperators" );
			Check( KSPSetType( ksp.object , KSPCG ) , "KSPSetType" );
			Check( KSPSetNormType( ksp.object , KSP_NORM_UNPRECONDITIONED ) , "KSPSetNormType" );
			Check( KSPGetPC( ksp.object , &pc ) , "KSPGetPC" );
			Check( PCSetType( pc , PCGAMG ) , "PCSetType" );
			Check( KSPSetTolerances( ksp.object , options.tolerance , PETSC_DEFAULT , PETSC_DEFAULT , PETSC_DEFAULT ) , "KSPSetTolerances" );
			Check( KSPSetFromOptions( ksp.object ) , "KSPSetFromOptions" );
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
			Check( VecAYPX( residual.object , -1. , system.b.object ) , "VecAYPX" );
			Check( VecNorm( residual.object , NORM_2 , &rNorm ) , "VecNorm" );
			Check( VecNorm( system.b.object , NORM_2 , &bNorm ) , "VecNorm" );
			const double relative = bNorm>0 ? rNorm / bNorm : rNorm;
			if( reason<0 || !std::isfinite( relative ) )
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , Function , "The PETSc solve did not converge: " , reason<0 ? KSPConvergedReasons[ reason ] : "non-finite residual" , " after " , iterations , " iterations, relative residual " , relative , " (tolerance " , options.tolerance , ")" );

			// Each rank composes its vertices' vectors; rank 0 gathers them in block order.
			const size_t n = system.owned();
			std::vector< double > mine( 3*n );
			{
				const PetscScalar *coordinates;
				Check( VecGetArrayRead( y.object , &coordinates ) , "VecGetArrayRead" );
				for( size_t l=0 ; l<n ; l++ )
				{
					const Vector v = system.rows.frames[l][0] * coordinates[2*l+0] + system.rows.frames[l][1] * coordinates[2*l+1];
					for( unsigned int d=0 ; d<3 ; d++ ) mine[3*l+d] = v[d];
				}
				Check( VecRestoreArrayRead( y.object , &coordinates ) , "VecRestoreArrayRead" );
			}
			std::vector< int > counts( system.size ) , offsets( system.size );
			for( int r=0 ; r<system.size ; r++ ) counts[r] = 3*( system.partition.blockStart[r+1] - system.partition.blockStart[r] ) , offsets[r] = 3*system.partition.blockStart[r];
			std::vector< double > all( root ? 3*F : 0 );
			MPI_Gatherv( mine.data() , static_cast< int >( 3*n ) , MPI_DOUBLE , all.data() , counts.data() , offsets.data() , MPI_DOUBLE , 0 , comm );
			if( root ) for( size_t g=0 ; g<F ; g++ )
			{
				Vector &v = result[ system.free.vertex[ system.partition.freeOfBlock[g] ] ];
				v = Vector( all[3*g+0] , all[3*g+1] , all[3*g+2] );
			}
			progress( "Solved system: " + timer.elapsedText() );

			if( options.progress )
			{
				KSPType kspType;
				PCType pcType;
				Check( KSPGetType( ksp.object , &kspType ) , "KSPGetType" );
				Check( PCGetType( pc , &pcType ) , "PCGetType" );
				MatSolverType factorPackage = nullptr;
				PetscBool factor = PETSC_FALSE;
				Check( PetscObjectTypeCompareAny( reinterpret_cast< PetscObject >( pc ) , &factor , PCLU , PCCHOLESKY , PCILU , PCICC , "" ) , "PetscObjectTypeCompareAny" );
				if( factor ) Check( PCFactorGetMatSolverType( pc , &factorPackage ) , "PCFactorGetMatSolverType" );
				std::stringstream line;
				line << "Solver: PETSc KSP " << kspType << ", PC " << pcType;
				if( factorPackage ) line << " (" << factorPackage << ")";
				line << ", " << system.size << ( system.size==1 ? " rank" : " ranks" ) << ": " << iterations << " iterations, relative residual " << relative << " (" << KSPConvergedReasons[ reason ] << ")";
				progress( line.str() );
				const std::string memory = PeakMemoryText( comm );
				progress( memory );
			}
			return root ? result : std::vector< Vector >();
		}

		tanfield::VectorArray SolveDistributed( const tanfield::Mesh &mesh , const tanfield::VectorArray &unitNormals , const std::vector< uint64_t > &constrained , const tanfield::VectorArray &vectors , const SolveOptions &options , MPI_Comm comm )
		{
			const std::vector< Vector > positions = tanfield::detail::ToVectors( mesh.vertices ) , normals = tanfield::detail::ToVectors( unitNormals ) , values = tanfield::detail::ToVectors( vectors );
			const std::vector< TriangleIndex > triangles = tanfield::detail::ToTriangles( mesh.triangles , positions.size() );
			std::vector< Constraint > constraints( constrained.size() );
			for( size_t i=0 ; i<constrained.size() ; i++ ) constraints[i] = Constraint( constrained[i] , values[i] );
			const SimplicialMesh::EmbeddedPhongMesh< 2 > view( positions , triangles , normals );
			const std::vector< Vector > field = SolveDistributed( view , constraints , options , comm );
			return field.empty() ? tanfield::VectorArray() : tanfield::detail::ToArray( field );
		}

		SystemDigest DigestSystem( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< Constraint > &constraints , unsigned int energy , unsigned int samples , MPI_Comm comm )
		{
			std::vector< Vector > result;
			RankedSystem system;
			BuildSystem( mesh , constraints , energy , samples , comm , result , system );
			const size_t F = system.free.size();
			SystemDigest digest;
			if( !F ) return digest;

			// Each rank's rows in free numbering: row, count, then ( column , value ) pairs with increasing column.
			std::vector< double > records;
			const PetscInt first = system.firstBlock();
			const PetscScalar *rhs;
			Check( VecGetArrayRead( system.b.object , &rhs ) , "VecGetArrayRead" );
			for( size_t l=0 ; l<system.owned() ; l++ ) for( PetscInt r=0 ; r<2 ; r++ )
			{
				const PetscInt row = 2*( first + static_cast< PetscInt >( l ) ) + r;
				PetscInt count;
				const PetscInt *columns;
				const PetscScalar *values;
				Check( MatGetRow( system.A.object , row , &count , &columns , &values ) , "MatGetRow" );
				std::vector< std::pair< int64_t , double > > entries( static_cast< size_t >( count ) );
				for( PetscInt j=0 ; j<count ; j++ ) entries[j] = std::make_pair( 2*static_cast< int64_t >( system.partition.freeOfBlock[ columns[j]/2 ] ) + columns[j]%2 , values[j] );
				Check( MatRestoreRow( system.A.object , row , &count , &columns , &values ) , "MatRestoreRow" );
				std::sort( entries.begin() , entries.end() , []( const std::pair< int64_t , double > &a , const std::pair< int64_t , double > &b ){ return a.first<b.first; } );
				records.push_back( static_cast< double >( 2*system.rows.owned[l] + r ) );
				records.push_back( rhs[ 2*l+r ] );
				records.push_back( static_cast< double >( entries.size() ) );
				for( const std::pair< int64_t , double > &e : entries ) records.push_back( static_cast< double >( e.first ) ) , records.push_back( e.second );
			}
			Check( VecRestoreArrayRead( system.b.object , &rhs ) , "VecRestoreArrayRead" );

			const int root = 0 , size = system.size;
			int mine = static_cast< int >( records.size() );
			std::vector< int > counts( size ) , offsets( size , 0 );
			MPI_Gather( &mine , 1 , MPI_INT , counts.data() , 1 , MPI_INT , root , comm );
			for( int r=1 ; r<size ; r++ ) offsets[r] = offsets[r-1] + counts[r-1];
			std::vector< double > all( system.rank==root ? static_cast< size_t >( offsets[size-1] + counts[size-1] ) : 0 );
			MPI_Gatherv( records.data() , mine , MPI_DOUBLE , all.data() , counts.data() , offsets.data() , MPI_DOUBLE , root , comm );
			if( system.rank!=root ) return digest;

			std::vector< size_t > rowAt( 2*F , 0 );
			for( size_t p=0 ; p<all.size() ; p+=3+2*static_cast< size_t >( all[p+2] ) ) rowAt[ static_cast< size_t >( all[p] ) ] = p;
			digest.matrix = digest.rhs = 1469598103934665603ULL;
			digest.rows = static_cast< int64_t >( 2*F );
			for( size_t row=0 ; row<2*F ; row++ )
			{
				const size_t p = rowAt[row] , count = static_cast< size_t >( all[p+2] );
				const int64_t r = static_cast< int64_t >( row );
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
