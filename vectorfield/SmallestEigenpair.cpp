#include "vectorfield/SmallestEigenpair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>

#include <Eigen/Dense>

#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		const double ShiftFraction = 1e-10 , ShiftGrowth = 1e3;
		const double ResidualFraction = 1e-10 , SolveRounding = 1e-15 , StagnantResidual = 1e-6 , RoundingFloor = 1e-13;
		// The certificate proves no eigenvalue below ( 1 - CertificateMargin ) lambda.
		const double CertificateMargin = 1e-3;
		// Columns of the block iteration; span directions below this relative M-norm (squared) are rounding.
		const Eigen::Index BlockSize = 6;
		const double GramFloor = 1e-14;
		// The shift moves near the smallest Ritz value once it changes by less than SettledRitz an iteration, to
		// the first of ( 1 - margin ) times it that factors.
		const double SettledRitz = 1e-3;
		const double RefinedMargins[] = { 1e-3 , 1e-2 , 1e-1 };

		size_t Root( std::vector< size_t > &parent , size_t b )
		{
			while( parent[b]!=b ) b = parent[b] = parent[ parent[b] ];
			return b;
		}

		/// Per component: sum over its unknowns of f( i ), in index order.
		template< typename Term >
		std::vector< double > ComponentSums( const std::vector< size_t > &component , size_t components , Term term )
		{
			std::vector< double > sums( components , 0. );
			for( size_t i=0 ; i<component.size() ; i++ ) sums[ component[i] ] += term( static_cast< Eigen::Index >( i ) );
			return sums;
		}

		/// Columns of the block past the first: a value in [-1,1) fixed by the index alone (splitmix64).
		double BlockStartValue( uint64_t x )
		{
			x += 0x9e3779b97f4a7c15ull;
			x = ( x ^ ( x>>30 ) ) * 0xbf58476d1ce4e5b9ull;
			x = ( x ^ ( x>>27 ) ) * 0x94d049bb133111ebull;
			x ^= x>>31;
			return static_cast< double >( x>>11 ) / static_cast< double >( uint64_t( 1 )<<52 ) - 1.;
		}

		/// Rayleigh-Ritz on the span of Z's columns, on each component: the Ritz vectors of A y = mu M y in
		/// ascending order of mu, M-orthonormal, as the block's columns (zero past the span's dimension, which a
		/// component of fewer unknowns than the block has). Directions of the span whose M-norm, relative to the
		/// largest, is below GramFloor are dropped: rounding is all they hold.
		Eigen::MatrixXd RitzVectors( const Eigen::SparseMatrix< double > &A , const Eigen::VectorXd &mass , const std::vector< size_t > &component , size_t components , const Eigen::MatrixXd &Z , const char *caller , unsigned int iterations , std::vector< double > &smallest )
		{
			const Eigen::Index n = Z.rows() , k = Z.cols();
			Eigen::MatrixXd AZ( n , k );
			for( Eigen::Index j=0 ; j<k ; j++ ) AZ.col( j ) = A.selfadjointView< Eigen::Lower >() * Z.col( j );
			std::vector< Eigen::MatrixXd > G( components , Eigen::MatrixXd::Zero( k , k ) ) , H( components , Eigen::MatrixXd::Zero( k , k ) );
			for( Eigen::Index i=0 ; i<n ; i++ )
			{
				Eigen::MatrixXd &g = G[ component[i] ] , &h = H[ component[i] ];
				for( Eigen::Index a=0 ; a<k ; a++ ) for( Eigen::Index b=0 ; b<=a ; b++ ) g( a , b ) += mass[i] * Z( i , a ) * Z( i , b ) , h( a , b ) += Z( i , a ) * AZ( i , b );
			}
			std::vector< Eigen::MatrixXd > C( components );
			smallest.assign( components , 0. );
			for( size_t c=0 ; c<components ; c++ )
			{
				Eigen::MatrixXd &g = G[c] , &h = H[c];
				for( Eigen::Index a=0 ; a<k ; a++ ) for( Eigen::Index b=0 ; b<a ; b++ ) g( b , a ) = g( a , b ) , h( b , a ) = h( a , b );
				const Eigen::SelfAdjointEigenSolver< Eigen::MatrixXd > gram( g );
				const double top = gram.eigenvalues().maxCoeff();
				if( gram.info()!=Eigen::Success || !( top>0 ) || !std::isfinite( top ) || !h.allFinite() )
					ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "The iteration's block is not finite or vanished on component " , c , " after " , iterations , " iterations: the energy's values are out of the range of doubles; scale the mesh to sizes near 1" );
				// An M-orthonormal basis of the span, then the Ritz problem in it.
				std::vector< Eigen::Index > kept;
				for( Eigen::Index a=0 ; a<k ; a++ ) if( gram.eigenvalues()[a]>GramFloor * top ) kept.push_back( a );
				Eigen::MatrixXd B( k , static_cast< Eigen::Index >( kept.size() ) );
				for( size_t a=0 ; a<kept.size() ; a++ ) B.col( static_cast< Eigen::Index >( a ) ) = gram.eigenvectors().col( kept[a] ) / std::sqrt( gram.eigenvalues()[ kept[a] ] );
				const Eigen::MatrixXd projected = B.transpose() * h * B;
				const Eigen::SelfAdjointEigenSolver< Eigen::MatrixXd > ritz( ( projected + projected.transpose() ) / 2. );
				if( ritz.info()!=Eigen::Success )
					ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "The Ritz problem did not solve on component " , c , " after " , iterations , " iterations: the energy's values are out of the range of doubles; scale the mesh to sizes near 1" );
				smallest[c] = ritz.eigenvalues()[0];
				C[c] = Eigen::MatrixXd::Zero( k , k );
				C[c].leftCols( B.cols() ) = B * ritz.eigenvectors();
			}
			Eigen::MatrixXd Y( n , k );
			for( Eigen::Index i=0 ; i<n ; i++ ) Y.row( i ) = Z.row( i ) * C[ component[i] ];
			return Y;
		}

		/// Two significant digits, for messages.
		std::string ShortNumber( double x )
		{
			char text[32];
			std::snprintf( text , sizeof( text ) , "%.2g" , x );
			return text;
		}

		/// The numeric factorisation, through the caller's wrapper when it gives one.
		/// K goes once the factor holds its permuted copy.
		bool Factor( SparseCholesky &cholesky , Eigen::SparseMatrix< double > &&K , const std::function< void ( const std::function< void () > & ) > &factorization )
		{
			bool factored = false;
			auto factorize = [&]( void ){ factored = cholesky.factorize( K , [&]( void ){ Eigen::SparseMatrix< double >().swap( K ); } ); };
			if( factorization ) factorization( factorize );
			else factorize();
			return factored;
		}

		/// A with the diagonal entry of unknown i shifted by shift( i ) mass[i] (every diagonal entry is stored).
		template< typename Shift >
		Eigen::SparseMatrix< double > Shifted( const Eigen::SparseMatrix< double > &A , const Eigen::VectorXd &mass , Shift shift )
		{
			Eigen::SparseMatrix< double > K = A;
			for( Eigen::Index i=0 ; i<K.cols() ; i++ ) K.coeffRef( i , i ) += shift( i ) * mass[i];
			return K;
		}
	}

	std::vector< size_t > BlockComponents( const Eigen::SparseMatrix< double > &A , size_t &components )
	{
		const size_t blocks = static_cast< size_t >( A.cols() ) / 2;
		std::vector< size_t > parent( blocks );
		std::iota( parent.begin() , parent.end() , size_t( 0 ) );
		for( Eigen::Index c=0 ; c<A.outerSize() ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.value()!=0 )
		{
			const size_t a = Root( parent , static_cast< size_t >( it.row() )/2 ) , b = Root( parent , static_cast< size_t >( it.col() )/2 );
			// The smaller root stays: each component's root is its first block.
			if( a!=b ) parent[ std::max( a , b ) ] = std::min( a , b );
		}
		std::vector< size_t > number( blocks , blocks ) , component( 2*blocks );
		components = 0;
		for( size_t b=0 ; b<blocks ; b++ )
		{
			const size_t r = Root( parent , b );
			if( number[r]==blocks ) number[r] = components++;
			component[2*b] = component[2*b+1] = number[r];
		}
		return component;
	}

	SmallestEigenpairs SmallestEigenpairsOf( const Eigen::SparseMatrix< double > &A , const Eigen::VectorXd &mass , const std::vector< size_t > &component , size_t components , const Eigen::VectorXd &start , SparseCholesky &cholesky , const std::function< void ( const std::function< void () > & ) > &factorization , const std::function< void () > &factored , unsigned int maxIterations , const char *caller )
	{
		const Eigen::Index n = A.cols();
		SmallestEigenpairs result;

		// Gershgorin bound of each row of M^-1 A (both triangles of the lower storage).
		Eigen::VectorXd rowBound = Eigen::VectorXd::Zero( n );
		for( Eigen::Index c=0 ; c<A.outerSize() ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()>=it.col() )
		{
			rowBound[ it.row() ] += std::fabs( it.value() );
			if( it.row()!=it.col() ) rowBound[ it.col() ] += std::fabs( it.value() );
		}
		double largest = 0;
		for( Eigen::Index i=0 ; i<n ; i++ ) rowBound[i] /= mass[i] , largest = std::max( largest , rowBound[i] );
		// The median bound: a scale of the mesh's well-shaped rows that slivers (tiny mass, large entries) do not set.
		double scale = 0;
		if( n )
		{
			std::vector< double > sorted( rowBound.data() , rowBound.data()+n );
			std::nth_element( sorted.begin() , sorted.begin()+n/2 , sorted.end() );
			scale = sorted[ static_cast< size_t >( n/2 ) ];
		}
		if( !std::isfinite( largest ) || !( scale>0 ) )
			ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "The energy matrix or the vertex areas are not finite (or the energy is zero): the mesh's coordinates are out of the range the energy can be computed in; scale the mesh to sizes near 1" );

		// The smallest shift that factors, from 1e-10 of the median bound up to 1e-10 of the largest.
		double sigma = ShiftFraction * scale;
		while( true )
		{
			if( Factor( cholesky , Shifted( A , mass , [&]( Eigen::Index ){ return sigma; } ) , factorization ) ) break;
			if( cholesky.info()!=Eigen::NumericalIssue || sigma>=ShiftFraction * largest )
				ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "Failed to factorize system" );
			sigma = std::min( sigma * ShiftGrowth , ShiftFraction * largest );
		}
		if( factored ) factored();

		// Per component: M-unit vectors, then inverse iteration until each residual meets its bound.
		const double smallestMass = n ? mass.minCoeff() : 0. , largestMass = n ? mass.maxCoeff() : 0.;
		Eigen::VectorXd y = start;
		auto normalise = [&]( Eigen::VectorXd &v , const char *what )
		{
			const std::vector< double > norms = ComponentSums( component , components , [&]( Eigen::Index i ){ return mass[i] * v[i] * v[i]; } );
			std::vector< double > factor( components );
			for( size_t c=0 ; c<components ; c++ )
			{
				if( !( norms[c]>0 ) || !std::isfinite( norms[c] ) )
					ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "The " , what , norms[c]>0 ? " overflowed" : " underflowed to zero" , " on component " , c , " after " , result.iterations , " iterations: the vertex areas (from " , ShortNumber( smallestMass ) , " to " , ShortNumber( largestMass ) , ") are beyond the range the energy can be computed in; scale the mesh to sizes near 1" );
				factor[c] = 1. / std::sqrt( norms[c] );
			}
			for( Eigen::Index i=0 ; i<n ; i++ ) v[i] *= factor[ component[i] ];
		};
		normalise( y , "start vector" );
		// The block: the start, then columns fixed by the unknowns' indices alone (so by the matrix and start).
		Eigen::MatrixXd Y( n , BlockSize );
		Y.col( 0 ) = y;
		for( Eigen::Index j=1 ; j<BlockSize ; j++ ) for( Eigen::Index i=0 ; i<n ; i++ ) Y( i , j ) = BlockStartValue( static_cast< uint64_t >( i ) * BlockSize + static_cast< uint64_t >( j ) );
		Eigen::MatrixXd Z( n , BlockSize );
		// Stop on the residual of K^-1 M y = rho y (K^-1 M is M-self-adjoint) for the first Ritz vector: in the
		// M-norm, which vertices of tiny mass hardly weigh, where A's residual in the M^-1 norm is all theirs and
		// all rounding.
		std::vector< double > previous( components , 0. ) , ritzValue , previousRitz( components , 0. );
		// How much nearer singular the shifted factor is than the first: its rounding grows as much.
		std::vector< double > amplification( components , 1. );
		bool refined = false;
		while( result.iterations<maxIterations && !result.converged )
		{
			// One column at a time, in order: the factor's solve takes one right-hand side.
			for( Eigen::Index j=0 ; j<BlockSize ; j++ ) Z.col( j ) = cholesky.solve( mass.cwiseProduct( Y.col( j ) ) );
			result.iterations++;
			const std::vector< double > rho = ComponentSums( component , components , [&]( Eigen::Index i ){ return mass[i] * Y( i , 0 ) * Z( i , 0 ); } );
			const std::vector< double > residuals = ComponentSums( component , components , [&]( Eigen::Index i ){ const double r = Z( i , 0 ) - rho[ component[i] ] * Y( i , 0 ) ; return mass[i] * r * r; } );
			// The first column's scale: the same errors as single-vector iteration where it leaves doubles' range.
			y = Z.col( 0 );
			normalise( y , "iteration's vector" );
			result.converged = true;
			// rho ~ 1 / ( lambda + sigma ): the solve's rounding, relative to rho, grows as scale * rho. Slivers'
			// rows add rounding no cheap figure bounds: a residual below StagnantResidual that no longer falls
			// (by 1% an iteration) has reached it.
			for( size_t c=0 ; c<components ; c++ )
			{
				const double relative = std::sqrt( residuals[c] ) / rho[c];
				if( !std::isfinite( relative ) )
					ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "The iteration's residual is not finite on component " , c , " after " , result.iterations , " iterations: the vertex areas (from " , ShortNumber( smallestMass ) , " to " , ShortNumber( largestMass ) , ") are beyond the range the energy can be computed in; scale the mesh to sizes near 1" );
				const bool met = relative<=ResidualFraction + SolveRounding * scale * rho[c];
				const bool stagnant = relative<=StagnantResidual * amplification[c] && result.iterations>1 && relative>=0.99 * previous[c];
				if( !met && !stagnant ) result.converged = false;
				previous[c] = relative;
			}
			if( result.converged || result.iterations==maxIterations ) break;
			Y = RitzVectors( A , mass , component , components , Z , caller , result.iterations , ritzValue );
			// Once the smallest Ritz values settle, shift the factor up to just below them: the iteration's rate,
			// ( lambda_1 - s ) / ( lambda_next - s ), then no longer rests on the clusters' small relative gaps.
			// Ritz values bound the eigenvalues from above, so a shift that does not factor is above lambda_1:
			// closer shifts give way to farther ones, and to the first shift when none factors.
			if( !refined )
			{
				bool settled = result.iterations>1;
				for( size_t c=0 ; c<components ; c++ ) if( !( std::fabs( ritzValue[c] - previousRitz[c] )<=SettledRitz * std::fabs( ritzValue[c] ) ) ) settled = false;
				previousRitz = ritzValue;
				if( settled )
				{
					refined = true;
					bool done = false;
					for( double margin : RefinedMargins )
					{
						if( Factor( cholesky , Shifted( A , mass , [&]( Eigen::Index i ){ return sigma - ( 1. - margin ) * std::max( ritzValue[ component[i] ] , 0. ); } ) , factorization ) )
						{
							for( size_t c=0 ; c<components ; c++ ) amplification[c] = ( std::max( ritzValue[c] , 0. ) + sigma ) / ( margin * std::max( ritzValue[c] , 0. ) + sigma );
							done = true;
							break;
						}
						if( cholesky.info()!=Eigen::NumericalIssue ) ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "Failed to factorize system" );
					}
					if( !done && !Factor( cholesky , Shifted( A , mass , [&]( Eigen::Index ){ return sigma; } ) , factorization ) )
						ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "Failed to factorize system" );
					// The residual's scale changes with the shift: no stagnation across it.
					previous.assign( components , std::numeric_limits< double >::infinity() );
				}
			}
		}
		// With y_c^T M y_c = 1: lambda_c = y_c^T A y_c, which rounding leaves within about 1e-13 |y_c|^T |A| |y_c| of
		// its value.
		const Eigen::VectorXd Ay = A.selfadjointView< Eigen::Lower >() * y;
		// |A| |y| from the lower triangle, without a copy of A.
		Eigen::VectorXd absAy = Eigen::VectorXd::Zero( n );
		for( Eigen::Index c=0 ; c<A.outerSize() ; c++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( A , c ) ; it ; ++it ) if( it.row()>=it.col() )
		{
			absAy[ it.row() ] += std::fabs( it.value() ) * std::fabs( y[ it.col() ] );
			if( it.row()!=it.col() ) absAy[ it.col() ] += std::fabs( it.value() ) * std::fabs( y[ it.row() ] );
		}
		result.eigenvalues = ComponentSums( component , components , [&]( Eigen::Index i ){ return y[i] * Ay[i]; } );
		const std::vector< double > floors = ComponentSums( component , components , [&]( Eigen::Index i ){ return RoundingFloor * std::fabs( y[i] ) * absAy[i]; } );
		for( size_t c=0 ; c<components ; c++ ) if( !std::isfinite( result.eigenvalues[c] ) || !std::isfinite( floors[c] ) )
			ErrorOut< FactorizationError >( __FILE__ , __LINE__ , caller , "The eigenvalue of component " , c , " is not finite after " , result.iterations , " iterations: the energy's values are out of the range of doubles; scale the mesh to sizes near 1" );

		// The certificate: A - tau M positive definite on every component whose quotient rounding does not hide
		// (A + sigma M, known to factor, on the others). A quotient below zero by more than rounding: A is not
		// semi-definite, which no factorisation mends.
		result.lowerBounds.assign( components , 0. );
		std::vector< double > tau( components , -sigma );
		bool any = false;
		for( size_t c=0 ; c<components ; c++ )
		{
			if( result.eigenvalues[c]< -floors[c] && result.certificateFailure.empty() )
				result.certificateFailure = "the energy of component " + std::to_string( c ) + " is negative, " + std::to_string( result.eigenvalues[c] ) + " per unit area, which a semi-definite energy never is: near-degenerate triangles have spoilt its quadrature";
			if( result.eigenvalues[c]>floors[c] ) tau[c] = result.lowerBounds[c] = ( 1. - CertificateMargin ) * result.eigenvalues[c] , any = true;
		}
		if( !result.certificateFailure.empty() ) result.lowerBounds.assign( components , 0. );
		else if( !any ) result.certified = true;
		else
		{
			result.certified = Factor( cholesky , Shifted( A , mass , [&]( Eigen::Index i ){ return -tau[ component[i] ]; } ) , factorization );
			if( !result.certified )
			{
				result.certificateFailure = "A - tau M with tau 0.1% below the eigenvalue found did not factor (" + cholesky.message() + "), so a smaller eigenvalue may exist";
				result.lowerBounds.assign( components , 0. );
			}
		}
		result.vector = std::move( y );
		return result;
	}
}
