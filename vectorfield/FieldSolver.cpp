#include "vectorfield/FieldSolver.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
#include "util/Plural.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/MetisCalls.h"
#include "vectorfield/OrderingMemory.h"
#include "vectorfield/ParallelOrdering.h"
#include "vectorfield/SoftHold.h"

namespace Tolvane
{
	// Stops before the numeric factorisation when its factor cannot fit: a process the kernel kills for memory
	// part-way says nothing, while this names both figures (a host adds what it offers instead).
	void CheckFactorFitsInMemory( double needBytes )
	{
		const MemoryReading available = AvailableMemory();
		// Under an address-space limit the factorisation's threads map their stacks too.
		needBytes = AddressSpaceNeed( needBytes , available , ThreadPool::NumThreads );
		if( needBytes>static_cast< double >( available.bytes ) )
			ErrorOut< InsufficientMemoryError >( __FILE__ , __LINE__ , "FitVF" , "Not enough memory for the Cholesky factor: it needs about " , MemoryText( needBytes ) , ", " , MemoryText( static_cast< double >( available.bytes ) ) , " available (" , available.source , ")" );
	}

	namespace
	{
		typedef Point< double , 3 > Vector;

		// The run-time sample count picks the rule's instance.
		size_t Assemble( unsigned int samples , const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , unsigned int symmetry , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< std::array< Vector , 2 > > &frames , const std::vector< Vector > &fixedValues , Eigen::SparseMatrix< double > &A , Eigen::VectorXd &b , ReducedCoupling *coupling )
		{
			return DispatchSamples( samples , "Tolvane::FieldSolver" , [&]( auto N ){ return AssembleReducedSystem< decltype( N )::value >( mesh , energy , free , graph , frames , fixedValues , A , b , coupling , symmetry ); } );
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

	namespace
	{
		/// The vertices of the connected components (vertices joined by triangles) that hold no constrained vertex, hard
		/// or soft with a positive penalty.
		struct Unconstrained
		{
			std::vector< char > vertex;	// V flags
			size_t components = 0 , vertices = 0;
		};

		/// Free vertices whose two diagonal entries of A are zero (no usable triangle adds to them), in vertex order.
		std::vector< size_t > UnheldFreeVertices( const Eigen::SparseMatrix< double > &A , const FreeVertices &free )
		{
			std::vector< double > diagonal( static_cast< size_t >( A.cols() ) , 0. );
			for( Eigen::Index j=0 ; j<A.outerSize() ; j++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , j ) ; it ; ++it ) if( it.row()==j ) diagonal[j] = it.value();
			std::vector< size_t > loose;
			for( size_t f=0 ; f<free.size() ; f++ ) if( diagonal[2*f]==0 && diagonal[2*f+1]==0 ) loose.push_back( free.vertex[f] );
			return loose;
		}

		/// Vertices in no triangle that no hard or soft (positive penalty) constraint holds.
		std::vector< char > Unreferenced( const TriangleRows &triangles , const std::vector< char > &constrained , const std::vector< double > &penalties )
		{
			std::vector< char > unreferenced( constrained.size() , 1 );
			for( const TriangleIndex &t : triangles ) for( unsigned int k=0 ; k<3 ; k++ ) unreferenced[ t[k] ] = 0;
			for( size_t v=0 ; v<constrained.size() ; v++ ) if( constrained[v] || ( !penalties.empty() && penalties[v]>0 ) ) unreferenced[v] = 0;
			return unreferenced;
		}

		Unconstrained UnconstrainedComponents( const TriangleRows &triangles , const std::vector< char > &constrained , const std::vector< double > &penalties )
		{
			const size_t V = constrained.size();
			std::vector< size_t > parent( V );
			for( size_t v=0 ; v<V ; v++ ) parent[v] = v;
			auto root = [&]( size_t v ){ while( parent[v]!=v ) v = parent[v] = parent[ parent[v] ] ; return v; };
			std::vector< char > inTriangle( V , 0 );
			for( const TriangleIndex &t : triangles ) for( unsigned int k=0 ; k<3 ; k++ )
			{
				inTriangle[ t[k] ] = 1;
				const size_t a = root( t[k] ) , b = root( t[(k+1)%3] );
				if( a!=b ) parent[ std::max( a , b ) ] = std::min( a , b );
			}
			std::vector< char > held( V , 0 );
			for( size_t v=0 ; v<V ; v++ ) if( constrained[v] || ( !penalties.empty() && penalties[v]>0 ) ) held[ root( v ) ] = 1;
			Unconstrained result;
			result.vertex.assign( V , 0 );
			// A vertex in no triangle is no component: the solve fixes it to zero (or holds it by its constraint).
			for( size_t v=0 ; v<V ; v++ ) if( inTriangle[v] && !held[ root( v ) ] )
			{
				result.vertex[v] = 1 , result.vertices++;
				if( root( v )==v ) result.components++;
			}
			return result;
		}
	}

	FieldSolver::FieldSolver( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< char > &constrained , unsigned int energy , unsigned int samples , const SolveHooks &hooks , const std::vector< double > &penalties , unsigned int symmetry )
		: _vertexCount( mesh.vertices.size() ) , _symmetry( symmetry ) , _hooks( hooks )
	{
		CheckSolveOptions( energy , samples , "FitVF" );
		CheckSymmetry( symmetry , energy , "FitVF" );
		if( constrained.size()!=_vertexCount ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::FieldSolver" , "Constraint flags for " , constrained.size() , " vertices, the mesh has " , _vertexCount );
		if( !penalties.empty() && penalties.size()!=_vertexCount ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::FieldSolver" , "Penalties for " , penalties.size() , " vertices, the mesh has " , _vertexCount );

		// A part of the mesh without any constraint has nothing to take its vectors from: its minimiser is the zero
		// field. Where the energy holds it anyway, the solve gives that zero as it is; where it does not (a kernel,
		// such as the rotations of a Killing energy), the factorisation fails, and the part is then fixed to zero.
		Unconstrained unconstrained = UnconstrainedComponents( mesh.triangles , constrained , penalties );
		if( unconstrained.components )
			Warn( __FILE__ , __LINE__ , "FitVF" , unconstrained.components , unconstrained.components==1 ? " connected component" : " connected components" , " of the mesh (" , Counted( unconstrained.vertices , "vertex" , "vertices" ) , ") without any constraint: the field there is zero" );
		// A vertex in no triangle at all (common in scans) has nothing to take a vector from: it is fixed to zero, as
		// the smoothest field does, rather than failing the solve.
		std::vector< char > held = constrained , unreferenced = Unreferenced( mesh.triangles , constrained , penalties );
		const size_t loose = static_cast< size_t >( std::count( unreferenced.begin() , unreferenced.end() , 1 ) );
		if( loose )
		{
			Warn( __FILE__ , __LINE__ , "FitVF" , loose , " of " , _vertexCount , loose==1 ? " vertices lies in no triangle; its vector is zero" : " vertices lie in no triangle; their vectors are zero" );
			for( size_t v=0 ; v<_vertexCount ; v++ ) held[v] = held[v] || unreferenced[v];
			_zeroed = unreferenced;
		}
		try{ _build( mesh , held , energy , samples , penalties , true ); }
		catch( const FactorizationError & )
		{
			if( !unconstrained.components ) throw;
			for( size_t v=0 ; v<_vertexCount ; v++ ) unconstrained.vertex[v] = unconstrained.vertex[v] || held[v];
			_build( mesh , unconstrained.vertex , energy , samples , penalties , false );
			_zeroed = std::move( unconstrained.vertex );
			for( size_t v=0 ; v<_vertexCount ; v++ ) _zeroed[v] = ( _zeroed[v] && !constrained[v] ) || unreferenced[v];
		}
	}

	void FieldSolver::_build( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< char > &constrained , unsigned int energy , unsigned int samples , const std::vector< double > &penalties , bool warn )
	{
		Timer timer;
		_free = NumberFreeVertices( constrained );
		const size_t F = _free.size();
		_frames = FreeTangentFrames( mesh , _free );

		FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , _free );
		// METIS aborts the process on an allocation it cannot make: check before it starts.
		// The ordering's threads run beside the assembly's, and the matrix is held while it runs.
		if( F && _hooks.memoryCheck )
		{
			const unsigned int threads = ThreadPool::NumThreads;
			CheckOrderingFitsInMemory( F , graph.neighbours.size() , AssemblyMemoryNeed( F , graph.neighbours.size() ) , threads<2 ? 1 : OrderingThreads( threads ) + threads );
		}
		// The ordering needs the graph alone, so it runs beside the assembly (with more than one thread); its
		// result does not depend on the timing.
		BackgroundOrdering ordering( graph , F>0 );
		Eigen::SparseMatrix< double > A;
		{
			// b is formed per solve from the coupling; the assembly's own b (of zero fixed values) is dropped.
			const std::vector< Vector > zero( _vertexCount );
			Eigen::VectorXd b;
			_degenerateTriangles = Assemble( samples , mesh , energy , _symmetry , _free , graph , _frames , zero , A , b , &_coupling );
		}
		// Soft terms: k on both diagonal entries of the vertex's block, the first entry of its two columns.
		_penalties.clear();
		std::vector< double > diagonal;
		if( !penalties.empty() ) for( Eigen::Index j=0 ; j<A.outerSize() ; j++ ) diagonal.push_back( A.valuePtr()[ A.outerIndexPtr()[j] ] );
		for( size_t f=0 ; f<F && !penalties.empty() ; f++ )
		{
			const double k = penalties[ _free.vertex[f] ];
			if( !( k>0 ) ) continue;
			_penalties.emplace_back( f , k );
			A.valuePtr()[ A.outerIndexPtr()[ 2*f+0 ] ] += k;
			A.valuePtr()[ A.outerIndexPtr()[ 2*f+1 ] ] += k;
		}
		// Whether the penalties alone hold their parts firmly enough is settled by the factor's pivots below.
		const SoftHold hold = SoftHoldOf( mesh.triangles , _free.vertex , _vertexCount , diagonal , _penalties );
		for( const std::pair< size_t , double > &p : _penalties ) diagonal[ 2*p.first ] += p.second , diagonal[ 2*p.first+1 ] += p.second;
		auto weakness = [&]( int64_t part )
		{
			const double factor = hold.shortfall[ static_cast< size_t >( part ) ];
			const std::string advice = _hooks.softWeightAdvice ? _hooks.softWeightAdvice( factor ) : "the soft weights need to grow by a factor of at least " + RoundedUpText( factor );
			return "the soft constraints alone hold a part of " + Counted( hold.vertices[ static_cast< size_t >( part ) ] , "vertex" , "vertices" ) + ", too weakly for the solve to honour them to " + RoundedUpText( SoftHoldAccuracy ) + " (the energy does not hold that part by itself, so rounding decides its field): " + advice;
		};
		if( _degenerateTriangles && warn ) Warn( __FILE__ , __LINE__ , "FitVF" , SkippedTrianglesText( _degenerateTriangles ) );
		_assemblySeconds = timer.elapsed();
		if( _hooks.progress ) _hooks.progress( "Got system" , _assemblySeconds );
		timer.reset();

		// Nested dissection of the free-vertex graph, applied to both unknowns of each vertex.
		if( F )
		{
			const std::vector< int > order = ordering.result();
			_orderingRoute = MetisLane::Route();
			graph = FreeVertexGraph();
			// A free vertex that no usable triangle touches has no energy at all: say which, rather than fail anonymously.
			const std::vector< size_t > loose = UnheldFreeVertices( A , _free );
			if( !loose.empty() )
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system: free vertex " , loose[0] , loose.size()>1 ? " and " + std::to_string( loose.size()-1 ) + " more lie" : std::string( " lies" ) , " in no usable triangle (in none, or only in degenerate ones), so nothing determines " , loose.size()>1 ? "their vectors" : "its vector" , "; constrain or remove " , loose.size()>1 ? "them" : "it" );
			bool factored = _cholesky.analyzePattern( A , &order );
			if( !factored && _hooks.memoryCheck ) ReportAnalysisOutOfMemory( _cholesky.message() );
			if( factored )
			{
				if( _hooks.memoryCheck ) CheckFactorFitsInMemory( _cholesky.factorMemoryNeed() );
				// A goes once the factor holds its permuted copy: nothing reads it afterwards (a failed factorisation
				// assembles anew).
				auto factorize = [&]( void ){ factored = _cholesky.factorize( A , [&]( void ){ Eigen::SparseMatrix< double >().swap( A ); } ); };
				if( _hooks.factorization ) _hooks.factorization( factorize );
				else factorize();
			}
			if( !factored )
			{
				const int64_t weak = WeakestSoftPart( hold , nullptr , diagonal );
				if( weak>=0 ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system: " , weakness( weak ) );
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system" );
			}
			if( !hold.vertices.empty() )
			{
				const std::vector< double > pivots = _cholesky.pivots();
				const int64_t weak = WeakestSoftPart( hold , &pivots , diagonal );
				if( weak>=0 && warn )
				{
					std::string text = weakness( weak );
					text[0] = static_cast< char >( text[0] - 'a' + 'A' );
					Warn( __FILE__ , __LINE__ , "FitVF" , text );
				}
			}
			_factorNonZeros = _cholesky.factorNonZeros();
			_factorFlops = _cholesky.factorFlops();
		}
		_factorizationSeconds = timer.elapsed();
		if( _hooks.progress ) _hooks.progress( "Factored system" , _factorizationSeconds );
	}

	std::vector< Vector > FieldSolver::solve( const std::vector< Vector > &fixedValues ) const
	{
		std::vector< Vector > result;
		if( fixedValues.size()==_vertexCount ) result.resize( _vertexCount );
		_solve( fixedValues , [&]( size_t i , const Vector &v ){ result[i] = v; } );
		return result;
	}

	void FieldSolver::solve( const std::vector< Vector > &fixedValues , double *rows ) const
	{
		_solve( fixedValues , [&]( size_t i , const Vector &v ){ for( unsigned int d=0 ; d<3 ; d++ ) rows[ 3*i+d ] = v[d]; } );
	}

	template< typename Store >
	void FieldSolver::_solve( const std::vector< Vector > &fixedValues , Store store ) const
	{
		if( fixedValues.size()!=_vertexCount ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::FieldSolver::solve" , "Fixed values for " , fixedValues.size() , " vertices, the mesh has " , _vertexCount );
		Timer timer;
		// Constrained vertices keep x untouched (zeroed ones get 0); free vertices are filled in below.
		for( size_t i=0 ; i<_vertexCount ; i++ ) if( _free.index[i]<0 ) store( i , _zeroed.size() && _zeroed[i] ? Vector() : fixedValues[i] );

		// v = x + P S y: free vertex f gets y[2f] b1 + y[2f+1] b2.
		const size_t F = _free.size();
		if( F )
		{
			Eigen::VectorXd b = Eigen::VectorXd::Zero( static_cast< Eigen::Index >( 2*F ) );
			_coupling.apply( fixedValues , b );
			for( const std::pair< size_t , double > &p : _penalties )
			{
				const std::array< Vector , 2 > &frame = _frames[ p.first ];
				const Vector &x = fixedValues[ _free.vertex[ p.first ] ];
				b[ 2*p.first+0 ] += p.second * dot( frame[0] , x );
				b[ 2*p.first+1 ] += p.second * dot( frame[1] , x );
			}
			const Eigen::VectorXd y = _cholesky.solve( b );
			ThreadPool::ParallelFor( 0 , F , [&]( size_t f )
			{
				const std::array< Vector , 2 > &frame = _frames[f];
				store( _free.vertex[f] , frame[0] * y[ 2*f+0 ] + frame[1] * y[ 2*f+1 ] );
			} );
		}
		_lastSolveSeconds = timer.elapsed();
		if( _hooks.progress ) _hooks.progress( "Solved system" , _lastSolveSeconds );
	}
}
