#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "expect_error.h"
#include "field_design_fixtures.h"
#include "tanfield/tanfield.h"
#include "util/MemoryAvailable.h"
#include "vectorfield/Energy.h"
#include "vectorfield/SmallestEigenpair.h"
#include "vectorfield/SmoothestField.h"

using namespace TestSupport;
using Tolvane::SmoothestField;
using Tolvane::SmoothestFieldResult;
using Tolvane::TriangleIndex;

namespace
{
	/// sum_i A_i |v_i|^2 and sum_i A_i, A_i a third of the areas of vertex i's triangles.
	std::pair< double , double > AreaNorms( const MeshData &mesh , const std::vector< Vec3 > &field )
	{
		double weighted = 0 , total = 0;
		for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
		{
			const Tolvane::TriangleIndex &tri = mesh.triangles[t];
			const double third = mesh.view().areaElement( t ) / 6.;
			for( unsigned int k=0 ; k<3 ; k++ ) weighted += third * Tolvane::squaredNorm( field[ tri[k] ] ) , total += third;
		}
		return { weighted , total };
	}

	double Energy( const MeshData &mesh , const std::vector< Vec3 > &field , unsigned int energy )
	{
		const Eigen::SparseMatrix< double > D = Tolvane::EnergyMatrix< 3 >( mesh.view() , energy );
		const Eigen::VectorXd v = Flatten( field );
		return v.dot( D * v );
	}

	/// Least-squares w with v_i = w x p_i, and the largest |v_i - w x p_i| over the largest |v_i|.
	double RotationMisfit( const MeshData &mesh , const std::vector< Vec3 > &field )
	{
		Eigen::MatrixXd A( 3*mesh.size() , 3 );
		for( size_t i=0 ; i<mesh.size() ; i++ )
		{
			const Vec3 &p = mesh.vertices[i];
			// w x p = -[p]x w
			A.block< 3 , 3 >( 3*i , 0 ) << 0 , p[2] , -p[1] , -p[2] , 0 , p[0] , p[1] , -p[0] , 0;
		}
		const Eigen::VectorXd v = Flatten( field );
		const Eigen::Vector3d w = A.colPivHouseholderQr().solve( v );
		return ( A*w - v ).cwiseAbs().maxCoeff() / v.cwiseAbs().maxCoeff();
	}

	/// The smallest eigenvalue of a mesh's energy against its lumped vertex areas, by a dense generalized solver.
	double DenseSmallestEigenvalue( const MeshData &mesh , unsigned int energy )
	{
		const Eigen::SparseMatrix< double > P = mesh.view().tangentProlongation();
		Eigen::VectorXd mass = Eigen::VectorXd::Zero( 2*mesh.size() );
		for( size_t t=0 ; t<mesh.triangles.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ )
			for( unsigned int c=0 ; c<2 ; c++ ) mass[ 2*mesh.triangles[t][k]+c ] += mesh.view().areaElement( t ) / 6.;
		const Eigen::MatrixXd A = Eigen::MatrixXd( P.transpose() * Tolvane::EnergyMatrix< 3 >( mesh.view() , energy ) * P );
		return Eigen::GeneralizedSelfAdjointEigenSolver< Eigen::MatrixXd >( 0.5 * ( A + A.transpose() ) , Eigen::MatrixXd( mass.asDiagonal() ) ).eigenvalues()[0];
	}

	/// An n x n orthogonal matrix: the Q of a matrix of normal samples.
	Eigen::MatrixXd RandomOrthogonal( Eigen::Index n , std::mt19937 &generator )
	{
		std::normal_distribution< double > normal;
		Eigen::MatrixXd G( n , n );
		for( Eigen::Index i=0 ; i<n*n ; i++ ) G.data()[i] = normal( generator );
		return Eigen::HouseholderQR< Eigen::MatrixXd >( G ).householderQ();
	}

	/// Sum over the vertices of one set of A_i |v_i|^2 and of A_i.
	std::pair< double , double > AreaNormsOn( const MeshData &mesh , const std::vector< Vec3 > &field , size_t first , size_t last )
	{
		std::vector< Vec3 > part( field.size() );
		for( size_t i=first ; i<last ; i++ ) part[i] = field[i];
		MeshData piece;
		piece.vertices = mesh.vertices , piece.normals = mesh.normals;
		for( const TriangleIndex &t : mesh.triangles ) if( t[0]>=first && t[0]<last ) piece.triangles.push_back( t );
		return AreaNorms( piece , part );
	}
}

// No energy on a flat patch holds a constant field, so Connection's smoothest field is one, of unit length; a
// vertex in no triangle is held at zero (with a warning) and changes nothing else.
TEST( SmoothestField , FlatGridConnectionGivesAConstantUnitField )
{
	MeshData mesh = FlatGrid( 10 , 2. , 0.3 );
	mesh.vertices.push_back( Vec3( 5 , 5 , 0 ) );
	mesh.normals.push_back( Vec3( 0 , 0 , 1 ) );
	testing::internal::CaptureStderr();
	const SmoothestFieldResult result = SmoothestField( mesh.view() , 0 , 3 );
	EXPECT_NE( testing::internal::GetCapturedStderr().find( "1 of 122 vertices lies in no triangle of positive area; its vector is zero" ) , std::string::npos );
	EXPECT_TRUE( result.converged );
	EXPECT_EQ( result.zeroVertices , 1u );
	EXPECT_EQ( result.field.back() , Vec3() );
	EXPECT_LT( std::fabs( result.eigenvalue ) , 1e-12 );
	const Vec3 first = result.field[0];
	EXPECT_NEAR( Tolvane::norm( first ) , 1. , 1e-12 );
	for( size_t i=0 ; i+1<mesh.size() ; i++ )
	{
		EXPECT_EQ( result.field[i][2] , 0. ) << i;
		EXPECT_LT( Tolvane::norm( result.field[i] - first ) , 1e-10 ) << i;
	}
}

// The sphere's Killing fields are its rotations: the smoothest field is one (to the discretisation's error, which
// falls with refinement), its energy a vanishing fraction of a random tangent field's and no more than the best
// rotation's, and it has unit area-weighted norm.
TEST( SmoothestField , SphereKillingFieldIsARotation )
{
	double misfit[2] , eigenvalue[2];
	for( unsigned int level : { 2u , 3u } )
	{
		const MeshData sphere = Icosphere( level );
		const SmoothestFieldResult result = SmoothestField( sphere.view() , 2 , 3 );
		EXPECT_TRUE( result.converged );
		const std::pair< double , double > norms = AreaNorms( sphere , result.field );
		EXPECT_NEAR( norms.first , norms.second , 1e-12 * norms.second );
		for( size_t i=0 ; i<sphere.size() ; i++ ) EXPECT_LT( std::fabs( Tolvane::dot( result.field[i] , sphere.normals[i] ) ) , 1e-14 );

		const double E = Energy( sphere , result.field , 2 );
		EXPECT_NEAR( result.eigenvalue , E / norms.second , 1e-12 * E );
		std::mt19937 generator{ 0 };
		std::normal_distribution< double > gauss;
		std::vector< Vec3 > random( sphere.size() ) , rotation( sphere.size() );
		for( size_t i=0 ; i<sphere.size() ; i++ )
		{
			const Vec3 &n = sphere.normals[i];
			const Vec3 r( gauss( generator ) , gauss( generator ) , gauss( generator ) );
			random[i] = r - n * Tolvane::dot( n , r );
			rotation[i] = Tolvane::cross( Vec3( 0.3 , -0.5 , 0.8 ) , sphere.vertices[i] );
		}
		const std::pair< double , double > randomNorms = AreaNorms( sphere , random ) , rotationNorms = AreaNorms( sphere , rotation );
		EXPECT_LT( E / norms.first , 2e-4 * Energy( sphere , random , 2 ) / randomNorms.first );
		// Every rotation has the same Rayleigh quotient on the icosphere (its rotations share one eigenvalue).
		EXPECT_LE( E / norms.first , Energy( sphere , rotation , 2 ) / rotationNorms.first * ( 1 + 1e-9 ) );
		misfit[ level-2 ] = RotationMisfit( sphere , result.field );
		eigenvalue[ level-2 ] = result.eigenvalue;
	}
	EXPECT_LT( misfit[1] , 2e-3 );
	EXPECT_LT( misfit[1] , 0.5 * misfit[0] );
	EXPECT_LT( eigenvalue[1] , 0.3 * eigenvalue[0] );
}

// Against a dense generalized eigensolver on a small curved patch, for each energy: the smallest eigenvalue, and a
// field in its eigenspace. Connection and Hodge are unchanged by turning a field a quarter turn in every tangent
// plane, so their eigenvalues come in pairs; Killing's smallest is simple here.
TEST( SmoothestField , MatchesADenseEigensolver )
{
	const MeshData patch = CurvedPatch( 5 );
	const size_t V = patch.size();
	const Eigen::SparseMatrix< double > P = patch.view().tangentProlongation();
	Eigen::VectorXd mass = Eigen::VectorXd::Zero( 2*V );
	for( size_t t=0 ; t<patch.triangles.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ )
		for( unsigned int c=0 ; c<2 ; c++ ) mass[ 2*patch.triangles[t][k]+c ] += patch.view().areaElement( t ) / 6.;
	const int multiplicity[] = { 2 , 2 , 1 };
	for( unsigned int energy=0 ; energy<3 ; energy++ )
	{
		const Eigen::MatrixXd A = Eigen::MatrixXd( P.transpose() * Tolvane::EnergyMatrix< 3 >( patch.view() , energy ) * P );
		const Eigen::GeneralizedSelfAdjointEigenSolver< Eigen::MatrixXd > dense( 0.5 * ( A + A.transpose() ) , Eigen::MatrixXd( mass.asDiagonal() ) );
		const Eigen::VectorXd &lambda = dense.eigenvalues();
		const int k = multiplicity[energy];
		ASSERT_NEAR( lambda[k-1] , lambda[0] , 1e-10 * lambda[0] ) << energy;
		ASSERT_GT( lambda[k] , 1.05 * lambda[0] ) << energy;

		const SmoothestFieldResult result = SmoothestField( patch.view() , energy , 3 );
		EXPECT_TRUE( result.converged );
		EXPECT_NEAR( result.eigenvalue , lambda[0] , 1e-10 * lambda[0] ) << energy;
		// Tangent coordinates of the field, and their M-orthogonal projection onto the eigenspace.
		const Eigen::VectorXd y = P.transpose() * Flatten( result.field );
		const Eigen::MatrixXd Y = dense.eigenvectors().leftCols( k );
		const Eigen::VectorXd projected = Y * ( Y.transpose() * mass.asDiagonal() * y );
		EXPECT_LT( ( y - projected ).cwiseAbs().maxCoeff() , 1e-6 * y.cwiseAbs().maxCoeff() ) << energy;
	}
}

// The field's bits do not depend on the thread count, from the library's entry point.
TEST( SmoothestField , SameBitsForAnyThreadCount )
{
	const tanfield::Mesh mesh = ToPublicMesh( Torus( 40 , 16 ) );
	for( tanfield::Energy energy : { tanfield::Energy::Connection , tanfield::Energy::Killing } )
	{
		tanfield::Options options;
		options.energy = energy;
		options.threads = 1;
		const tanfield::SmoothestResult one = tanfield::SmoothestField( mesh , options );
		options.threads = 0;
		const tanfield::SmoothestResult all = tanfield::SmoothestField( mesh , options );
		ASSERT_EQ( one.field.rows() , all.field.rows() );
		EXPECT_EQ( std::memcmp( one.field.data() , all.field.data() , sizeof( double ) * one.field.size() ) , 0 );
		EXPECT_EQ( std::memcmp( &one.eigenvalue , &all.eigenvalue , sizeof( double ) ) , 0 );
	}
}

// As for Solver: a factor that cannot fit stops before the factorisation; with Options::memoryCheck off the
// factorisation runs, with the bits it gives when there is room.
TEST( SmoothestField , FactorThatCannotFitStopsUnlessTheCheckIsOff )
{
	const tanfield::Mesh mesh = ToPublicMesh( Torus( 40 , 16 ) );
	const tanfield::SmoothestResult reference = tanfield::SmoothestField( mesh );
	Tolvane::AvailableMemoryOverride tight( { 1000 , "test hook" } );
	try{ tanfield::SmoothestField( mesh ) ; FAIL() << "the factorisation ran"; }
	catch( const tanfield::InsufficientMemoryError &e ){ EXPECT_NE( e.reason().find( ", 1000 bytes available (test hook)" ) , std::string::npos ) << e.reason(); }
	tanfield::Options unchecked;
	unchecked.memoryCheck = false;
	const tanfield::SmoothestResult field = tanfield::SmoothestField( mesh , unchecked );
	ASSERT_EQ( field.field.rows() , reference.field.rows() );
	EXPECT_EQ( std::memcmp( field.field.data() , reference.field.data() , sizeof( double ) * field.field.size() ) , 0 );
	EXPECT_EQ( std::memcmp( &field.eigenvalue , &reference.eigenvalue , sizeof( double ) ) , 0 );
}

// Refusals: the option checks of the solve, and a mesh with no area at all.
TEST( SmoothestField , RejectsBadOptionsAndMeshesWithoutArea )
{
	tanfield::Mesh mesh = ToPublicMesh( FlatGrid( 3 ) );
	tanfield::Options options;
	options.samples = 5;
	EXPECT_THROW( tanfield::SmoothestField( mesh , options ) , tanfield::InvalidInputError );
	options.samples = 3;
	options.energy = static_cast< tanfield::Energy >( 3 );
	EXPECT_THROW( tanfield::SmoothestField( mesh , options ) , tanfield::InvalidInputError );
	mesh.vertices.col( 1 ).setZero();
	try{ tanfield::SmoothestField( mesh ) ; FAIL(); }
	catch( const tanfield::InvalidInputError &e ){ EXPECT_EQ( e.reason() , "The mesh has no triangle of positive area, so it has no smoothest field" ); }
}

// A sliver flap on the boundary of a curved patch makes the largest row bound of M^-1 A about 1e16: a shift
// and a stopping floor taken from that bound stopped the iteration after one step at a quotient far above the
// smallest. The field must match the dense solver's smallest eigenvalue of the patch (which the flap moves by
// about h), and be certified. The Hodge and Killing energies of the flap are not semi-definite (their quadrature
// on the sliver goes negative): the certificate refuses them with a warning.
TEST( SmoothestField , SliverFlapNeitherStopsNorSteersTheIteration )
{
	const MeshData patch = CurvedPatch( 5 );
	const MeshData flapped = WithSliverFlap( patch , 1 , 0 , 1e-8 );
	struct { unsigned int energy ; bool certified; } cases[] = { { 0 , true } , { 1 , false } , { 2 , false } };
	for( const auto &c : cases )
	{
		testing::internal::CaptureStderr();
		const SmoothestFieldResult result = SmoothestField( flapped.view() , c.energy , 3 );
		const std::string warnings = testing::internal::GetCapturedStderr();
		EXPECT_EQ( result.certified , c.certified ) << c.energy;
		EXPECT_EQ( warnings.find( "Could not confirm that the field is the smoothest" )!=std::string::npos , !c.certified ) << c.energy << warnings;
		if( !c.certified ){ EXPECT_NE( warnings.find( "is negative" ) , std::string::npos ) << warnings ; continue; }
		EXPECT_TRUE( result.converged ) << c.energy;
		const double lambda = DenseSmallestEigenvalue( patch , c.energy );
		EXPECT_NEAR( result.eigenvalue , lambda , 1e-5 * lambda ) << c.energy;
		EXPECT_GT( result.lowerBound , 0.99 * lambda ) << c.energy;
		EXPECT_LE( result.lowerBound , result.eigenvalue ) << c.energy;
	}
}

// Two spheres (radius 1 and 2) far apart: each gets the smoothest field of its own, normalised on its own, with the
// eigenvalue it has alone; the reported eigenvalue is the area-weighted mean of the two. One field of the whole
// mesh would live on the big sphere (the smaller eigenvalue) and vanish on the other.
TEST( SmoothestField , EachComponentGetsItsOwnSmoothestField )
{
	const MeshData small = Icosphere( 2 ) , both = ApartSpheres( 2 );
	const size_t V = small.size();
	MeshData big = both;
	big.vertices.erase( big.vertices.begin() , big.vertices.begin()+V ) , big.normals.erase( big.normals.begin() , big.normals.begin()+V );
	big.triangles = small.triangles;
	for( unsigned int energy : { 0u , 2u } )
	{
		const SmoothestFieldResult result = SmoothestField( both.view() , energy , 3 );
		ASSERT_EQ( result.components , 2u );
		ASSERT_EQ( result.componentEigenvalues.size() , 2u );
		EXPECT_TRUE( result.certified ) << energy;
		const double alone[2] = { SmoothestField( small.view() , energy , 3 ).eigenvalue , SmoothestField( big.view() , energy , 3 ).eigenvalue };
		double weighted = 0 , total = 0;
		for( unsigned int c=0 ; c<2 ; c++ )
		{
			EXPECT_NEAR( result.componentEigenvalues[c] , alone[c] , 1e-8 * alone[c] ) << energy << " " << c;
			const std::pair< double , double > norms = AreaNormsOn( both , result.field , c*V , ( c+1 )*V );
			EXPECT_NEAR( norms.first , norms.second , 1e-12 * norms.second ) << energy << " " << c;
			weighted += alone[c] * norms.second , total += norms.second;
		}
		EXPECT_NEAR( result.eigenvalue , weighted / total , 1e-8 * result.eigenvalue ) << energy;
		EXPECT_NEAR( result.eigenvalue , Energy( both , result.field , energy ) / total , 1e-10 * result.eigenvalue ) << energy;
	}
}

// The certificate on the matrices themselves: a start that is exactly the eigenvector of the k-th eigenvalue
// stops the iteration there at once (its residual is rounding); only k = 0 is the smallest, and the certificate
// must say that the others are not.
TEST( SmallestEigenpairs , CertificateRefusesAnEigenvalueThatIsNotTheSmallest )
{
	const Eigen::Index n = 6;
	std::mt19937 generator{ 7 };
	const Eigen::MatrixXd Q = RandomOrthogonal( n , generator );
	const Eigen::VectorXd lambda = ( Eigen::VectorXd( n ) << 1 , 2 , 4 , 8 , 16 , 32 ).finished();
	const Eigen::MatrixXd dense = Q * lambda.asDiagonal() * Q.transpose();
	const Eigen::SparseMatrix< double > A = Eigen::MatrixXd( dense.triangularView< Eigen::Lower >() ).sparseView();
	const Eigen::VectorXd mass = Eigen::VectorXd::Ones( n );
	size_t components = 0;
	const std::vector< size_t > component = Tolvane::BlockComponents( A , components );
	ASSERT_EQ( components , 1u );
	struct { Eigen::Index k ; bool certified; } cases[] = { { 0 , true } , { 1 , false } , { 2 , false } , { 5 , false } };
	for( const auto &c : cases )
	{
		Tolvane::SparseCholesky cholesky;
		ASSERT_TRUE( cholesky.analyzePattern( A ) );
		const Tolvane::SmallestEigenpairs found = Tolvane::SmallestEigenpairsOf( A , mass , component , components , Q.col( c.k ) , cholesky , nullptr , nullptr , 1000 , "test" );
		EXPECT_TRUE( found.converged ) << c.k;
		EXPECT_NEAR( found.eigenvalues[0] , lambda[ c.k ] , 1e-9 * lambda[ c.k ] ) << c.k;
		EXPECT_EQ( found.certified , c.certified ) << c.k;
		EXPECT_EQ( found.certificateFailure.empty() , c.certified ) << c.k << found.certificateFailure;
		if( c.certified ) EXPECT_NEAR( found.lowerBounds[0] , 0.999 * lambda[ c.k ] , 1e-9 ) << c.k;
		else EXPECT_EQ( found.lowerBounds[0] , 0. ) << c.k;
	}
}

// Eigenvalues in a cluster of nearly equal ones: one vector's inverse iteration converges at the rate of the
// cluster's tiny relative gaps (thousands of steps at a gap of 1e-3); the block's Ritz vectors and the shift moved
// near the cluster take a few dozen. The eigenvalues are set, so they are the dense reference.
TEST( SmallestEigenpairs , ClusterOfNearlyEqualEigenvaluesConvergesInFewSteps )
{
	const Eigen::Index n = 40;
	std::mt19937 generator{ 11 };
	const Eigen::MatrixXd Q = RandomOrthogonal( n , generator );
	std::normal_distribution< double > normal;
	Eigen::VectorXd start( n );
	for( Eigen::Index i=0 ; i<n ; i++ ) start[i] = normal( generator );
	const Eigen::VectorXd mass = ( Eigen::VectorXd::Ones( n ) + 0.5 * Eigen::VectorXd::LinSpaced( n , 0. , 1. ) ).eval();
	// Cluster size and gap: eigenvalues 1, 1 + gap, ..., then 2, 3, ...
	struct { Eigen::Index size ; double gap; } cases[] = { { 2 , 1e-3 } , { 4 , 1e-3 } , { 4 , 1e-4 } , { 3 , 0. } };
	for( const auto &c : cases )
	{
		Eigen::VectorXd lambda( n );
		for( Eigen::Index i=0 ; i<n ; i++ ) lambda[i] = i<c.size ? 1. + c.gap * i : 2. + ( i - c.size );
		// A = M^1/2 Q diag( lambda ) Q^T M^1/2: A y = lambda M y with y = M^-1/2 Q e_k.
		const Eigen::VectorXd root = mass.cwiseSqrt();
		const Eigen::MatrixXd dense = root.asDiagonal() * Q * lambda.asDiagonal() * Q.transpose() * root.asDiagonal();
		const Eigen::SparseMatrix< double > A = Eigen::MatrixXd( dense.triangularView< Eigen::Lower >() ).sparseView();
		size_t components = 0;
		const std::vector< size_t > component = Tolvane::BlockComponents( A , components );
		ASSERT_EQ( components , 1u );
		Tolvane::SparseCholesky cholesky;
		ASSERT_TRUE( cholesky.analyzePattern( A ) );
		const Tolvane::SmallestEigenpairs found = Tolvane::SmallestEigenpairsOf( A , mass , component , components , start , cholesky , nullptr , nullptr , 1000 , "test" );
		EXPECT_TRUE( found.converged ) << c.size << " " << c.gap;
		EXPECT_LE( found.iterations , 40u ) << c.size << " " << c.gap;
		EXPECT_NEAR( found.eigenvalues[0] , 1. , 1e-9 ) << c.size << " " << c.gap;
		EXPECT_TRUE( found.certified ) << c.size << " " << c.gap << found.certificateFailure;
		// The vector lies in the cluster's eigenspace: its residual A y - lambda M y is at rounding's size.
		const Eigen::VectorXd residual = dense * found.vector - found.eigenvalues[0] * mass.cwiseProduct( found.vector );
		EXPECT_LT( residual.norm() , 1e-6 ) << c.size << " " << c.gap;
	}
}

// Components follow the nonzero entries of 2 x 2 blocks, numbered by their first block.
TEST( SmallestEigenpairs , BlockComponentsFollowNonzeroEntries )
{
	// Blocks 0-1-2 joined by entries, 3 joined to 1 only by a stored zero, 4 joined to 3.
	Eigen::SparseMatrix< double > A( 10 , 10 );
	std::vector< Eigen::Triplet< double > > entries;
	for( int i=0 ; i<10 ; i++ ) entries.emplace_back( i , i , 1. );
	entries.emplace_back( 3 , 0 , 0.5 );	// block 1 - block 0
	entries.emplace_back( 4 , 3 , 0.5 );	// block 2 - block 1
	entries.emplace_back( 6 , 2 , 0. );		// block 3 - block 1, stored zero
	entries.emplace_back( 9 , 6 , 0.5 );	// block 4 - block 3
	A.setFromTriplets( entries.begin() , entries.end() );
	size_t components = 0;
	const std::vector< size_t > component = Tolvane::BlockComponents( A , components );
	EXPECT_EQ( components , 2u );
	EXPECT_EQ( component , ( std::vector< size_t >{ 0 , 0 , 0 , 0 , 0 , 0 , 1 , 1 , 1 , 1 } ) );
}

// Coordinates whose vertex areas are near the bottom of the range of doubles: the iteration's vector underflows to
// zero on its first step, which gave a field of NaN and an eigenvalue of NaN; now an error says why.
TEST( SmoothestField , VectorOutOfTheRangeOfDoublesIsAnError )
{
	EXPECT_ERROR( SmoothestField( OutOfRangeMesh().view() , 0 , 3 ) , "The iteration's vector underflowed to zero on component 0 after 1 iterations: the vertex areas \\(from 1.7e-161 to 3.3e-161\\) are beyond the range the energy can be computed in; scale the mesh to sizes near 1" );
}
