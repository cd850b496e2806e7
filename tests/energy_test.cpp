/*
 * Checks the 9 x 9 element matrices and the assembled sparse matrices of three vector field
 * energies on triangle meshes. The element kernel is compared with a direct, term-by-term
 * evaluation written here. The assembled matrix is then tested through its properties: symmetry,
 * no negative energy, exact values for linear fields on flat grids, invariance under rigid motion
 * and convergence on the sphere. Fields are flattened to three coordinates per vertex, and most
 * checks evaluate the quadratic form of the matrix on such a vector. The remaining tests cover the
 * placement of entries, independence of the thread count and the rejection of unknown energies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "geometry/PhongTransport.h"
#include "geometry/Quadrature.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "mesh_fixtures.h"

using namespace Tolvane;
using namespace TestSupport;
// Row and column l stand for coordinate l%3 of the field at corner l/3, so l=5 is the z coordinate
// at corner 1.
typedef Matrix< double , 9 , 9 > Element;

namespace
{
	const unsigned int Rules[] = { 1 , 3 , 6 , 12 , 24 , 32 };
	const unsigned int Energies[] = { 0 , 1 , 2 };
	const char *EnergyName[] = { "Connection" , "Hodge" , "Killing" };

	// The number of quadrature points is a template argument, so this switch turns a run-time N
	// into one of the instantiations. A value added to Rules needs a case here; without one the
	// test is marked as failed and an empty matrix comes back.
	Eigen::SparseMatrix< double > Energy( unsigned int N , const MeshData &mesh , unsigned int energy )
	{
		switch( N )
		{
			case  1: return EnergyMatrix<  1 >( mesh.view() , energy );
			case  3: return EnergyMatrix<  3 >( mesh.view() , energy );
			case  6: return EnergyMatrix<  6 >( mesh.view() , energy );
			case 12: return EnergyMatrix< 12 >( mesh.view() , energy );
			case 24: return EnergyMatrix< 24 >( mesh.view() , energy );
			case 32: return EnergyMatrix< 32 >( mesh.view() , energy );
		}
		ADD_FAILURE() << "no rule " << N;
		return Eigen::SparseMatrix< double >();
	}

	/// The element matrix the plain way: fieldDerivative once per basis field, and the integrands written
	/// term by term (the 2 x 2 arrays and the G-weighted inner products in full).
	template< unsigned int N >
	Element PlainElementMatrix( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , size_t t , unsigned int energy )
	{
		const std::array< Vec3 , 3 > n = mesh.cornerNormals( t ) , p = mesh.cornerPositions( t );
		const std::array< Vec3 , 6 > faceBlock = {{ mesh.faceNormal( t ) , n[0] , n[1] , n[2] , p[1] - p[0] , p[2] - p[0] }};
		const Matrix< double , 2 , 2 > g = mesh.metric( t );
		const double sd = mesh.areaElement( t );
		double G[2][2];
		// This is the adjugate of the metric divided by sd. Where sd squared is det g, it equals
		// sd times the inverse metric, obtained without inverting g.
		G[0][0] = g( 1 , 1 ) / sd , G[1][1] = g( 0 , 0 ) / sd , G[0][1] = -g( 0 , 1 ) / sd , G[1][0] = -g( 1 , 0 ) / sd;
		// Contracts both index pairs with G. G enters twice and brings two factors of sd, so the
		// callers divide by sd once to leave the single area factor the integral needs.
		auto inner = [&]( const double X[2][2] , const double Z[2][2] )
		{
			double sum = 0;
			for( int i=0 ; i<2 ; i++ ) for( int j=0 ; j<2 ; j++ ) for( int k=0 ; k<2 ; k++ ) for( int m=0 ; m<2 ; m++ ) sum += G[i][k] * G[j][m] * X[i][j] * Z[k][m];
			return sum;
		};

		return TriangleQuadrature< N >::template Integrate< Element >( [&]( double s , double tt )
		{
			std::array< Vec3 , 2 > d[9];
			for( unsigned int l=0 ; l<9 ; l++ )
			{
				std::array< Vec3 , 3 > vectors;
				// One coordinate at one corner is 1, which makes d[l] the two partial derivatives
				// of basis field l alone. The fast kernel is expected to reach the same result
				// while sharing work between the nine fields.
				vectors[l/3][l%3] = 1.;
				d[l] = fieldDerivative( n , vectors , s , tt );
			}
			Element B;
			if( energy==0 )
			{
				const Vec3 nh = mesh.phongNormal( t , s , tt );
				Vec3 a[9][2];
				// Removes the part along the interpolated normal, so only the tangential change of
				// the field counts. The sum below contracts these vectors with the adjugate metric
				// and needs no tangent frame, which is why this branch returns before the frame is
				// built.
				for( int l=0 ; l<9 ; l++ ) for( int j=0 ; j<2 ; j++ ) a[l][j] = d[l][j] - nh * dot( nh , d[l][j] );
				for( int l=0 ; l<9 ; l++ ) for( int m=0 ; m<9 ; m++ )
					B( l , m ) = ( g( 1 , 1 ) * dot( a[l][0] , a[m][0] ) - g( 1 , 0 ) * dot( a[l][1] , a[m][0] ) - g( 0 , 1 ) * dot( a[l][0] , a[m][1] ) + g( 0 , 0 ) * dot( a[l][1] , a[m][1] ) ) / sd;
				return B;
			}
			const std::array< Vec3 , 2 > T = phongFrame( faceBlock , s , tt );
			double M[9][2][2] , A[9][2][2] , Y[9][2][2] , S[9][2][2];
			for( int l=0 ; l<9 ; l++ )
			{
				// The first index is the frame vector, the second the direction of
				// differentiation. Swapping them would leave S unchanged but flip the sign of A.
				for( int i=0 ; i<2 ; i++ ) for( int j=0 ; j<2 ; j++ ) M[l][i][j] = dot( T[i] , d[l][j] );
				// The trace of M taken with G, that is sd times the divergence when sd squared is
				// det g.
				const double tau = ( g( 1 , 1 ) * M[l][0][0] - g( 1 , 0 ) * M[l][0][1] - g( 0 , 1 ) * M[l][1][0] + g( 0 , 0 ) * M[l][1][1] ) / sd;
				for( int i=0 ; i<2 ; i++ ) for( int j=0 ; j<2 ; j++ )
				{
					// A is the antisymmetric part (curl), S the symmetric part, and Y the pure
					// trace part (divergence). With g the identity and sd=1, a dilation has M
					// equal to the identity: tau=2, A=0, and Y and S are both the identity.
					A[l][i][j] = ( M[l][i][j] - M[l][j][i] ) * 0.5;
					S[l][i][j] = ( M[l][i][j] + M[l][j][i] ) * 0.5;
					Y[l][i][j] = tau * ( g( i , j ) / sd ) * 0.5;
				}
			}
			// Energy 1 adds the curl and divergence parts, energy 2 uses the symmetric part alone.
			// For M = (0,-1;1,0) with g the identity, inner(A,A) is 2 and S vanishes, so a
			// rotation costs 2 per unit area in the first and nothing in the second.
			for( int l=0 ; l<9 ; l++ ) for( int m=0 ; m<9 ; m++ )
				B( l , m ) = energy==1 ? ( inner( A[l] , A[m] ) + inner( Y[l] , Y[m] ) ) / sd : inner( S[l] , S[m] ) / sd;
			return B;
		} );
	}

	double MaxAbs( const Element &E ){ double m = 0 ; for( double c : E.coords ) m = std::max( m , std::fabs( c ) ) ; return m; }

	// The tolerance is relative to the largest entry of the plain matrix, because entries that
	// nearly cancel carry rounding errors of that size. A failed assertion leaves only this
	// helper: the caller goes on with the next rule.
	template< unsigned int N >
	void ExpectFastElementMatchesPlain( const MeshData &mesh )
	{
		for( unsigned int energy : Energies ) for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
		{
			const Element fast = ElementMatrix< N >( mesh.view() , t , energy ) , plain = PlainElementMatrix< N >( mesh.view() , t , energy );
			const double scale = MaxAbs( plain );
			ASSERT_GT( scale , 0 );
			for( int l=0 ; l<9 ; l++ ) for( int m=0 ; m<9 ; m++ )
				ASSERT_NEAR( fast( l , m ) , plain( l , m ) , 1e-13 * scale ) << "N=" << N << " " << EnergyName[energy] << " triangle " << t << " entry " << l << "," << m;
		}
	}

	// The energy of the field v. No factor of one half is applied, and the expected values in the
	// tests count on that.
	double Quadratic( const Eigen::SparseMatrix< double > &D , const Eigen::VectorXd &v ){ return v.dot( D * v ); }

	/// Mesh and its normals under the rigid motion p -> R p + shift.
	MeshData Moved( const MeshData &mesh , const std::array< std::array< double , 3 > , 3 > &R , const Vec3 &shift )
	{
		MeshData moved = mesh;
		// Normals are rotated but not shifted, being directions. Since R is a rotation, they keep
		// their length and stay perpendicular to the moved surface.
		for( size_t a=0 ; a<mesh.size() ; a++ ) moved.vertices[a] = Apply( R , mesh.vertices[a] ) + shift , moved.normals[a] = Apply( R , mesh.normals[a] );
		return moved;
	}
}

// The nine basis fields share their corners' rotations; the result must be the one of nine separate transports.
TEST( EnergyElement , FastKernelMatchesPlainFieldDerivativePerBasisField )
{
	const MeshData patch = CurvedPatch( 3 ) , sphere = Icosphere( 1 );
	for( const MeshData *mesh : { &patch , &sphere } )
	{
		ExpectFastElementMatchesPlain<  1 >( *mesh );
		ExpectFastElementMatchesPlain<  3 >( *mesh );
		ExpectFastElementMatchesPlain<  6 >( *mesh );
		ExpectFastElementMatchesPlain< 12 >( *mesh );
		ExpectFastElementMatchesPlain< 24 >( *mesh );
		ExpectFastElementMatchesPlain< 32 >( *mesh );
	}
}

TEST( EnergyMatrix , SymmetricPositiveSemiDefiniteForEveryEnergyAndRule )
{
	const MeshData patch = CurvedPatch( 4 ) , sphere = Icosphere( 1 );
	std::mt19937 generator{ 0 };
	std::normal_distribution< double > gauss;
	for( const MeshData *mesh : { &patch , &sphere } ) for( unsigned int N : Rules ) for( unsigned int energy : Energies )
	{
		SCOPED_TRACE( std::string( EnergyName[energy] ) + " N=" + std::to_string( N ) + " V=" + std::to_string( mesh->size() ) );
		const Eigen::SparseMatrix< double > D = Energy( N , *mesh , energy );
		ASSERT_EQ( D.rows() , Eigen::Index( 3*mesh->size() ) );
		ASSERT_EQ( D.cols() , D.rows() );
		const Eigen::MatrixXd dense( D );
		ASSERT_TRUE( dense.allFinite() );
		const double scale = dense.cwiseAbs().maxCoeff();
		ASSERT_GT( scale , 0 );
		EXPECT_LE( ( dense - dense.transpose() ).cwiseAbs().maxCoeff() , 1e-13 * scale );

		// The solver reads only one triangle of the matrix, so the rounding-level asymmetry
		// allowed above is averaged out first. Fields without energy give eigenvalues that are
		// zero in exact arithmetic and may come out slightly negative, hence a bound relative to
		// the largest eigenvalue.
		const Eigen::VectorXd eigenvalues = Eigen::SelfAdjointEigenSolver< Eigen::MatrixXd >( 0.5 * ( dense + dense.transpose() ) , Eigen::EigenvaluesOnly ).eigenvalues();
		EXPECT_GE( eigenvalues.minCoeff() , -1e-12 * eigenvalues.maxCoeff() );
		// Random vectors exercise the sparse matrix itself, not the symmetrised dense copy. They
		// are not made tangent to the surface, because the matrix must be semi-definite on all of
		// its 3V coordinates.
		for( int trial=0 ; trial<5 ; trial++ )
		{
			Eigen::VectorXd v( D.rows() );
			for( Eigen::Index i=0 ; i<v.size() ; i++ ) v[i] = gauss( generator );
			EXPECT_GE( Quadratic( D , v ) , -1e-12 * eigenvalues.maxCoeff() * v.squaredNorm() );
		}
	}
}

// With all normals equal to the face normal the transport is the linear blend, so linear fields have their
// exact energies: constant 0; rotation (-y,x,0): Connection 2A, Hodge (curl^2/2) 2A, Killing 0;
// dilation (x,y,0): Connection 2A, Hodge (div^2/2) 2A, Killing 2A; A the mesh area. Checked on an irregular
// flat grid at three scales, for every rule.
TEST( EnergyMatrix , FlatMeshLinearFieldsHaveExactEnergies )
{
	// The expected values are indexed by energy number and are multiples of the mesh area. The
	// fields are plain function pointers, so the lambdas below cannot capture; the scale is passed
	// in for that reason.
	struct Case { const char *name; Vec3 ( *field )( const Vec3 & , double ); double expected[3]; };
	const Case cases[] =
	{
		{ "constant" , []( const Vec3 & , double scale ){ return Vec3( 0.6 , -0.8 , 0. ) * scale; } , { 0 , 0 , 0 } } ,
		{ "rotation" , []( const Vec3 &p , double ){ return Vec3( -p[1] , p[0] , 0. ); } , { 2 , 2 , 0 } } ,
		{ "dilation" , []( const Vec3 &p , double ){ return Vec3( p[0] , p[1] , 0. ); } , { 2 , 2 , 2 } } ,
	};
	for( double scale : { 1e-8 , 1. , 1e8 } )
	{
		// The constant field has length scale, comparable to the other two, whose values grow with
		// the coordinates. Rounding errors in the energy then go with scale squared for every
		// field, as the area does.
		const MeshData mesh = FlatGrid( 4 , scale , 0.35 );
		const double area = scale * scale;
		for( unsigned int N : Rules ) for( unsigned int energy : Energies )
		{
			const Eigen::SparseMatrix< double > D = Energy( N , mesh , energy );
			for( const Case &c : cases )
			{
				std::vector< Vec3 > field( mesh.size() );
				for( size_t a=0 ; a<mesh.size() ; a++ ) field[a] = c.field( mesh.vertices[a] , scale );
				const double E = Quadratic( D , Flatten( field ) );
				// The tolerance is relative to the area and not to the expected value, which is 0
				// in several cases. At scale 1e-8 the area is 1e-16 and the allowed error 1e-28.
				EXPECT_NEAR( E , c.expected[energy] * area , 1e-12 * area ) << c.name << " " << EnergyName[energy] << " N=" << N << " scale=" << scale;
			}
		}
	}
}

TEST( EnergyMatrix , OneTriangleFillsOnlyItsNineRowsAndColumns )
{
	MeshData mesh;
	for( int a=0 ; a<5 ; a++ ) mesh.vertices.push_back( Vec3( 0.1*a , 0. , 0. ) );
	mesh.vertices[3] = Vec3( 1. , 0.2 , 0.1 ) , mesh.vertices[4] = Vec3( 0.3 , 1.1 , -0.2 );
	mesh.normals.assign( 5 , Vec3( 0. , 0. , 1. ) );
	mesh.normals[3] = normalised( Vec3( 0.2 , -0.1 , 1. ) ) , mesh.normals[4] = normalised( Vec3( -0.1 , 0.3 , 1. ) );
	// Vertices 0 and 2 belong to no triangle, so their rows and columns must stay empty. The gaps
	// between 1, 3 and 4 expose a mix-up of corner numbers and vertex numbers.
	mesh.triangles.push_back( TriangleIndex( 1 , 3 , 4 ) );
	const int corners[] = { 1 , 3 , 4 };

	for( unsigned int energy : Energies )
	{
		const Eigen::SparseMatrix< double > D = EnergyMatrix< 6 >( mesh.view() , energy );
		const Element E = ElementMatrix< 6 >( mesh.view() , 0 , energy );
		EXPECT_EQ( D.rows() , 15 );
		// Nine by nine entries at most. An upper bound is used so that the check does not depend
		// on whether zero entries are stored.
		EXPECT_LE( D.nonZeros() , 81 );
		for( int col=0 ; col<D.outerSize() ; col++ ) for( Eigen::SparseMatrix< double >::InnerIterator it( D , col ) ; it ; ++it )
		{
			EXPECT_TRUE( it.row()/3==1 || it.row()/3==3 || it.row()/3==4 ) << it.row();
			EXPECT_TRUE( it.col()/3==1 || it.col()/3==3 || it.col()/3==4 ) << it.col();
		}
		// Entry ( l , m ) of the element lands at ( global( l ) , global( m ) ).
		for( int l=0 ; l<9 ; l++ ) for( int m=0 ; m<9 ; m++ )
			EXPECT_EQ( D.coeff( 3*corners[l/3] + l%3 , 3*corners[m/3] + m%3 ) , E( l , m ) ) << EnergyName[energy] << " " << l << "," << m;
	}
}

// The energies are intrinsic: moving the mesh rigidly and the field with it changes nothing beyond rounding.
// This ties the Phong rotations, the frame and the metric together on a curved mesh.
TEST( EnergyMatrix , InvariantUnderRigidMotion )
{
	std::mt19937 generator{ 0 };
	std::normal_distribution< double > gauss;
	const MeshData mesh = CurvedPatch( 4 );
	const std::array< std::array< double , 3 > , 3 > R = RandomRotation( generator );
	const MeshData moved = Moved( mesh , R , Vec3( 3. , -2. , 0.5 ) );
	for( unsigned int energy : Energies )
	{
		const Eigen::SparseMatrix< double > D = EnergyMatrix< 12 >( mesh.view() , energy ) , Dm = EnergyMatrix< 12 >( moved.view() , energy );
		for( int trial=0 ; trial<3 ; trial++ )
		{
			std::vector< Vec3 > field( mesh.size() ) , movedField( mesh.size() );
			for( size_t a=0 ; a<mesh.size() ; a++ )
			{
				const Vec3 w( gauss( generator ) , gauss( generator ) , gauss( generator ) );
				// Makes the random vector tangent at its vertex. Rotating the result, instead of
				// drawing a new vector, keeps it tangent to the moved mesh, whose normals turn
				// with R.
				field[a] = w - mesh.normals[a] * dot( mesh.normals[a] , w );
				movedField[a] = Apply( R , field[a] );
			}
			const double E = Quadratic( D , Flatten( field ) ) , Em = Quadratic( Dm , Flatten( movedField ) );
			// The comparison below is relative to E and would mean nothing if E were zero.
			EXPECT_GT( E , 0 );
			EXPECT_NEAR( Em , E , 1e-11 * E ) << EnergyName[energy];
		}
	}
}

// On the unit sphere the rotation about an axis is a Killing field. The Phong transport only approximates
// it, so its Killing energy is not zero, but it must shrink fast under refinement, while its Hodge energy
// (curl^2 / 2 = 2 z^2 integrated: 8 pi / 3) and its Connection energy (the same, its derivative being
// antisymmetric) converge to the smooth values.
TEST( EnergyMatrix , SphereRotationIsNearlyKilling )
{
	double connection[2] , killing[2] , hodge[2];
	for( unsigned int level : { 2u , 3u } )
	{
		const MeshData mesh = Icosphere( level );
		std::vector< Vec3 > field( mesh.size() );
		// The cross product with the z axis gives (-y,x,0), the velocity of a unit rotation about
		// that axis. It is perpendicular to the position, hence tangent to the sphere at each
		// vertex.
		for( size_t a=0 ; a<mesh.size() ; a++ ) field[a] = cross( Vec3( 0. , 0. , 1. ) , mesh.vertices[a] );
		const Eigen::VectorXd v = Flatten( field );
		connection[level-2] = Quadratic( EnergyMatrix< 6 >( mesh.view() , 0 ) , v );
		killing[level-2] = Quadratic( EnergyMatrix< 6 >( mesh.view() , 2 ) , v );
		hodge[level-2] = Quadratic( EnergyMatrix< 6 >( mesh.view() , 1 ) , v );
	}
	const double pi = std::acos( -1. );
	EXPECT_NEAR( hodge[1] , 8.*pi/3. , 0.01 * 8.*pi/3. );
	EXPECT_NEAR( connection[1] , 8.*pi/3. , 0.01 * 8.*pi/3. );
	// The finer level is held to an absolute quality, 0.2 percent of the Hodge energy. The
	// comparison with the coarser level that follows checks the rate; its factor 0.3 leaves some
	// room above the ideal quarter.
	EXPECT_LT( killing[1] , 2e-3 * hodge[1] );
	// second order: a quarter per halving of the edge length
	EXPECT_LT( killing[1] , 0.3 * killing[0] );
}

TEST( EnergyMatrix , ByteIdenticalForAnyThreadCount )
{
	const MeshData mesh = Icosphere( 3 );
	// The thread count is global to the process. It is put back before the first assertion, since
	// a failed ASSERT returns at once and would leave later tests running with 7 threads.
	const unsigned int saved = ThreadPool::NumThreads;
	for( unsigned int energy : Energies )
	{
		ThreadPool::NumThreads = 1;
		const Eigen::SparseMatrix< double > one = EnergyMatrix< 3 >( mesh.view() , energy );
		ThreadPool::NumThreads = 7;
		const Eigen::SparseMatrix< double > many = EnergyMatrix< 3 >( mesh.view() , energy );
		ThreadPool::NumThreads = saved;
		// Equal sizes have to be established before the raw comparisons, which would otherwise
		// read past the end of the shorter arrays.
		ASSERT_EQ( one.nonZeros() , many.nonZeros() );
		ASSERT_EQ( one.outerSize() , many.outerSize() );
		EXPECT_EQ( std::memcmp( one.outerIndexPtr() , many.outerIndexPtr() , sizeof( int ) * ( one.outerSize()+1 ) ) , 0 );
		EXPECT_EQ( std::memcmp( one.innerIndexPtr() , many.innerIndexPtr() , sizeof( int ) * one.nonZeros() ) , 0 );
		// Comparing bytes is stricter than comparing numbers: even 0 and -0 differ. Floating-point
		// sums depend on their order, so contributions must be added up in an order that does not
		// vary with the number of threads.
		EXPECT_EQ( std::memcmp( one.valuePtr() , many.valuePtr() , sizeof( double ) * one.nonZeros() ) , 0 ) << EnergyName[energy];
	}
}

TEST( EnergyMatrix , UnknownEnergyThrows )
{
	const MeshData mesh = FlatGrid( 1 );
	try
	{
		EnergyMatrix< 3 >( mesh.view() , 3 );
		FAIL() << "no exception";
	}
	catch( const Exception &e )
	{
		// Energies run from 0 to 2, so 3 is the first unknown one, and the message must show the
		// number that was passed.
		EXPECT_NE( e.message.find( "Unrecognized energy type: 3" ) , std::string::npos ) << e.message;
	}
	// The element function can be called without the assembly, so it has to reject an unknown
	// energy by itself.
	EXPECT_THROW( ElementMatrix< 1 >( mesh.view() , 0 , 7 ) , Exception );
}
