/*
 * Checks the tangent vector field that FitVF computes from a few fixed vertex vectors, for three
 * energies and six sample counts. Most tests build a small mesh, draw seeded constraints, run the
 * solve through one helper that turns a runtime sample count into a template argument, and compare
 * the result with the constraints, another solve or an independent reference. Two references
 * rebuild the linear system separately, one dense in other tangent bases, one as a chain of sparse
 * products. The last group covers failures: the message, the exception type and which check speaks
 * first. Fixed seeds make each run repeatable.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "expect_error.h"

#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>

#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "util/Timer.h"
#include "vectorfield/FitVF.h"
#include "vectorfield/OptionsCheck.h"
#include "mesh_fixtures.h"

using namespace Tolvane;
using namespace TestSupport;
// Pairs of vertex index and vector. Order matters when an index repeats, since the later entry
// wins.
typedef std::vector< std::pair< uint64_t , Vec3 > > Constraints;

namespace
{
	// Indexed by the energy number passed to the solve, so the order must stay 0, 1, 2. Used only
	// to label failures.
	const char *EnergyName[] = { "Connection" , "Hodge" , "Killing" };

	// The sample count is a template parameter of FitVF, so a runtime N has to be mapped to one of
	// the instantiations listed here. A count added to the library needs its own case before a
	// test can use it.
	std::vector< Vec3 > Solve( unsigned int N , const MeshData &mesh , const Constraints &constraints , unsigned int energy , bool verbose=false )
	{
		// Left without a progress callback unless verbose is set, which is what keeps the ordinary
		// tests silent.
		SolveHooks hooks;
		if( verbose ) hooks.progress = []( const std::string &stage , double seconds ){ std::cout << stage << ": " << Timer::Text( seconds ) << std::endl; };
		switch( N )
		{
			case  1: return FitVF<  1 >( mesh.view() , constraints , energy , hooks );
			case  3: return FitVF<  3 >( mesh.view() , constraints , energy , hooks );
			case  6: return FitVF<  6 >( mesh.view() , constraints , energy , hooks );
			case 12: return FitVF< 12 >( mesh.view() , constraints , energy , hooks );
			case 24: return FitVF< 24 >( mesh.view() , constraints , energy , hooks );
			case 32: return FitVF< 32 >( mesh.view() , constraints , energy , hooks );
		}
		// Marks the running test as failed without stopping it. The empty field then goes back to
		// the caller, so a caller that indexes it must check its size first.
		ADD_FAILURE() << "no rule " << N;
		return {};
	}

	/// Seeded vectors at the given vertices, projected onto their tangent planes, as the run flow hands them over.
	Constraints TangentConstraints( const MeshData &mesh , const std::vector< uint64_t > &vertices , unsigned int seed=0 )
	{
		std::mt19937 generator{ seed };
		std::uniform_real_distribution< double > uniform( -1. , 1. );
		Constraints constraints;
		for( uint64_t a : vertices )
		{
			const Vec3 w( uniform( generator ) , uniform( generator ) , uniform( generator ) ) , &n = mesh.normals[a];
			// Removes the part of w along n, which needs a unit normal. With n = (0,0,1) and w =
			// (0.5,-0.2,0.7), dot is 0.7 and the result is (0.5,-0.2,0).
			constraints.emplace_back( a , w - n * dot( n , w ) );
		}
		return constraints;
	}

	// Stricter than ==: 0. and -0. compare equal as numbers but differ here, and a NaN matches a
	// NaN of the same bits.
	bool SameBits( const Vec3 &a , const Vec3 &b ){ return std::memcmp( &a , &b , sizeof( Vec3 ) )==0; }

	// Gives the scale for relative tolerances, 0 for an empty field. std::max( m , NaN ) returns
	// m, so a NaN vector goes unnoticed here and finiteness has to be tested separately.
	double MaxNorm( const std::vector< Vec3 > &field ){ double m = 0 ; for( const Vec3 &v : field ) m = std::max( m , norm( v ) ) ; return m; }

	/// An orthonormal tangent basis per vertex unrelated to the mesh's own: a fixed axis projected, then turned by a seeded angle.
	Eigen::MatrixXd OtherProlongation( const MeshData &mesh )
	{
		std::mt19937 generator{ 0 };
		std::uniform_real_distribution< double > angle( 0. , 6.283185307179586 );
		// Maps two tangent coordinates per vertex to three space coordinates: columns 2a and 2a+1
		// hold the basis of vertex a, nonzero only in rows 3a to 3a+2.
		Eigen::MatrixXd P = Eigen::MatrixXd::Zero( 3*mesh.size() , 2*mesh.size() );
		for( size_t a=0 ; a<mesh.size() ; a++ )
		{
			const Vec3 &n = mesh.normals[a];
			// An axis nearly parallel to n would leave almost nothing after projection, and
			// normalising that is unstable. For n = (1,0,0) the x axis projects to zero, while the
			// y axis survives whole.
			const Vec3 axis = std::fabs( n[0] )<0.9 ? Vec3( 1. , 0. , 0. ) : Vec3( 0. , 1. , 0. );
			const Vec3 u = normalised( axis - n * dot( n , axis ) );
			const double theta = angle( generator );
			// u and cross( n , u ) are perpendicular unit vectors in the tangent plane, so b1 is u
			// turned by theta. Crossing n with b1 gives the second unit vector, whatever the
			// angle.
			const Vec3 b1 = std::cos( theta ) * u + std::sin( theta ) * cross( n , u ) , b2 = cross( n , b1 );
			for( int c=0 ; c<3 ; c++ ) P( 3*a+c , 2*a ) = b1[c] , P( 3*a+c , 2*a+1 ) = b2[c];
		}
		return P;
	}

	/// Dense reference: minimise ( x + Q y )^T D ( x + Q y ) over the free vertices' coordinates in another basis Q.
	std::vector< Vec3 > DenseReference( const MeshData &mesh , const Constraints &constraints , unsigned int energy )
	{
		// Dense 3V x 3V, so only fit for small meshes. The three-sample energy matrix matches the
		// N=3 solve this is compared with; another N would minimise a different discrete energy.
		const Eigen::MatrixXd D( EnergyMatrix< 3 >( mesh.view() , energy ) ) , P = OtherProlongation( mesh );
		std::vector< bool > fixed( mesh.size() , false );
		Eigen::VectorXd x = Eigen::VectorXd::Zero( 3*mesh.size() );
		// x carries the fixed vectors and stays zero at free vertices, so the whole unknown part
		// comes from Q y.
		for( const auto &c : constraints ){ fixed[c.first] = true ; for( int k=0 ; k<3 ; k++ ) x[3*c.first+k] = c.second[k]; }
		std::vector< int > freeColumns;
		// Keeps both basis columns of each free vertex. With three vertices and vertex 1 fixed,
		// the kept columns are 0, 1, 4, 5.
		for( size_t a=0 ; a<mesh.size() ; a++ ) if( !fixed[a] ) freeColumns.push_back( int( 2*a ) ) , freeColumns.push_back( int( 2*a+1 ) );
		Eigen::MatrixXd Q( P.rows() , freeColumns.size() );
		for( size_t j=0 ; j<freeColumns.size() ; j++ ) Q.col( j ) = P.col( freeColumns[j] );
		// Setting the gradient in y to zero, with D symmetric, gives Q^T D Q y = -Q^T D x. No
		// reordering or sparsity is involved, which keeps this independent of the solver under
		// test.
		const Eigen::VectorXd y = ( Q.transpose() * D * Q ).ldlt().solve( -Q.transpose() * D * x );
		// Q has no entries in the rows of fixed vertices, so adding Q y leaves their values from x
		// untouched.
		const Eigen::VectorXd v = x + Q * y;
		std::vector< Vec3 > field( mesh.size() );
		for( size_t a=0 ; a<mesh.size() ; a++ ) field[a] = Vec3( v[3*a] , v[3*a+1] , v[3*a+2] );
		return field;
	}

	/// The reduced system formed the written way, one sparse product after another, b from the negated St, solved by SimplicialLLT.
	std::vector< Vec3 > StepByStep( const MeshData &mesh , const Constraints &constraints , unsigned int energy )
	{
		typedef Eigen::SparseMatrix< double > SM;
		const size_t V = mesh.size();
		std::vector< bool > fixed( V , false );
		for( const auto &c : constraints ) fixed[c.first] = true;
		std::vector< Eigen::Triplet< double , int > > triplets;
		int F = 0;
		// F counts the free vertices met so far and gives them consecutive column pairs. With
		// vertex 1 of three fixed, rows 0, 1 map to columns 0, 1 and rows 4, 5 to columns 2, 3,
		// ending with F=2. The comma operator runs left to right, so F grows only after both
		// triplets have used it.
		for( size_t i=0 ; i<V ; i++ ) if( !fixed[i] ) triplets.emplace_back( int( 2*i ) , 2*F , 1. ) , triplets.emplace_back( int( 2*i+1 ) , 2*F+1 , 1. ) , F++;
		SM S( int( 2*V ) , 2*F );
		S.setFromTriplets( triplets.begin() , triplets.end() );
		// Uses the mesh's own tangent frames, unlike the dense reference, so what differs from the
		// solve here is the assembly and the factorisation.
		const SM P = mesh.view().tangentProlongation() , D = EnergyMatrix< 3 >( mesh.view() , energy );
		const SM St = S.transpose() , Pt = P.transpose();
		Eigen::VectorXd x = Eigen::VectorXd::Zero( 3*V );
		for( const auto &c : constraints ) for( int k=0 ; k<3 ; k++ ) x[3*c.first+k] = c.second[k];
		// Multiplied from left to right, ending in A = S^T P^T D P S of size 2F x 2F: the energy
		// restricted to the tangent coordinates of free vertices.
		const SM StPt = St * Pt , StPtD = StPt * D , StPtDP = StPtD * P , A = StPtDP * S;
		// Only the lower triangle of A is read. The AMD ordering reduces fill in the factor and
		// changes the result by rounding at most.
		Eigen::SimplicialLLT< SM , Eigen::Lower , Eigen::AMDOrdering< int > > solver;
		solver.compute( A );
		EXPECT_EQ( solver.info() , Eigen::Success );
		const SM negSt = -St , negStPt = negSt * Pt , negStPtD = negStPt * D;
		const Eigen::VectorXd b = negStPtD * x , y = solver.solve( b );
		const SM PS = P * S;
		// P S y lifts the reduced solution back to three coordinates per vertex and is zero at
		// fixed vertices, so x supplies those.
		const Eigen::VectorXd PSy = PS * y , v = x + 1. * PSy;
		std::vector< Vec3 > field( V );
		for( size_t a=0 ; a<V ; a++ ) field[a] = Vec3( v[3*a] , v[3*a+1] , v[3*a+2] );
		return field;
	}
}

// Constrained vertices come back bit for bit; free vertices lie in their tangent planes.
TEST( FitVF , KeepsConstraintsExactlyAndFreeVectorsTangent )
{
	const MeshData sphere = Icosphere( 2 ) , patch = CurvedPatch( 6 );
	for( const MeshData *mesh : { &sphere , &patch } ) for( unsigned int N : { 1u , 3u , 6u , 12u , 24u , 32u } ) for( unsigned int energy : { 0u , 1u , 2u } )
	{
		SCOPED_TRACE( std::string( EnergyName[energy] ) + " N=" + std::to_string( N ) + " V=" + std::to_string( mesh->size() ) );
		// The sphere and the patch differ in size, so the last index is taken from the mesh; the
		// other three exist in both.
		const Constraints constraints = TangentConstraints( *mesh , { 0 , 17 , 30 , uint64_t( mesh->size()-1 ) } );
		const std::vector< Vec3 > field = Solve( N , *mesh , constraints , energy );
		ASSERT_EQ( field.size() , mesh->size() );
		std::vector< bool > fixed( mesh->size() , false );
		for( const auto &c : constraints ){ fixed[c.first] = true ; EXPECT_TRUE( SameBits( field[c.first] , c.second ) ) << "vertex " << c.first; }
		// Tangency is judged relative to the longest vector, since a free vector is tangent only
		// to rounding. A zero scale would make the bound meaningless, hence the assertion below.
		const double scale = MaxNorm( field );
		ASSERT_GT( scale , 0 );
		for( size_t a=0 ; a<mesh->size() ; a++ ) if( !fixed[a] )
		{
			ASSERT_TRUE( std::isfinite( norm( field[a] ) ) ) << a;
			EXPECT_LE( std::fabs( dot( field[a] , mesh->normals[a] ) ) , 1e-13 * scale ) << "vertex " << a;
		}
	}
}

// The solve's own tangent frames are one choice among many: a dense minimisation in another basis gives the same field.
TEST( FitVF , IndependentOfTheTangentFrames )
{
	const MeshData patch = CurvedPatch( 3 ) , sphere = Icosphere( 1 );
	for( const MeshData *mesh : { &patch , &sphere } ) for( unsigned int energy : { 0u , 1u , 2u } )
	{
		const Constraints constraints = TangentConstraints( *mesh , { 1 , 6 , 10 } , 3 );
		const std::vector< Vec3 > field = Solve( 3 , *mesh , constraints , energy ) , reference = DenseReference( *mesh , constraints , energy );
		const double scale = MaxNorm( reference );
		for( size_t a=0 ; a<mesh->size() ; a++ ) for( int c=0 ; c<3 ; c++ )
			EXPECT_NEAR( field[a][c] , reference[a][c] , 1e-12 * scale ) << EnergyName[energy] << " vertex " << a;
	}
}

// The directly assembled system and the supernodal factorisation give the field of the written product chain
// and SimplicialLLT, to rounding.
TEST( FitVF , AgreesWithTheSystemFormedStepByStep )
{
	const MeshData mesh = CurvedPatch( 5 );
	const Constraints constraints = TangentConstraints( mesh , { 2 , 12 , 20 , 33 } , 5 );
	for( unsigned int energy : { 0u , 1u , 2u } )
	{
		const std::vector< Vec3 > field = Solve( 3 , mesh , constraints , energy ) , reference = StepByStep( mesh , constraints , energy );
		const double scale = MaxNorm( reference );
		ASSERT_GT( scale , 0 );
		for( size_t a=0 ; a<mesh.size() ; a++ ) for( int c=0 ; c<3 ; c++ )
			EXPECT_NEAR( field[a][c] , reference[a][c] , 1e-12 * scale ) << EnergyName[energy] << " vertex " << a;
	}
}

// With no free vertex there are no unknowns, so the result must be the input itself, for each
// energy.
TEST( FitVF , EveryVertexConstrainedReturnsTheConstraints )
{
	const MeshData mesh = Icosphere( 0 );
	std::vector< uint64_t > all;
	for( size_t a=0 ; a<mesh.size() ; a++ ) all.push_back( a );
	const Constraints constraints = TangentConstraints( mesh , all );
	for( unsigned int energy : { 0u , 1u , 2u } )
	{
		const std::vector< Vec3 > field = Solve( 6 , mesh , constraints , energy );
		ASSERT_EQ( field.size() , mesh.size() );
		for( size_t a=0 ; a<mesh.size() ; a++ ) EXPECT_TRUE( SameBits( field[a] , constraints[a].second ) ) << a;
	}
}

// Constraint vectors are returned as given, signed zeros included.
TEST( FitVF , ConstraintWithSignedZerosComesBackBitForBit )
{
	const MeshData mesh = Icosphere( 1 );
	// The vector used below points along z, so it is tangent at vertex 0 only if this normal has
	// no z component.
	ASSERT_EQ( mesh.normals[0][2] , 0. );
	const Constraints constraints = { { 0 , Vec3( -0. , -0. , 1. ) } , { 30 , TangentConstraints( mesh , { 30 } )[0].second } };
	for( unsigned int energy : { 0u , 1u , 2u } )
	{
		const std::vector< Vec3 > field = Solve( 3 , mesh , constraints , energy );
		EXPECT_TRUE( SameBits( field[0] , constraints[0].second ) ) << EnergyName[energy];
		// Names the property directly: == cannot tell -0. from 0., whereas signbit can.
		EXPECT_TRUE( std::signbit( field[0][0] ) && std::signbit( field[0][1] ) ) << EnergyName[energy];
	}
}

// A vertex named twice counts once, with the later vector: the same solve as naming it once with that vector.
TEST( FitVF , RepeatedVertexTakesTheLaterVector )
{
	const MeshData mesh = Icosphere( 1 );
	const Constraints once = TangentConstraints( mesh , { 7 , 3 } , 1 ) , earlier = TangentConstraints( mesh , { 3 } , 2 );
	// Vertex 3 comes first with the earlier vector and last with the later one, with vertex 7
	// between them, so the repeats are not adjacent.
	const Constraints twice = { earlier[0] , once[0] , once[1] };
	// If both vectors were the same, the test would pass whichever one the solve kept.
	ASSERT_FALSE( SameBits( earlier[0].second , once[1].second ) );
	const std::vector< Vec3 > a = Solve( 3 , mesh , twice , 1 ) , b = Solve( 3 , mesh , once , 1 );
	EXPECT_TRUE( SameBits( a[3] , once[1].second ) );
	for( size_t v=0 ; v<mesh.size() ; v++ ) EXPECT_TRUE( SameBits( a[v] , b[v] ) ) << v;
}

// Equality is bitwise, not within a tolerance: the thread count may not change even the order in
// which floating-point sums are rounded.
TEST( FitVF , ByteIdenticalForAnyThreadCount )
{
	const MeshData mesh = Icosphere( 3 );
	const Constraints constraints = TangentConstraints( mesh , { 0 , 100 , 200 , 300 , 400 , 500 , 600 } );
	// NumThreads is shared by the whole process, so its value is kept here and put back after each
	// energy for the tests that follow.
	const unsigned int saved = ThreadPool::NumThreads;
	for( unsigned int energy : { 0u , 1u , 2u } )
	{
		ThreadPool::NumThreads = 1;
		const std::vector< Vec3 > one = Solve( 3 , mesh , constraints , energy );
		for( unsigned int threads : { 2u , 7u , 8u } )
		{
			ThreadPool::NumThreads = threads;
			const std::vector< Vec3 > many = Solve( 3 , mesh , constraints , energy );
			ASSERT_EQ( one.size() , many.size() );
			EXPECT_EQ( std::memcmp( one.data() , many.data() , sizeof( Vec3 ) * one.size() ) , 0 ) << EnergyName[energy] << " threads=" << threads;
		}
		ThreadPool::NumThreads = saved;
	}
}

TEST( FitVF , VerboseWritesTheThreeStageLinesInOrder )
{
	const MeshData mesh = Icosphere( 2 );
	const Constraints constraints = TangentConstraints( mesh , { 0 , 50 } );
	testing::internal::CaptureStdout();
	Solve( 12 , mesh , constraints , 2 , true );
	const std::string verbose = testing::internal::GetCapturedStdout();
	// regex_match has to cover the whole captured text, so an extra line, a missing one or a
	// changed order fails. A stage line looks like "Got system: 0.0 (s)".
	EXPECT_TRUE( std::regex_match( verbose , std::regex( "Got system: [0-9]+\\.[0-9] \\(s\\)\nFactored system: [0-9]+\\.[0-9] \\(s\\)\nSolved system: [0-9]+\\.[0-9] \\(s\\)\n" ) ) ) << verbose;

	testing::internal::CaptureStdout();
	Solve( 12 , mesh , constraints , 2 , false );
	EXPECT_EQ( testing::internal::GetCapturedStdout() , "" );
}

TEST( FitVF , ConstraintIndexOutOfRangeThrows )
{
	// This mesh has 12 vertices, numbered 0 to 11, so 12 is the first index out of range.
	const MeshData mesh = Icosphere( 0 );
	EXPECT_THROW( Solve( 1 , mesh , { { 12 , Vec3( 1. , 0. , 0. ) } } , 0 ) , Exception );
}

// A vertex in no triangle (common in scans) gets a zero vector and a warning; the rest is the field without it.
TEST( FitVF , VertexInNoTriangleGetsZeroAndAWarning )
{
	const MeshData sphere = Icosphere( 1 );
	MeshData mesh = sphere;
	// Appended at the end as vertex 42, so the 42 original vertices keep their indices and can be
	// compared one to one with the reference.
	mesh.vertices.push_back( Vec3( 3. , 0. , 0. ) );
	mesh.normals.push_back( Vec3( 1. , 0. , 0. ) );
	const Constraints constraints = TangentConstraints( sphere , { 0 , 20 } );
	for( unsigned int energy : { 0u , 1u , 2u } )
	{
		SCOPED_TRACE( EnergyName[energy] );
		const std::vector< Vec3 > reference = Solve( 3 , sphere , constraints , energy );
		std::vector< std::string > warnings;
		std::vector< Vec3 > field;
		{
			// Collects the reports only while this block runs. The reference solve stays outside
			// it, so the count below belongs to the solve with the extra vertex alone.
			WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
			field = Solve( 3 , mesh , constraints , energy );
		}
		ASSERT_EQ( field.size() , 43u );
		for( unsigned int k=0 ; k<3 ; k++ ) EXPECT_EQ( field[42][k] , 0. );
		for( size_t i=0 ; i<42 ; i++ ) for( unsigned int k=0 ; k<3 ; k++ ) ASSERT_NEAR( field[i][k] , reference[i][k] , 1e-12 ) << i;
		ASSERT_EQ( warnings.size() , 1u );
		EXPECT_NE( warnings[0].find( "FitVF\n" ) , std::string::npos ) << warnings[0];
		EXPECT_NE( warnings[0].find( "1 of 43 vertices lies in no triangle; its vector is zero" ) , std::string::npos ) << warnings[0];
	}
}

// A degenerate triangle adds nothing: the field is that of the mesh without it, and the count is warned about once.
TEST( FitVF , DegenerateTrianglesAreLeftOutOfTheEnergy )
{
	const MeshData grid = CurvedPatch( 19 );
	// Guards the indices used below: the patch has 20 x 20 vertices, so 399 is the last one.
	ASSERT_EQ( grid.size() , 400u );
	const Constraints constraints = TangentConstraints( grid , { 0 , 57 , 210 , 399 } );
	MeshData withBad = grid;
	withBad.triangles.push_back( TriangleIndex( 0 , 1 , 1 ) );       // a repeated vertex
	// Here the repeated vertex is also a constrained one. Both bad triangles must appear in a
	// single warning, with the count 2.
	withBad.triangles.push_back( TriangleIndex( 57 , 30 , 57 ) );
	for( unsigned int energy : { 0u , 1u , 2u } )
	{
		SCOPED_TRACE( EnergyName[energy] );
		const std::vector< Vec3 > reference = Solve( 3 , grid , constraints , energy );
		std::vector< std::string > warnings;
		std::vector< Vec3 > field;
		{
			WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
			field = Solve( 3 , withBad , constraints , energy );
		}
		ASSERT_EQ( field.size() , reference.size() );
		for( size_t i=0 ; i<field.size() ; i++ ) for( unsigned int k=0 ; k<3 ; k++ ) ASSERT_NEAR( field[i][k] , reference[i][k] , 1e-12 ) << i;
		ASSERT_EQ( warnings.size() , 1u );
		EXPECT_NE( warnings[0].find( "Skipped 2 degenerate triangles" ) , std::string::npos ) << warnings[0];
	}
}

// A free vertex whose only triangles are degenerate is held by nothing: the factorisation fails, no NaN field comes out.
TEST( FitVFErrors , FreeVertexInOnlyDegenerateTrianglesFailsToFactorize )
{
	MeshData mesh = CurvedPatch( 5 );
	// The patch has vertices 0 to 35, so the copy becomes 36, the number expected in the message.
	// It is not among the constraints and so stays free.
	mesh.vertices.push_back( mesh.vertices[3] );
	mesh.normals.push_back( mesh.normals[3] );
	const uint32_t extra = static_cast< uint32_t >( mesh.size()-1 );
	// Being named by a triangle sets this vertex apart from one in no triangle at all, which only
	// gets a zero vector and a warning.
	mesh.triangles.push_back( TriangleIndex( 3 , extra , 4 ) );   // the new vertex sits on vertex 3: no area
	const Constraints constraints = TangentConstraints( mesh , { 0 , 20 } );
	EXPECT_ERROR( Solve( 3 , mesh , constraints , 0 ) , "\\[ERROR\\] .*\n +FitVF\n +Failed to factorize system: free vertex 36 lies in no usable triangle" );
	EXPECT_THROW( Solve( 3 , mesh , constraints , 0 ) , FactorizationError );
}

// The energy is checked before any assembly: here the assembly would read far outside the arrays.
TEST( FitVFErrors , UnknownEnergyReportedBeforeAssembly )
{
	MeshData mesh = Icosphere( 0 );
	mesh.triangles.push_back( TriangleIndex( 0 , 1 , 0xFFFFFFFFu ) );
	// 3 is the first number past the valid energies. If the check came after assembly, the huge
	// vertex index would be used first.
	EXPECT_ERROR( Solve( 3 , mesh , { { 0 , Vec3( 0. , 0. , 0. ) } } , 3 ) , "\\[ERROR\\] .*\n +FitVF\n +Unrecognized energy type: 3" );
}

// After the analysis and before the numeric factorisation, a factor that cannot fit stops the solve with both
// figures; with room, the result is the same bits as always.
TEST( FitVFErrors , FactorThatCannotFitStopsBeforeTheFactorisation )
{
	const MeshData mesh = Icosphere( 3 );
	const Constraints constraints = TangentConstraints( mesh , { 0 , 100 , 300 } );
	const std::vector< Vec3 > reference = Solve( 3 , mesh , constraints , 0 );
	{
		// Replaces the reported free memory until the end of this block. Both the figure and the
		// label reappear in the message.
		AvailableMemoryOverride tight( { 1000 , "test hook" } );
		// Its own type, and no command-line option in the library's words.
		EXPECT_ERROR( Solve( 3 , mesh , constraints , 0 ) , "\\[ERROR\\] .*\n +FitVF\n +Not enough memory for the Cholesky factor: it needs about [0-9.]+ (KiB|MiB), 1000 bytes available \\(test hook\\)\n$" );
		EXPECT_THROW( Solve( 3 , mesh , constraints , 0 ) , InsufficientMemoryError );
		// Turned off, the factorisation runs, with the same bits.
		std::vector< char > flags( mesh.size() , 0 );
		// FieldSolver takes the fixed vertices as one flag per vertex and receives their values
		// only at solve, as an array indexed by vertex, so the constraint pairs are spread out
		// here.
		std::vector< Vec3 > fixedValues( mesh.size() );
		for( const auto &c : constraints ) flags[ c.first ] = 1 , fixedValues[ c.first ] = c.second;
		SolveHooks unchecked;
		// The tight override is still in force, so the run can succeed only because the check is
		// off.
		unchecked.memoryCheck = false;
		const std::vector< Vec3 > field = FieldSolver( mesh.view() , flags , 0 , 3 , unchecked ).solve( fixedValues );
		ASSERT_EQ( field.size() , reference.size() );
		for( size_t a=0 ; a<field.size() ; a++ ) EXPECT_TRUE( SameBits( field[a] , reference[a] ) ) << a;
	}
	{
		// 2^40 bytes is 1 TiB, far more than this factor needs, so the check stays on and passes.
		AvailableMemoryOverride roomy( { uint64_t( 1 ) << 40 , "test hook" } );
		const std::vector< Vec3 > field = Solve( 3 , mesh , constraints , 0 );
		ASSERT_EQ( field.size() , reference.size() );
		for( size_t a=0 ; a<field.size() ; a++ ) EXPECT_TRUE( SameBits( field[a] , reference[a] ) ) << a;
	}
	// Nothing to factorise, nothing to check.
	AvailableMemoryOverride none( { 0 , "test hook" } );
	// With all vertices fixed no factor is formed, so even 0 available bytes must not stop the
	// solve.
	Constraints all;
	for( size_t a=0 ; a<mesh.size() ; a++ ) all.emplace_back( a , Vec3( 0. , 0. , 0. ) );
	EXPECT_EQ( Solve( 3 , mesh , all , 0 ).size() , mesh.size() );
}

// The one options check: the sample count first, then the energy, each report naming the function it is given.
TEST( FitVFErrors , OptionsCheckReportsTheSampleCountFirstThenTheEnergy )
{
	struct Case { unsigned int energy , samples ; const char *energyFunction ; std::string pattern; };
	// In the first row both values are bad and the sample count wins. The second shows that a
	// count error names the caller even when an energy function is given. The third has a valid
	// count and a null name, so the energy error falls back to the caller; the fourth uses the
	// given name and prints the largest unsigned value without a sign.
	const Case cases[] =
	{
		{ 3 , 5 , nullptr , "\\[ERROR\\] .*\n +caller\n +Only quadrature samples in \\{1,3,6,12,24,32\\} supported\n" } ,
		{ 0 , 0 , "FitVF" , "\\[ERROR\\] .*\n +caller\n +Only quadrature samples in \\{1,3,6,12,24,32\\} supported\n" } ,
		{ 3 , 32 , nullptr , "\\[ERROR\\] .*\n +caller\n +Unrecognized energy type: 3 \\(expected connection, hodge or killing in any case, or 0, 1 or 2\\)\n" } ,
		{ 4294967295u , 1 , "FitVF" , "\\[ERROR\\] .*\n +FitVF\n +Unrecognized energy type: 4294967295 \\(expected connection, hodge or killing in any case, or 0, 1 or 2\\)\n" } ,
	};
	for( const Case &c : cases )
	{
		EXPECT_ERROR( CheckSolveOptions( c.energy , c.samples , "caller" , c.energyFunction ) , c.pattern );
		EXPECT_THROW( CheckSolveOptions( c.energy , c.samples , "caller" , c.energyFunction ) , InvalidInputError );
	}
	// The accepted side: each energy from 0 to 2 with each listed sample count, leaving the energy
	// function at its default.
	for( unsigned int energy=0 ; energy<3 ; energy++ ) for( unsigned int n : QuadratureSampleCounts ) EXPECT_NO_THROW( CheckSolveOptions( energy , n , "caller" ) );
}
