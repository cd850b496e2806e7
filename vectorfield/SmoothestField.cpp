/*
 * Computes the least-energy tangent field of a triangle mesh by turning it into a sparse
 * eigenproblem and mapping the eigenvector back to 3D vectors. Vertex areas come first, because
 * they decide which vertices are free and also form the mass matrix. The free vertices then fix
 * the numbering shared by the tangent frames, the graph, the energy matrix, the mass and the start
 * vector. The matrix is ordered and analysed before the eigensolver factors it, and the returned
 * vector is scaled and signed per component before the frames expand it.
 */
#include "vectorfield/SmoothestField.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/OrderingMemory.h"
#include "vectorfield/ParallelOrdering.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SmallestEigenpair.h"

namespace Tolvane
{
	namespace
	{
		typedef Point< double , 3 > Vector;

		const unsigned int MaxIterations = 1000;

		size_t Assemble( unsigned int samples , const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , unsigned int symmetry , const FreeVertices &free , const FreeVertexGraph &graph , const std::vector< std::array< Vector , 2 > > &frames , Eigen::SparseMatrix< double > &A )
		{
			// Held vertices contribute the zero vector, so the problem is homogeneous; the
			// right-hand side b is needed by the call but dropped here.
			const std::vector< Vector > zero( mesh.vertices.size() );
			Eigen::VectorXd b;
			// The generic lambda receives the sample count as a type, which lets a run-time value
			// select the template argument. The count returned is that of the degenerate
			// triangles.
			return DispatchSamples( samples , "Tolvane::SmoothestField" , [&]( auto N ){ return AssembleReducedSystem< decltype( N )::value >( mesh , energy , free , graph , frames , zero , A , b , nullptr , symmetry ); } );
		}

		/// A third of the areas of each vertex's triangles; triangles with a repeated vertex or an area that is not
		/// positive and finite add nothing. Summed in triangle order.
		std::vector< double > VertexAreas( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh )
		{
			std::vector< double > areas( mesh.vertices.size() , 0. );
			for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
			{
				const TriangleIndex &tri = mesh.triangles[t];
				if( tri[0]==tri[1] || tri[1]==tri[2] || tri[0]==tri[2] ) continue;
				// The area element is twice the triangle's area, hence the division by 6 below: a
				// right triangle with unit legs has sd = 1 and area 0.5, and gives each corner
				// 1/6.
				const double sd = mesh.areaElement( t );
				// Written as a negated comparison so that NaN is skipped too.
				if( !( sd>0 ) || !std::isfinite( sd ) ) continue;
				for( unsigned int k=0 ; k<3 ; k++ ) areas[ tri[k] ] += sd / 6.;
			}
			return areas;
		}

		/// Deterministic value in [ -1 , 1 ) from an index (splitmix64), the same on every platform.
		double StartValue( uint64_t index )
		{
			uint64_t z = index + 0x9e3779b97f4a7c15ULL;
			z = ( z ^ ( z>>30 ) ) * 0xbf58476d1ce4e5b9ULL;
			z = ( z ^ ( z>>27 ) ) * 0x94d049bb133111ebULL;
			z = z ^ ( z>>31 );
			// The top 53 bits fit a double exactly; scaled by 2^-52 they span [ 0 , 2 ), and
			// subtracting 1 centres the range on zero.
			return static_cast< double >( z>>11 ) * 0x1.0p-52 - 1.;
		}

		/// x^T M y in index order.
		double MassDot( const Eigen::VectorXd &mass , const Eigen::VectorXd &x , const Eigen::VectorXd &y )
		{
			double sum = 0;
			for( Eigen::Index i=0 ; i<x.size() ; i++ ) sum += mass[i] * x[i] * y[i];
			return sum;
		}
	}

	SmoothestFieldResult SmoothestField( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , unsigned int samples , const SolveHooks &hooks , unsigned int symmetry )
	{
		CheckSolveOptions( energy , samples , "Tolvane::SmoothestField" );
		CheckSymmetry( symmetry , energy , "Tolvane::SmoothestField" );
		const size_t V = mesh.vertices.size();
		SmoothestFieldResult result;
		result.field.assign( V , Vector() );

		Timer timer;
		// Vertices of no area carry no unknowns: the field is held at zero there.
		const std::vector< double > areas = VertexAreas( mesh );
		std::vector< char > held( V , 0 );
		for( size_t i=0 ; i<V ; i++ ) if( !( areas[i]>0 ) ) held[i] = 1 , result.zeroVertices++;
		// A mesh without vertices ends here as well, since both counts are then 0. Past this point
		// at least one vertex is free.
		if( result.zeroVertices==V ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , "The mesh has no triangle of positive area, so it has no smoothest field" );
		if( result.zeroVertices ) Warn( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , result.zeroVertices , " of " , V , result.zeroVertices==1 ? " vertices lies in no triangle of positive area; its vector is zero" : " vertices lie in no triangle of positive area; their vectors are zero" );

		// From here on, free vertex f owns unknowns 2f and 2f+1, and free.vertex[f] leads back to
		// its mesh index.
		const FreeVertices free = NumberFreeVertices( held );
		const size_t F = free.size();
		const std::vector< std::array< Vector , 2 > > frames = FreeTangentFrames( mesh , free );
		FreeVertexGraph graph = BuildFreeVertexGraph( mesh.triangles , free );
		Eigen::SparseMatrix< double > A;
		result.degenerateTriangles = Assemble( samples , mesh , energy , symmetry , free , graph , frames , A );
		if( result.degenerateTriangles ) Warn( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , SkippedTrianglesText( result.degenerateTriangles ) );

		// Lumped mass on both coordinates of each free vertex.
		Eigen::VectorXd mass( 2*F );
		for( size_t f=0 ; f<F ; f++ ) mass[2*f] = mass[2*f+1] = areas[ free.vertex[f] ];

		// A zero diagonal block: a vertex the energy does not hold.
		{
			// Must precede the eigensolve: the shift by sigma M would let an empty block factor,
			// and it would pass as a component of its own with eigenvalue 0 and no preferred
			// direction.
			std::vector< char > hasEnergy( F , 0 );
			for( Eigen::Index c=0 ; c<A.outerSize() ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it )
				if( it.row()==it.col() && it.value()!=0 ) hasEnergy[ it.row()/2 ] = 1;
			for( size_t f=0 ; f<F ; f++ ) if( !hasEnergy[f] )
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , "Vertex " , free.vertex[f] , " has no energy (all its triangles are degenerate), so the smoothest field is not defined there" );
		}
		size_t components = 0;
		const std::vector< size_t > component = BlockComponents( A , components );
		if( hooks.progress ) hooks.progress( "Got system" , timer.elapsed() );
		timer.reset();

		SparseCholesky cholesky;
		{
			// The matrix is assembled and held already.
			if( hooks.memoryCheck ) CheckOrderingFitsInMemory( F , graph.neighbours.size() , 0 , OrderingThreads( ThreadPool::NumThreads ) );
			const std::vector< int > order = ParallelNestedDissection( graph.start , graph.neighbours );
			// Releases the graph's memory before the analysis allocates its own; only the ordering
			// is needed from now on.
			graph = FreeVertexGraph();
			if( !cholesky.analyzePattern( A , &order ) )
			{
				if( hooks.memoryCheck ) ReportAnalysisOutOfMemory( cholesky.message() );
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , "Failed to factorize system" );
			}
			// The need is known only after the analysis, and the check has to come before the
			// numeric factorisation inside SmallestEigenpairsOf.
			if( hooks.memoryCheck ) CheckFactorFitsInMemory( cholesky.factorMemoryNeed() );
		}

		// From a start fixed by the vertex indices.
		Eigen::VectorXd start( 2*F );
		// Seeded by mesh index rather than free index, so a vertex keeps its start values
		// whichever others are held: vertex 5 takes StartValue( 10 ) and StartValue( 11 ).
		for( size_t f=0 ; f<F ; f++ ) for( unsigned int k=0 ; k<2 ; k++ ) start[2*f+k] = StartValue( 2*uint64_t( free.vertex[f] ) + k );
		// Resetting the timer here makes the last progress report cover the iterations without the
		// factorisation.
		auto factored = [&]( void ){ if( hooks.progress ) hooks.progress( "Factored system" , timer.elapsed() ) ; timer.reset(); };
		SmallestEigenpairs found = SmallestEigenpairsOf( A , mass , component , components , start , cholesky , hooks.factorization , factored , MaxIterations , "Tolvane::SmoothestField" );
		result.iterations = found.iterations;
		result.converged = found.converged;
		result.certified = found.certified;
		result.components = components;
		// Neither a missed convergence nor a failed certificate is an error: the field is still
		// returned, with the flags telling the caller.
		if( !result.converged ) Warn( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , "Inverse iteration stopped after " , MaxIterations , " iterations before converging (several eigenvalues nearly equal the smallest); the field is a mix of their fields" );
		if( !result.certified ) Warn( __FILE__ , __LINE__ , "Tolvane::SmoothestField" , "Could not confirm that the field is the smoothest: " , found.certificateFailure , "; the field may not be the smoothest" );

		// Per component: sign, a positive M-inner product with the start; scale, sum_i A_i | v_i |^2 = sum_i A_i.
		Eigen::VectorXd &y = found.vector;
		std::vector< double > areaOf( components , 0. ) , norm( components , 0. ) , alignment( components , 0. );
		for( Eigen::Index i=0 ; i<y.size() ; i++ )
		{
			const size_t c = component[i];
			areaOf[c] += mass[i] , norm[c] += mass[i] * y[i] * y[i] , alignment[c] += mass[i] * y[i] * start[i];
		}
		std::vector< double > factor( components );
		// areaOf counts each vertex's area once per coordinate, so half of it is the component's
		// area. With areaOf = 6 and norm = 0.75 the factor is sqrt( 3 / 0.75 ) = 2, and the scaled
		// norm is 4 * 0.75 = 3, the area. An alignment of exactly zero keeps the sign.
		for( size_t c=0 ; c<components ; c++ ) factor[c] = ( alignment[c]<0 ? -1. : 1. ) * std::sqrt( 0.5 * areaOf[c] / norm[c] );
		for( Eigen::Index i=0 ; i<y.size() ; i++ ) y[i] *= factor[ component[i] ];
		// Only the lower triangle is read, so the product has to go through the symmetric view.
		const Eigen::VectorXd Ay = A.selfadjointView< Eigen::Lower >() * y;
		double energyValue = 0;
		for( Eigen::Index i=0 ; i<y.size() ; i++ ) energyValue += y[i] * Ay[i];
		// After the scaling each component weighs in by its area: areas 3 and 1 with eigenvalues 2
		// and 6 give ( 6 + 6 ) / 4 = 3.
		result.eigenvalue = energyValue / MassDot( mass , y , y );
		result.componentEigenvalues = found.eigenvalues;
		// The weakest component bound holds for the whole mesh. Without a certificate the bounds
		// prove nothing, so 0 is reported.
		result.lowerBound = found.certified ? *std::min_element( found.lowerBounds.begin() , found.lowerBounds.end() ) : 0.;
		// Held vertices are not visited and keep the zero vector assigned at the start.
		for( size_t f=0 ; f<F ; f++ ) result.field[ free.vertex[f] ] = frames[f][0] * y[2*f] + frames[f][1] * y[2*f+1];
		if( hooks.progress ) hooks.progress( "Solved system" , timer.elapsed() );
		return result;
	}
}
