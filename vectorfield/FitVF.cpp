#include "vectorfield/FitVF.h"

#include <iostream>

#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SparseCholesky.h"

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

	// Minimise E( v ) = v^T D v over v = x + P S y:
	//   x  carries the constraint vectors (the fixed values), zero at free vertices;
	//   P  turns two tangent coordinates per vertex into a 3D vector (columns span each tangent plane);
	//   S  picks the free vertices' coordinates, so P S y is zero at every constrained vertex.
	// Setting the gradient in y to zero gives the reduced system
	//   A y = b ,  A = S^T P^T D P S ,  b = -S^T P^T D x ,
	// symmetric positive definite when every free vertex is held by the energy.
	// A and b are assembled straight from the element matrices and the free vertices' frames
	// (vectorfield/ReducedSystem.h); D, P and S are never formed.
	template< unsigned int N >
	std::vector< Point< double , 3 > > FitVF( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< std::pair< uint64_t , Point< double , 3 > > > &constraints , unsigned int energy , bool verbose )
	{
		Timer timer;
		const size_t V = mesh.vertices.size();

		// The result starts as x: the last constraint of a vertex sets its vector; free vertices are filled in by the solve.
		std::vector< Point< double , 3 > > result( V );
		FreeVertices free;
		{
			// One flag per vertex, so a repeated index counts once.
			std::vector< char > constrained( V , 0 );
			for( const std::pair< uint64_t , Point< double , 3 > > &c : constraints )
			{
				if( c.first>=V ) ThrowException( __FILE__ , __LINE__ , "FitVF" , "Constraint vertex index out of range: " , c.first , " >= " , V );
				constrained[ c.first ] = 1;
				result[ c.first ] = c.second;
			}
			free = NumberFreeVertices( constrained );
		}
		const size_t F = free.size();

		std::vector< std::array< Point< double , 3 > , 2 > > frames = FreeTangentFrames( mesh , free );

		if( energy>2 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "FitVF" , "Unrecognized energy type: " , energy );

		FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , free );
		Eigen::SparseMatrix< double > A;
		Eigen::VectorXd b;
		AssembleReducedSystem< N >( mesh , energy , free , graph , frames , result , A , b );

		if( verbose ) std::cout << "Got system: " << timer.elapsedText() << std::endl;
		timer.reset();

		// Nested dissection of the free-vertex graph, applied to both unknowns of each vertex.
		SparseCholesky solver;
		if( F )
		{
			const std::vector< int > order = NestedDissection( graph.start , graph.neighbours );
			graph = FreeVertexGraph();
			if( !solver.analyzePattern( A , &order ) ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system" );
			CheckFactorFitsInMemory( solver.factorMemoryNeed() );
			if( !solver.factorize( A ) ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system" );
		}
		Eigen::SparseMatrix< double >().swap( A );

		if( verbose ) std::cout << "Factored system: " << timer.elapsedText() << std::endl;
		timer.reset();

		// v = x + P S y: free vertex f gets y[2f] b1 + y[2f+1] b2; constrained vertices keep x untouched.
		if( F )
		{
			const Eigen::VectorXd y = solver.solve( b );
			ThreadPool::ParallelFor( 0 , F , [&]( size_t f )
			{
				const std::array< Point< double , 3 > , 2 > &frame = frames[f];
				result[ free.vertex[f] ] = frame[0] * y[ 2*f+0 ] + frame[1] * y[ 2*f+1 ];
			} );
		}

		if( verbose ) std::cout << "Solved system: " << timer.elapsedText() << std::endl;
		return result;
	}

#define TANFIELD_FITVF_INSTANCE( N ) \
	template std::vector< Point< double , 3 > > FitVF< N >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , const std::vector< std::pair< uint64_t , Point< double , 3 > > > & , unsigned int , bool );
	TANFIELD_FITVF_INSTANCE( 1 )
	TANFIELD_FITVF_INSTANCE( 3 )
	TANFIELD_FITVF_INSTANCE( 6 )
	TANFIELD_FITVF_INSTANCE( 12 )
	TANFIELD_FITVF_INSTANCE( 24 )
	TANFIELD_FITVF_INSTANCE( 32 )
#undef TANFIELD_FITVF_INSTANCE
}
