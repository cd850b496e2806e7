/*
 * Checks the public tanfield interface from the caller's side. Most cases turn a fixture's
 * MeshData into a tanfield::Mesh with ToMesh, pass it through Solver, the one-call Solve or
 * FieldEnergy, and compare the arrays bit for bit or against known values. Constraint vectors
 * mostly come from RandomVectors with fixed seeds, so a failing case repeats with the same input.
 * Warnings are caught by a WarningScope that must be alive while the call runs, and error texts
 * are read from Exception::reason(). The reference results come from fresh solves, from the
 * internal FitVF on the same input, or from fields whose energy is known by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <filesystem>
#include <functional>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "api_arrays.h"
#include "mesh_fixtures.h"
#include "tanfield/tanfield.h"
#include "vectorfield/FitVF.h"
#include "vectorfield/MetisCalls.h"

using namespace TestSupport;

// Declared by hand with C linkage, so the thread count can be read before and after a solve
// without including an OpenBLAS header.
extern "C" int openblas_get_num_threads( void );

namespace
{
	using TestSupport::RandomVectors;
	using TestSupport::SameBits;

	// Copies a fixture into the public row-per-item arrays. With withNormals false the normals
	// array keeps zero rows, which the library accepts as a mesh without normals; some rows but
	// fewer than the vertices is an error, tested further down.
	tanfield::Mesh ToMesh( const MeshData &data , bool withNormals=true )
	{
		tanfield::Mesh mesh;
		mesh.vertices.resize( data.size() , 3 );
		mesh.triangles.resize( data.triangles.size() , 3 );
		for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = data.vertices[i][k];
		for( size_t t=0 ; t<data.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = data.triangles[t][k];
		if( withNormals )
		{
			mesh.normals.resize( data.size() , 3 );
			// Not unit length: the solver normalises.
			for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.normals( i , k ) = 3.*data.normals[i][k];
		}
		return mesh;
	}

	// Five entries but four distinct vertices: 17 stands at positions 1 and 4, so the repeat rule
	// is exercised wherever this list is used. An Icosphere( 3 ) has 10*4^3+2 = 642 vertices, so
	// 641 is also its last valid index.
	const std::vector< std::uint64_t > SphereConstraints = { 0 , 17 , 300 , 641 , 17 };
}

// A re-solve through one Solver gives the bits of a fresh solve, for every energy; the constrained vertices get
// their projected vectors exactly (a repeated vertex the later one) and free vertices tangent vectors.
TEST( Solver , ResolveEqualsFreshSolveAndKeepsProjectedConstraints )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 3 ) );
	for( tanfield::Energy energy : { tanfield::Energy::Connection , tanfield::Energy::Hodge , tanfield::Energy::Killing } )
	{
		SCOPED_TRACE( tanfield::EnergyName( energy ) );
		tanfield::Options options;
		options.energy = energy;
		// Built once per energy and used for three seeds, while Solve below starts from the mesh
		// each time; a solve that left something behind in the Solver would show up at the second
		// or third seed.
		tanfield::Solver solver( mesh , SphereConstraints , options );
		// The repeat of vertex 17 counts once: 5 entries give 4 constrained vertices and 642 - 4 =
		// 638 free ones.
		EXPECT_EQ( solver.statistics().constrainedVertices , 4u );
		EXPECT_EQ( solver.statistics().freeVertices , mesh.vertices.rows() - 4u );
		for( unsigned int seed : { 1u , 2u , 3u } )
		{
			const tanfield::VectorArray vectors = RandomVectors( SphereConstraints.size() , seed );
			const tanfield::VectorArray field = solver.solve( vectors );
			// SameBits compares bytes, so even a last-digit difference or a changed sign of zero
			// fails; a tolerance here would hide a re-solve that takes another path of rounding.
			EXPECT_TRUE( SameBits( field , tanfield::Solve( mesh , SphereConstraints , vectors , options ) ) );
			const tanfield::VectorArray projected = tanfield::ProjectConstraints( solver.normals() , SphereConstraints , vectors );
			for( size_t i=0 ; i<SphereConstraints.size() ; i++ )
			{
				// The field holds the projection of entry 4 at this vertex, which the loop still
				// checks when i reaches 4.
				if( i==1 ) continue;	// vertex 17 is listed again later
				// Exact equality on purpose: a constrained vertex must carry the projected vector
				// itself, not a value that went through the linear solve.
				for( int k=0 ; k<3 ; k++ ) EXPECT_EQ( field( SphereConstraints[i] , k ) , projected( i , k ) );
			}
			double tangent = 0;
			// The largest absolute normal component over the vertices. It needs the Solver's own
			// unit normals, because the mesh's are three times too long; the bound below leaves
			// room for rounding only.
			for( Eigen::Index v=0 ; v<field.rows() ; v++ ) tangent = std::max( tangent , std::fabs( field.row( v ).dot( solver.normals().row( v ) ) ) );
			EXPECT_LT( tangent , 1e-12 );
		}
	}
}

// The Solver reads the mesh in its constructor only: spoiling and freeing the mesh afterwards changes no solve.
TEST( Solver , OutlivesTheMeshItWasBuiltFrom )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 3 ) );
	const tanfield::VectorArray vectors = RandomVectors( SphereConstraints.size() , 4 );
	// The reference has to come from the intact mesh, before the copy is spoiled.
	const tanfield::VectorArray expected = tanfield::Solve( mesh , SphereConstraints , vectors );
	std::unique_ptr< tanfield::Mesh > copy( new tanfield::Mesh( mesh ) );
	tanfield::Solver solver( *copy , SphereConstraints );
	// Overwriting comes before freeing because freed memory can still hold the old numbers, and a
	// Solver that kept a pointer might then pass by luck. With NaN positions and normals and zero
	// triangles in place, a late read would change the result.
	copy->vertices.setConstant( std::nan( "" ) ) , copy->normals.setConstant( std::nan( "" ) ) , copy->triangles.setZero();
	copy.reset();
	EXPECT_TRUE( SameBits( solver.solve( vectors ) , expected ) );
	EXPECT_TRUE( SameBits( solver.normals() , tanfield::UnitNormals( mesh ) ) );
}

// Rows of a wider row-major array (outer stride 5) are read where they are, with the bits of packed copies.
TEST( Solver , ReadsRowsOfWiderArrays )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 3 ) );
	const Eigen::Index V = mesh.vertices.rows() , K = static_cast< Eigen::Index >( SphereConstraints.size() );
	typedef Eigen::Matrix< double , Eigen::Dynamic , 5 , Eigen::RowMajor > Wide;
	typedef Eigen::Matrix< std::uint32_t , Eigen::Dynamic , 5 , Eigen::RowMajor > WideTriangles;
	const tanfield::VectorArray vectors = RandomVectors( SphereConstraints.size() , 5 );
	tanfield::Solver solver( mesh , SphereConstraints );
	const tanfield::VectorArray field = solver.solve( vectors );
	// Columns 3 and 4 stay NaN. Code that stepped by 3 values instead of the outer stride of 5
	// would pick up column 3 as the x of row 1, and the NaN would spread into the result.
	Wide wideVertices = Wide::Constant( V , 5 , std::nan( "" ) ) , wideField = wideVertices , wideNormals = wideVertices , wideVectors = Wide::Constant( K , 5 , std::nan( "" ) );
	// Integers have no NaN, so the spare columns hold 7*2^28 = 1879048192, which fits 32 bits but
	// lies far above the vertex count.
	WideTriangles wideTriangles = WideTriangles::Constant( mesh.triangles.rows() , 5 , 7u<<28 );
	wideVertices.leftCols( 3 ) = mesh.vertices , wideField.leftCols( 3 ) = field , wideNormals.leftCols( 3 ) = solver.normals() , wideVectors.leftCols( 3 ) = vectors;
	wideTriangles.leftCols( 3 ) = mesh.triangles;
	// A Ref to const copies into a temporary when the layout does not fit its type, and a packed
	// copy would make the test pointless. Naming the Refs lets the data() pointers be compared
	// with the wide arrays before anything else is tested.
	const Eigen::Ref< const tanfield::VectorArray > vertexRows( wideVertices.leftCols( 3 ) ) , fieldRows( wideField.leftCols( 3 ) ) , normalRows( wideNormals.leftCols( 3 ) ) , vectorRows( wideVectors.leftCols( 3 ) );
	const Eigen::Ref< const tanfield::TriangleArray > triangleRows( wideTriangles.leftCols( 3 ) );
	ASSERT_EQ( vertexRows.data() , wideVertices.data() );	// no copy was made
	ASSERT_EQ( triangleRows.data() , wideTriangles.data() );
	EXPECT_TRUE( SameBits( tanfield::VertexNormals( vertexRows , triangleRows ) , tanfield::VertexNormals( mesh.vertices , mesh.triangles ) ) );
	EXPECT_TRUE( SameBits( tanfield::ProjectConstraints( normalRows , SphereConstraints , vectorRows ) , tanfield::ProjectConstraints( solver.normals() , SphereConstraints , vectors ) ) );
	EXPECT_TRUE( SameBits( solver.solve( vectorRows ) , field ) );
	const double energy = tanfield::FieldEnergy( mesh , field );
	EXPECT_EQ( tanfield::FieldEnergy( mesh , fieldRows ) , energy );
	// The indices are compared as bytes too, so reading through the stride may not alter even
	// their rounding.
	const Eigen::VectorXd indices = tanfield::Singularities( mesh , field ) , wideIndices = tanfield::Singularities( mesh , fieldRows );
	EXPECT_EQ( std::memcmp( indices.data() , wideIndices.data() , sizeof( double ) * static_cast< size_t >( indices.size() ) ) , 0 );
}

// The API gives the same bits as the internal solve on the same normalised mesh and projected constraints.
TEST( Solver , EqualsTheInternalSolve )
{
	MeshData data = CurvedPatch( 12 );
	const tanfield::Mesh mesh = ToMesh( data , false );
	const std::vector< std::uint64_t > constrained = { 3 , 77 , 150 };
	const tanfield::VectorArray vectors = RandomVectors( 3 , 4 );
	tanfield::Options options;
	// These two options must match the reference call below: 6 samples is FitVF's template
	// argument, and Killing is its last argument, 2. Changing one side alone makes the comparison
	// meaningless.
	options.samples = 6;
	options.energy = tanfield::Energy::Killing;
	const tanfield::VectorArray field = tanfield::Solve( mesh , constrained , vectors , options );

	// The internal solve gets what the API would hand it: unit normals and constraint vectors
	// already projected to the tangent planes. The mesh was made without normals, so the fixture's
	// own are replaced by those from UnitNormals before the reference is computed.
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh ) , projected = tanfield::ProjectConstraints( normals , constrained , vectors );
	for( size_t i=0 ; i<data.size() ; i++ ) data.normals[i] = Vec3( normals( i , 0 ) , normals( i , 1 ) , normals( i , 2 ) );
	std::vector< std::pair< uint64_t , Vec3 > > constraints;
	for( size_t i=0 ; i<constrained.size() ; i++ ) constraints.push_back( { constrained[i] , Vec3( projected( i , 0 ) , projected( i , 1 ) , projected( i , 2 ) ) } );
	const std::vector< Vec3 > reference = Tolvane::FitVF< 6 >( data.view() , constraints , 2 );
	// Stops at the first differing component, since one wrong value usually means many more; the
	// vertex number is printed.
	for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) ASSERT_EQ( field( i , k ) , reference[i][k] ) << i;
}

// Results do not depend on the thread option, and two solvers on two threads at once give the bits of
// sequential calls (no shared state between callers).
TEST( Solver , SameBitsForAnyThreadCountAndConcurrentSolvers )
{
	const tanfield::Mesh sphere = ToMesh( Icosphere( 3 ) ) , patch = ToMesh( CurvedPatch( 30 ) , false );
	const std::vector< std::uint64_t > patchConstraints = { 0 , 420 , 899 };
	const tanfield::VectorArray sphereVectors = RandomVectors( SphereConstraints.size() , 5 ) , patchVectors = RandomVectors( 3 , 6 );
	// Each call makes its own Options and reads the captured mesh and vectors without changing
	// them, so calls running at once share nothing writable on the test's side.
	auto solveSphere = [&]( unsigned int threads ){ tanfield::Options o ; o.threads = threads ; return tanfield::Solve( sphere , SphereConstraints , sphereVectors , o ); };
	auto solvePatch = [&]( unsigned int threads ){ tanfield::Options o ; o.threads = threads ; o.energy = tanfield::Energy::Hodge ; return tanfield::Solve( patch , patchConstraints , patchVectors , o ); };
	// The single-threaded results serve as the reference, both for other thread counts and for the
	// concurrent runs.
	const tanfield::VectorArray sphereOne = solveSphere( 1 ) , patchOne = solvePatch( 1 );
	for( unsigned int threads : { 2u , 7u , 0u } )
	{
		EXPECT_TRUE( SameBits( solveSphere( threads ) , sphereOne ) ) << threads;
		EXPECT_TRUE( SameBits( solvePatch( threads ) , patchOne ) ) << threads;
	}
	// Repeated because a race between callers depends on timing and may not show in a single
	// round.
	for( int round=0 ; round<3 ; round++ )
	{
		tanfield::VectorArray a , b , c;
		// Two sphere solves and one patch solve overlap, with different energies and thread
		// options, so state leaking from one to another would mix unlike problems. Each thread
		// writes its own array, and these are read only after the joins.
		std::thread first( [&]{ a = solveSphere( 4 ); } ) , second( [&]{ b = solvePatch( 3 ); } ) , third( [&]{ c = solveSphere( 0 ); } );
		first.join() , second.join() , third.join();
		EXPECT_TRUE( SameBits( a , sphereOne ) );
		EXPECT_TRUE( SameBits( b , patchOne ) );
		EXPECT_TRUE( SameBits( c , sphereOne ) );
	}
}

// The solution minimises the energy among fields with the same constrained vectors; analytic values on a flat grid.
TEST( FieldEnergy , SolutionIsTheMinimiserAndMatchesAnalyticValues )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 3 ) );
	const tanfield::VectorArray vectors = RandomVectors( SphereConstraints.size() , 7 );
	for( tanfield::Energy energy : { tanfield::Energy::Connection , tanfield::Energy::Hodge , tanfield::Energy::Killing } )
	{
		tanfield::Options options;
		options.energy = energy;
		const tanfield::VectorArray field = tanfield::Solve( mesh , SphereConstraints , vectors , options );
		// The same options go to the energy as to the solve; measured with another energy or
		// sample count, the field need not be the minimiser.
		const double minimum = tanfield::FieldEnergy( mesh , field , options );
		EXPECT_GE( minimum , 0. );
		// Tangent perturbations at free vertices only raise it.
		std::mt19937 generator{ 8 };
		// Around a minimum the energy rises with the square of the step, so steps of about 1e-3
		// change it on the order of 1e-6 times the energy's scale: small, yet well above double
		// rounding.
		std::normal_distribution< double > normal( 0. , 1e-3 );
		const tanfield::VectorArray &n = tanfield::UnitNormals( mesh );
		for( int trial=0 ; trial<3 ; trial++ )
		{
			tanfield::VectorArray other = field;
			for( Eigen::Index v=0 ; v<other.rows() ; v++ )
			{
				// Moving a constrained vertex would leave the set of fields the solution is the
				// minimum of, and the energy could then fall.
				if( std::find( SphereConstraints.begin() , SphereConstraints.end() , static_cast< std::uint64_t >( v ) )!=SphereConstraints.end() ) continue;
				Eigen::RowVector3d d( normal( generator ) , normal( generator ) , normal( generator ) );
				// Takes the normal part out of the step, d - (d.n)n, which is right only for a
				// unit n. The solution is the minimum among tangent fields, so a step with a
				// normal part would not be a fair rival.
				d -= d.dot( n.row( v ) ) * n.row( v );
				other.row( v ) += d;
			}
			EXPECT_GT( tanfield::FieldEnergy( mesh , other , options ) , minimum ) << tanfield::EnergyName( energy );
		}
	}

	// Flat unit square: the constant field has energy 0 and the rotation ( -y , x , 0 ) Connection 2A, Killing 0.
	const MeshData grid = FlatGrid( 6 , 1. , 0.3 );
	const tanfield::Mesh flat = ToMesh( grid );
	tanfield::VectorArray constant( grid.size() , 3 ) , rotation( grid.size() , 3 );
	// The comma before rotation is the built-in one, since an Eigen initialiser is not a matrix
	// entry: constant's row ends after 1, 2, 0, and -y starts rotation's row.
	for( size_t i=0 ; i<grid.size() ; i++ ) constant.row( i ) << 1. , 2. , 0. , rotation.row( i ) << -grid.vertices[i][1] , grid.vertices[i][0] , 0.;
	tanfield::Options connection , killing;
	killing.energy = tanfield::Energy::Killing;
	EXPECT_NEAR( tanfield::FieldEnergy( flat , constant , connection ) , 0. , 1e-12 );
	// The rotation's gradient is [0 -1; 1 0], whose squared entries add up to 2; times the area of
	// 1 this gives 2. The gradient is antisymmetric, so its symmetric part, which the Killing
	// energy measures, is zero.
	EXPECT_NEAR( tanfield::FieldEnergy( flat , rotation , connection ) , 2. , 1e-12 );
	EXPECT_NEAR( tanfield::FieldEnergy( flat , rotation , killing ) , 0. , 1e-12 );
}

// Each bad input throws its kind with the command line's words.
TEST( Solver , RejectsBadInputWithTypedErrors )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 1 ) );
	// Runs the call and returns its reason. A call that wrongly succeeds gives a text that matches
	// no expected message, so the comparison fails and shows it; an exception of another type
	// passes through and fails the test.
	auto reason = [&]( auto &&call ) -> std::string
	{
		try{ call(); }
		catch( const tanfield::Exception &e ){ return e.reason(); }
		return "no exception";
	};
	tanfield::Options badSamples , badEnergy;
	badSamples.samples = 5;
	badEnergy.energy = static_cast< tanfield::Energy >( 3 );
	EXPECT_EQ( reason( [&]{ tanfield::Solver( mesh , {} ); } ) , "Need at least one constraint vertex" );
	// An Icosphere( 1 ) has 42 vertices, 0 to 41, so 42 is the first bad index. The message's 1 is
	// the position in the constraint list, not a vertex.
	EXPECT_EQ( reason( [&]{ tanfield::Solver( mesh , { 3 , 42 } ); } ) , "Constrain index 1 out of bounds: 42 >= 42" );
	EXPECT_THROW( tanfield::Solver( mesh , { 3 , 42 } ) , tanfield::IndexOutOfRangeError );
	EXPECT_EQ( reason( [&]{ tanfield::Solver( mesh , { 0 } , badSamples ); } ) , "Only quadrature samples in {1,3,6,12,24,32} supported" );
	EXPECT_EQ( reason( [&]{ tanfield::Solver( mesh , { 0 } , badEnergy ); } ) , "Unrecognized energy type: 3 (expected connection, hodge or killing in any case, or 0, 1 or 2)" );
	EXPECT_THROW( tanfield::Solver( mesh , { 0 } , badEnergy ) , tanfield::InvalidInputError );

	tanfield::Mesh badFace = mesh;
	badFace.triangles( 5 , 2 ) = 42;
	EXPECT_EQ( reason( [&]{ tanfield::Solver( badFace , { 0 } ); } ) , "Face 5 has vertex index 42, not below the vertex count 42" );
	tanfield::Mesh badNormals = mesh;
	// Ten normals for 42 vertices: neither one per vertex nor none at all.
	badNormals.normals.conservativeResize( 10 , 3 );
	EXPECT_THROW( tanfield::Solver( badNormals , { 0 } ) , tanfield::InvalidInputError );

	// A vertex in no triangle is not held by the energy: it gets a zero vector and a warning, not a failure.
	tanfield::Mesh isolated = mesh;
	// conservativeResize keeps the old rows but leaves the new one uninitialised, so row 42 has to
	// be filled. The normals grow along with the vertices, or the call would fail on the
	// mismatched count instead of reaching the warning.
	isolated.vertices.conservativeResize( 43 , 3 );
	isolated.vertices.row( 42 ) << 3. , 0. , 0.;
	isolated.normals.conservativeResize( 43 , 3 );
	isolated.normals.row( 42 ) << 1. , 0. , 0.;
	{
		std::vector< std::string > warnings;
		tanfield::WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
		const tanfield::VectorArray field = tanfield::Solver( isolated , { 0 } ).solve( tanfield::VectorArray::Constant( 1 , 3 , 1. ) );
		EXPECT_EQ( field.row( 42 ).norm() , 0. );
		ASSERT_EQ( warnings.size() , 1u );
		// Searched for rather than compared whole, because a report can carry more than the
		// message.
		EXPECT_NE( warnings[0].find( "1 of 43 vertices lies in no triangle; its vector is zero" ) , std::string::npos ) << warnings[0];
	}

	// Non-finite input is refused as Python refuses it, with the same texts (Python's float repr).
	tanfield::Mesh badPosition = mesh;
	badPosition.vertices( 7 , 1 ) = std::numeric_limits< double >::quiet_NaN();
	// With the NaN these values probe the number format: 0.1 must come out in its shortest form,
	// and 1e16 is where Python's repr changes to an exponent.
	badPosition.vertices( 7 , 0 ) = 0.1;
	badPosition.vertices( 7 , 2 ) = 1e16;
	EXPECT_THROW( tanfield::Solver( badPosition , { 0 } ) , tanfield::InvalidInputError );
	// Vertex 7 belongs to several faces, so the text is checked on both sides of the face number
	// and the number itself is left open.
	EXPECT_NE( reason( [&]{ tanfield::Solver( badPosition , { 0 } ); } ).find( "Vertex 7 of face " ) , std::string::npos );
	EXPECT_NE( reason( [&]{ tanfield::Solver( badPosition , { 0 } ); } ).find( " has a non-finite position: (0.1, nan, 1e+16)" ) , std::string::npos );
	// A zero field is valid input, so the position is the one thing here that can be refused.
	EXPECT_THROW( tanfield::FieldEnergy( badPosition , tanfield::VectorArray::Zero( 42 , 3 ) ) , tanfield::InvalidInputError );
	tanfield::Mesh badNormal = mesh;
	badNormal.normals( 4 , 2 ) = -std::numeric_limits< double >::infinity();
	// Whole numbers must print with .0 and the negative zero must keep its sign.
	badNormal.normals.row( 4 ).head( 2 ) << 1. , -0.;
	EXPECT_EQ( reason( [&]{ tanfield::Solver( badNormal , { 0 } ); } ) , "Normal 4 is not finite: (1.0, -0.0, -inf)" );
	tanfield::VectorArray badVectors = RandomVectors( 2 , 1 );
	// 2.5e-5 lies below 1e-4, where repr uses an exponent of at least two digits, while
	// 123456789.0 is far below 1e16 and is written out.
	badVectors.row( 1 ) << 2.5e-5 , std::numeric_limits< double >::infinity() , 123456789.0;
	EXPECT_EQ( reason( [&]{ tanfield::Solve( mesh , { 0 , 1 } , badVectors ); } ) , "Constraint vector 1 is not finite: (2.5e-05, inf, 123456789.0)" );
	// The constructor sees no vectors, so solve() has to make this check as well as the one-call
	// form.
	EXPECT_EQ( reason( [&]{ tanfield::Solver( mesh , { 0 , 1 } ).solve( badVectors ); } ) , "Constraint vector 1 is not finite: (2.5e-05, inf, 123456789.0)" );

	// Energies by name or number, with the command line's text for anything else.
	EXPECT_EQ( tanfield::EnergyFromText( "KiLLing" ) , tanfield::Energy::Killing );
	EXPECT_EQ( tanfield::EnergyFromText( "1" ) , tanfield::Energy::Hodge );
	EXPECT_EQ( reason( [&]{ tanfield::EnergyFromText( "smooth" ); } ) , "Unrecognized energy type: smooth (expected connection, hodge or killing in any case, or 0, 1 or 2)" );
	EXPECT_THROW( tanfield::EnergyFromText( "3" ) , tanfield::InvalidInputError );

	// A part of the mesh without any constraint: the zero field there and one warning, not a failed factorisation.
	tanfield::Mesh two = mesh;
	two.vertices.conservativeResize( 84 , 3 );
	two.normals.conservativeResize( 84 , 3 );
	two.triangles.conservativeResize( 2*mesh.triangles.rows() , 3 );
	// The second sphere is a copy moved by 5 along x. Its triangles are shifted by 42, so they use
	// vertices 42 to 83 and share none with the first sphere: two components, with both
	// constraints in the first.
	two.vertices.bottomRows( 42 ) = mesh.vertices.rowwise() + Eigen::RowVector3d( 5. , 0. , 0. );
	two.normals.bottomRows( 42 ) = mesh.normals;
	two.triangles.bottomRows( mesh.triangles.rows() ) = mesh.triangles.array() + 42u;
	tanfield::Options killing;
	killing.energy = tanfield::Energy::Killing;
	std::vector< std::string > warnings;
	tanfield::VectorArray field;
	{
		tanfield::WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
		field = tanfield::Solve( two , { 0 , 1 } , RandomVectors( 2 , 3 ) , killing );
	}
	ASSERT_EQ( warnings.size() , 1u );
	EXPECT_NE( warnings[0].find( "1 connected component of the mesh (42 vertices) without any constraint: the field there is zero" ) , std::string::npos ) << warnings[0];
	// A precision of 0 accepts exact zeros only, so a tiny solved value in the unconstrained part
	// would fail.
	EXPECT_TRUE( field.bottomRows( 42 ).isZero( 0 ) );
	EXPECT_TRUE( field.topRows( 42 ).allFinite() );

	tanfield::Solver solver( mesh , { 0 , 1 } );
	// Three vectors for two constraints: the Solver is valid, and the count is checked when
	// solving.
	EXPECT_THROW( solver.solve( RandomVectors( 3 , 1 ) ) , tanfield::InvalidInputError );
}

// The library prints nothing, reports stages through the callback and leaves OpenMP and OpenBLAS as it found them.
TEST( Solver , ReportsThroughCallbacksAndLeavesTheProcessAlone )
{
	// Both settings are read before any library call here, to be compared once the solves are
	// over.
	const int levels = omp_get_max_active_levels() , blas = openblas_get_num_threads();
	std::vector< std::string > stages;
	int factorizations = 0;
	tanfield::Options options;
	options.progress = [&]( const std::string &stage , double seconds ){ stages.push_back( stage ) ; EXPECT_GE( seconds , 0. ); };
	// The hook is handed the factorisation as work and has to call it, or there would be no factor
	// to solve with. The count shows that building and solving once goes through it exactly once.
	options.factorization = [&]( const std::function< void () > &work ){ factorizations++ ; work(); };
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// The mesh is a temporary, gone after this statement; that works because the Solver reads it
	// in its constructor only. Output capture is already on, so the constructor's output would be
	// caught too.
	tanfield::Solver solver( ToMesh( Icosphere( 3 ) ) , { 0 } , options );
	solver.solve( RandomVectors( 1 , 1 ) );
	EXPECT_EQ( testing::internal::GetCapturedStdout() , "" );
	EXPECT_EQ( testing::internal::GetCapturedStderr() , "" );
	// One list covers construction and solve together, so a stage that is missing, repeated or out
	// of order fails.
	EXPECT_EQ( stages , ( std::vector< std::string >{ "Got system" , "Factored system" , "Solved system" } ) );
	EXPECT_EQ( factorizations , 1 );
	EXPECT_EQ( omp_get_max_active_levels() , levels );
	EXPECT_EQ( openblas_get_num_threads() , blas );
	EXPECT_GT( solver.statistics().factorNonZeros , 0. );
}

// The statistics say how the ordering ran its METIS calls (the process's route), and nothing when there was nothing
// to order.
TEST( Solver , StatisticsNameTheOrderingsRoute )
{
	const MeshData sphere = Icosphere( 0 );
	std::vector< std::uint64_t > every( sphere.vertices.size() );
	// Constraining each vertex leaves no free unknown, hence no matrix to order and no route to
	// name.
	for( size_t v=0 ; v<every.size() ; v++ ) every[v] = v;
	struct Case { const char *name ; std::vector< std::uint64_t > constrained ; bool ordered; };
	const Case cases[] = { { "one constrained" , { 0 } , true } , { "all constrained" , every , false } };
	for( const Case &c : cases )
	{
		const tanfield::Solver solver( ToMesh( sphere ) , c.constrained );
		EXPECT_EQ( solver.statistics().orderingRoute , c.ordered ? Tolvane::MetisLane::Route() : std::string() ) << c.name;
	}
	// Were the route's name empty, the two cases above could not be told apart.
	EXPECT_FALSE( Tolvane::MetisLane::Route().empty() );
}

// A degenerate triangle adds nothing to the energy, as it adds nothing to the solve's system.
TEST( FieldEnergy , DegenerateTrianglesAddNothing )
{
	const tanfield::Mesh mesh = ToMesh( CurvedPatch( 8 ) );
	tanfield::Mesh withBadFace = mesh;
	withBadFace.triangles.conservativeResize( mesh.triangles.rows()+1 , 3 );
	// Two equal corners make a triangle of zero area. Dividing by that area would give infinities
	// or NaN, hence the finiteness check before the comparison.
	withBadFace.triangles.row( mesh.triangles.rows() ) << 0 , 1 , 1;
	const tanfield::VectorArray field = RandomVectors( mesh.vertices.rows() , 9 );
	const double clean = tanfield::FieldEnergy( mesh , field ) , bad = tanfield::FieldEnergy( withBadFace , field );
	EXPECT_TRUE( std::isfinite( bad ) );
	// Exact, because the triangle must be left out of the sum and not merely contribute something
	// small.
	EXPECT_EQ( bad , clean );
	const tanfield::Solver solver( withBadFace , { 0 , 40 } );
	EXPECT_EQ( solver.statistics().skippedTriangles , 1u );
}

// Each solve warns, once, when a vector a vertex keeps has no tangent part (zero, or along the unit normal up to
// rounding); a tiny tangent part still counts as a direction.
TEST( Solver , WarnsOfConstraintsWithoutATangentPart )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 2 ) );
	// Normalised again because ToMesh makes the normals three times too long. t0 is (1,2,3)
	// without its part along n0, so it is tangent at vertex 0.
	const Eigen::RowVector3d n0 = mesh.normals.row( 0 ).normalized() , n1 = mesh.normals.row( 1 ).normalized();
	const Eigen::RowVector3d t0 = Eigen::RowVector3d( 1. , 2. , 3. ) - n0 * n0.dot( Eigen::RowVector3d( 1. , 2. , 3. ) );
	struct Case { std::vector< Eigen::RowVector3d > vectors ; std::string warning; };
	// An empty text means no warning is expected. In the fourth case the tangent part is 1e-6
	// beside a normal part of 5, a ratio of 2e-7, far above double rounding near 1e-16, so it
	// counts as a direction. In the last, 1e-300*n1 is tiny but still purely normal, so both
	// constraints are reported in one message.
	const std::vector< Case > cases = {
		{ { t0 , Eigen::RowVector3d( 0. , 1. , 0. ) } , "" } ,
		{ { Eigen::RowVector3d::Zero() , Eigen::RowVector3d( 0. , 1. , 0. ) } , "Constraint 0 (vertex 0) has no tangent part (its vector is zero or along the normal): it asks for the zero vector there" } ,
		{ { t0 , -7.*n1 } , "Constraint 1 (vertex 1) has no tangent part (its vector is zero or along the normal): it asks for the zero vector there" } ,
		{ { 5.*n0 + 1e-6*t0.normalized() , Eigen::RowVector3d( 0. , 1. , 0. ) } , "" } ,
		{ { 5.*n0 , 1e-300*n1 } , "2 constraints have no tangent part (their vectors are zero or along the normal), the first constraint 0 (vertex 0): they ask for the zero vector there" } ,
	};
	// One Solver takes the cases in turn, so each solve must judge its own vectors and a warning
	// may not linger from the case before.
	tanfield::Solver solver( mesh , { 0 , 1 } );
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.warning );
		tanfield::VectorArray vectors( 2 , 3 );
		vectors.row( 0 ) = c.vectors[0] , vectors.row( 1 ) = c.vectors[1];
		std::vector< std::string > warnings;
		{
			tanfield::WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
			solver.solve( vectors );
		}
		// gtest evaluates the streamed text only when the check fails, which means there is a
		// first warning to print; with an empty list warnings[0] is not touched.
		if( c.warning.empty() ) EXPECT_TRUE( warnings.empty() ) << warnings[0];
		else
		{
			ASSERT_EQ( warnings.size() , 1u );
			// Compares the end of the report, as other text may stand before the message.
			EXPECT_EQ( warnings[0].substr( warnings[0].size()-c.warning.size() ) , c.warning );
		}
	}
}

// The public writers write the name they are given, with no ending added (before, WritePly("dir/field") wrote
// dir/field.ply, and "/dev/full" a regular file /dev/full.ply), and a device that cannot take the bytes fails.
TEST( Writers , WriteTheNameGivenAndFailOnAFullDevice )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 0 ) );
	const tanfield::VectorArray field = RandomVectors( mesh.vertices.rows() , 5 );
	// The process number keeps test programs that run at the same time out of each other's
	// directory.
	const std::string dir = testing::TempDir() + "writers_" + std::to_string( getpid() ) + "/";
	struct Writer { const char *name ; std::function< void ( const std::string & ) > write; };
	const Writer writers[] = {
		{ "ply binary" , [&]( const std::string &f ){ tanfield::WritePly( f , mesh.vertices , mesh.triangles , mesh.normals , field , true ); } } ,
		{ "ply ascii" , [&]( const std::string &f ){ tanfield::WritePly( f , mesh.vertices , mesh.triangles , mesh.normals , field , false ); } } ,
		{ "vtp" , [&]( const std::string &f ){ tanfield::WriteVtp( f , mesh.vertices , mesh.triangles , mesh.normals , field ); } } ,
		{ "text" , [&]( const std::string &f ){ tanfield::WriteText( f , field ); } } ,
	};
	// The names cover no ending, an ending in capitals, and endings that do not fit the writer,
	// such as a VTP file called field.txt; none may change the name written.
	for( const Writer &w : writers ) for( const char *name : { "field" , "field.PLY" , "field.ply" , "field.txt" } )
	{
		SCOPED_TRACE( std::string( w.name ) + " " + name );
		// Emptied for each pair, so the listing below shows just what this one write made,
		// including a stray second file.
		std::filesystem::remove_all( dir );
		std::filesystem::create_directories( dir );
		w.write( dir + name );
		std::vector< std::string > files;
		for( const auto &entry : std::filesystem::directory_iterator( dir ) ) files.push_back( entry.path().filename().string() );
		EXPECT_EQ( files , std::vector< std::string >{ name } );
		EXPECT_GT( std::filesystem::file_size( dir + name ) , 0u );
	}
	// Cleaned up here because GTEST_SKIP returns from the test at once.
	std::filesystem::remove_all( dir );
	// On Linux this device can be opened but refuses each write for lack of space, which stands in
	// for a full disk.
	if( !std::filesystem::is_character_file( "/dev/full" ) ) GTEST_SKIP() << "no /dev/full";
	for( const Writer &w : writers )
	{
		SCOPED_TRACE( w.name );
		try
		{
			w.write( "/dev/full" );
			ADD_FAILURE() << "no error";
		}
		catch( const tanfield::IOFailure &e ){ EXPECT_EQ( e.reason() , "Failed to write file: /dev/full (No space left on device)" ); }
		// The failed write must leave the device node in place: a writer that deleted its partial
		// output, or renamed a finished file over the target, would have removed or replaced it.
		EXPECT_TRUE( std::filesystem::is_character_file( "/dev/full" ) );
		EXPECT_FALSE( std::filesystem::exists( "/dev/full.ply" ) );
	}
}
