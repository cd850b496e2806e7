#include "vectorfield/FitVF.h"

#include <iostream>

#include <Eigen/SparseCholesky>

#include "util/Exceptions.h"
#include "util/Timer.h"
#include "vectorfield/Energy.h"

namespace Tolvane
{
	// Minimise E( v ) = v^T D v over v = x + P S y:
	//   x  carries the constraint vectors (the fixed values), zero at free vertices;
	//   P  turns two tangent coordinates per vertex into a 3D vector (columns span each tangent plane);
	//   S  picks the free vertices' coordinates, so P S y is zero at every constrained vertex.
	// Setting the gradient in y to zero gives the reduced system
	//   A y = b ,  A = S^T P^T D P S ,  b = -S^T P^T D x ,
	// symmetric positive definite when every free vertex is held by the energy.
	template< unsigned int N >
	std::vector< Point< double , 3 > > FitVF( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< std::pair< uint64_t , Point< double , 3 > > > &constraints , unsigned int energy , bool verbose )
	{
		typedef Eigen::SparseMatrix< double > SparseMatrix;
		typedef Eigen::Triplet< double , int > Triplet;

		Timer timer;
		const size_t V = mesh.vertices.size();
		std::vector< Point< double , 3 > > result( V );

		// Constrained set: one flag per vertex, so a repeated index counts once.
		std::vector< char > constrained( V , 0 );
		for( const std::pair< uint64_t , Point< double , 3 > > &c : constraints )
		{
			if( c.first>=V ) ThrowException( __FILE__ , __LINE__ , "FitVF" , "Constraint vertex index out of range: " , c.first , " >= " , V );
			constrained[ c.first ] = 1;
		}

		// Selection S (2V x 2F): free vertex i, numbered f in increasing vertex order, owns columns 2f and 2f+1.
		SparseMatrix S;
		{
			std::vector< Triplet > triplets;
			triplets.reserve( 2*V );
			int F = 0;
			for( size_t i=0 ; i<V ; i++ ) if( !constrained[i] )
			{
				triplets.emplace_back( static_cast< int >( 2*i+0 ) , 2*F+0 , 1. );
				triplets.emplace_back( static_cast< int >( 2*i+1 ) , 2*F+1 , 1. );
				F++;
			}
			S.resize( static_cast< int >( 2*V ) , 2*F );
			S.setFromTriplets( triplets.begin() , triplets.end() );
		}
		std::vector< char >().swap( constrained );

		const SparseMatrix P = mesh.tangentProlongation();

		if( energy>2 ) ErrorOut( __FILE__ , __LINE__ , "FitVF" , "Unrecognized energy type: " , energy );
		SparseMatrix D = EnergyMatrix< N >( mesh , energy );

		SparseMatrix St = S.transpose() , Pt = P.transpose();

		// The last constraint of a vertex sets its entries.
		Eigen::VectorXd x = Eigen::VectorXd::Zero( static_cast< Eigen::Index >( 3*V ) );
		for( const std::pair< uint64_t , Point< double , 3 > > &c : constraints )
			for( unsigned int k=0 ; k<3 ; k++ ) x[ static_cast< Eigen::Index >( 3*c.first+k ) ] = c.second[k];

		if( verbose ) std::cout << "Got system: " << timer.elapsedText() << std::endl;
		timer.reset();

		// A = ( ( ( ( St Pt ) D ) P ) S ), each product evaluated before the next.
		// St Pt D is kept: negated, it is the operator of the right-hand side.
		SparseMatrix StPtD;
		SparseMatrix A;
		{
			const SparseMatrix StPt = St * Pt;
			StPtD = StPt * D;
			const SparseMatrix StPtDP = StPtD * P;
			A = StPtDP * S;
		}
		SparseMatrix().swap( D );
		SparseMatrix().swap( St );
		SparseMatrix().swap( Pt );

		Eigen::SimplicialLLT< SparseMatrix , Eigen::Lower , Eigen::AMDOrdering< int > > solver;
		solver.compute( A );
		if( solver.info()!=Eigen::Success ) ErrorOut( __FILE__ , __LINE__ , "FitVF" , "Failed to factorize system" );
		SparseMatrix().swap( A );

		if( verbose ) std::cout << "Factored system: " << timer.elapsedText() << std::endl;
		timer.reset();

		// b = ( ( -St ) Pt D ) x. Negation is exact and commutes with the rounding of every product, so
		// negating the evaluated St Pt D gives the same matrix as the product of the negated St.
		Eigen::VectorXd y;
		{
			const SparseMatrix negStPtD = -StPtD;
			SparseMatrix().swap( StPtD );
			const Eigen::VectorXd b = negStPtD * x;
			y = solver.solve( b );
		}

		// v = x + ( P S ) y: zero rows of P S at constrained vertices leave their x untouched.
		Eigen::VectorXd v;
		{
			const SparseMatrix PS = P * S;
			const Eigen::VectorXd PSy = PS * y;
			v = x + 1. * PSy;
		}
		for( size_t i=0 ; i<V ; i++ ) result[i] = Point< double , 3 >( v[3*i+0] , v[3*i+1] , v[3*i+2] );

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
