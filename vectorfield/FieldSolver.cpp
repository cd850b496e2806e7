#include "vectorfield/FieldSolver.h"

#include <exception>
#include <system_error>
#include <thread>

#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/ParallelOrdering.h"

namespace Tolvane
{
	// Stops before the numeric factorisation when its factor cannot fit: a process the kernel kills for memory
	// part-way says nothing, while this names both figures and the way out.
	void CheckFactorFitsInMemory( double needBytes )
	{
		const MemoryReading available = AvailableMemory();
		if( needBytes>static_cast< double >( available.bytes ) )
			ErrorOut( __FILE__ , __LINE__ , "FitVF" , "Not enough memory for the Cholesky factor: it needs about " , MemoryText( needBytes ) , ", " , MemoryText( static_cast< double >( available.bytes ) ) , " available (" , available.source , "); use --solver petsc, which needs far less memory and can spread the solve over several processes or machines" );
	}

	namespace
	{
		typedef Point< double , 3 > Vector;

		// The run-time sample count picks the rule's instance.
		size_t Assemble( unsigned int samples , const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< std::array< Vector , 2 > > &frames , const std::vector< Vector > &fixedValues , Eigen::SparseMatrix< double > &A , Eigen::VectorXd &b , ReducedCoupling *coupling )
		{
			return DispatchSamples( samples , "Tolvane::FieldSolver" , [&]( auto N ){ return AssembleReducedSystem< decltype( N )::value >( mesh , energy , free , graph , frames , fixedValues , A , b , coupling ); } );
		}
	}

	namespace
	{
		/// ParallelNestedDissection of a graph on a thread of its own (with the calling thread's thread count),
		/// or on the calling thread when that has one thread only or no thread can be started. Joined by
		/// result() or, on the way out of an exception, by the destructor.
		class BackgroundOrdering
		{
		public:
			BackgroundOrdering( const FreeVertexGraph &graph , bool needed ) : _graph( graph ) , _needed( needed )
			{
				const unsigned int threads = ThreadPool::NumThreads;
				if( !needed || threads<2 ) return;
				try{ _thread = std::thread( [this,threads]( void ){ ThreadPool::NumThreads = threads ; _run(); } ); }
				catch( const std::system_error & ){}
			}
			~BackgroundOrdering( void ){ if( _thread.joinable() ) _thread.join(); }
			BackgroundOrdering( const BackgroundOrdering & ) = delete;
			BackgroundOrdering &operator = ( const BackgroundOrdering & ) = delete;

			std::vector< int > result( void )
			{
				if( _thread.joinable() ) _thread.join();
				else if( _needed && !_done ) _run();
				if( _failure ) std::rethrow_exception( _failure );
				return std::move( _order );
			}

		private:
			const FreeVertexGraph &_graph;
			bool _needed , _done = false;
			std::thread _thread;
			std::vector< int > _order;
			std::exception_ptr _failure;

			void _run( void )
			{
				try{ _order = ParallelNestedDissection( _graph.start , _graph.neighbours ); }
				catch( ... ){ _failure = std::current_exception(); }
				_done = true;
			}
		};
	}

	FieldSolver::FieldSolver( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< char > &constrained , unsigned int energy , unsigned int samples , const SolveHooks &hooks )
		: _vertexCount( mesh.vertices.size() ) , _hooks( hooks )
	{
		CheckSolveOptions( energy , samples , "FitVF" );
		if( constrained.size()!=_vertexCount ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::FieldSolver" , "Constraint flags for " , constrained.size() , " vertices, the mesh has " , _vertexCount );

		Timer timer;
		_free = NumberFreeVertices( constrained );
		const size_t F = _free.size();
		_frames = FreeTangentFrames( mesh , _free );

		FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , _free );
		// The ordering needs the graph alone, so it runs beside the assembly (with more than one thread); its
		// result does not depend on the timing.
		BackgroundOrdering ordering( graph , F>0 );
		Eigen::SparseMatrix< double > A;
		{
			// b is formed per solve from the coupling; the assembly's own b (of zero fixed values) is dropped.
			const std::vector< Vector > zero( _vertexCount );
			Eigen::VectorXd b;
			_degenerateTriangles = Assemble( samples , mesh , energy , _free , graph , _frames , zero , A , b , &_coupling );
		}
		if( _degenerateTriangles ) Warn( __FILE__ , __LINE__ , "FitVF" , "Skipped " , _degenerateTriangles , " degenerate triangles (a repeated vertex, zero or non-finite area, or a non-finite energy, e.g. where the blended normal vanishes); they add nothing to the energy" );
		_assemblySeconds = timer.elapsed();
		if( _hooks.progress ) _hooks.progress( "Got system" , _assemblySeconds );
		timer.reset();

		// Nested dissection of the free-vertex graph, applied to both unknowns of each vertex.
		if( F )
		{
			const std::vector< int > order = ordering.result();
			graph = FreeVertexGraph();
			bool factored = _cholesky.analyzePattern( A , &order );
			if( factored )
			{
				CheckFactorFitsInMemory( _cholesky.factorMemoryNeed() );
				auto factorize = [&]( void ){ factored = _cholesky.factorize( A ); };
				if( _hooks.factorization ) _hooks.factorization( factorize );
				else factorize();
			}
			if( !factored ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system" );
			_factorNonZeros = _cholesky.factorNonZeros();
			_factorFlops = _cholesky.factorFlops();
		}
		_factorizationSeconds = timer.elapsed();
		if( _hooks.progress ) _hooks.progress( "Factored system" , _factorizationSeconds );
	}

	std::vector< Vector > FieldSolver::solve( const std::vector< Vector > &fixedValues ) const
	{
		if( fixedValues.size()!=_vertexCount ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::FieldSolver::solve" , "Fixed values for " , fixedValues.size() , " vertices, the mesh has " , _vertexCount );
		Timer timer;
		std::vector< Vector > result( _vertexCount );
		// Constrained vertices keep x untouched; free vertices are filled in below.
		for( size_t i=0 ; i<_vertexCount ; i++ ) if( _free.index[i]<0 ) result[i] = fixedValues[i];

		// v = x + P S y: free vertex f gets y[2f] b1 + y[2f+1] b2.
		const size_t F = _free.size();
		if( F )
		{
			Eigen::VectorXd b = Eigen::VectorXd::Zero( static_cast< Eigen::Index >( 2*F ) );
			_coupling.apply( fixedValues , b );
			const Eigen::VectorXd y = _cholesky.solve( b );
			ThreadPool::ParallelFor( 0 , F , [&]( size_t f )
			{
				const std::array< Vector , 2 > &frame = _frames[f];
				result[ _free.vertex[f] ] = frame[0] * y[ 2*f+0 ] + frame[1] * y[ 2*f+1 ];
			} );
		}
		_lastSolveSeconds = timer.elapsed();
		if( _hooks.progress ) _hooks.progress( "Solved system" , _lastSolveSeconds );
		return result;
	}
}
