#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "api_arrays.h"
#include "mesh_fixtures.h"
#include "tanfield/tanfield.h"

using namespace TestSupport;

namespace
{
	using TestSupport::RandomVectors;
	using TestSupport::SameBits;

	const double Inf = tanfield::HardConstraint;

	tanfield::Mesh ToMesh( const MeshData &data , double scale=1. )
	{
		tanfield::Mesh mesh;
		mesh.vertices.resize( data.size() , 3 );
		mesh.triangles.resize( data.triangles.size() , 3 );
		mesh.normals.resize( data.size() , 3 );
		for( size_t i=0 ; i<data.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) mesh.vertices( i , k ) = scale*data.vertices[i][k] , mesh.normals( i , k ) = data.normals[i][k];
		for( size_t t=0 ; t<data.triangles.size() ; t++ ) for( int k=0 ; k<3 ; k++ ) mesh.triangles( t , k ) = data.triangles[t][k];
		return mesh;
	}

	double MaxDifference( const tanfield::VectorArray &a , const tanfield::VectorArray &b ){ return ( a - b ).rowwise().norm().maxCoeff(); }

	// The penalised energy v^T D v + sum_c w_c ( A_c / l^2 ) | v_c - x_c |^2, its areas and edge lengths computed here.
	struct PenalisedEnergy
	{
		const tanfield::Mesh &mesh;
		tanfield::Options options;
		std::vector< std::uint64_t > constrained;
		std::vector< double > weights;
		tanfield::VectorArray targets;	// projected
		std::vector< double > area;
		double meanEdge = 0;

		PenalisedEnergy( const tanfield::Mesh &m , const tanfield::Options &o , const std::vector< std::uint64_t > &c , const std::vector< double > &w , const tanfield::VectorArray &x )
			: mesh( m ) , options( o ) , constrained( c ) , weights( w ) , targets( tanfield::ProjectConstraints( tanfield::UnitNormals( m ) , c , x ) ) , area( m.vertices.rows() , 0. )
		{
			std::set< std::pair< unsigned , unsigned > > edges;
			for( Eigen::Index t=0 ; t<mesh.triangles.rows() ; t++ )
			{
				const Eigen::Vector3d p0 = mesh.vertices.row( mesh.triangles( t , 0 ) ) , p1 = mesh.vertices.row( mesh.triangles( t , 1 ) ) , p2 = mesh.vertices.row( mesh.triangles( t , 2 ) );
				const double a = ( p1 - p0 ).cross( p2 - p0 ).norm() / 2.;
				for( int k=0 ; k<3 ; k++ )
				{
					area[ mesh.triangles( t , k ) ] += a / 3.;
					const unsigned u = mesh.triangles( t , k ) , v = mesh.triangles( t , ( k+1 )%3 );
					edges.insert( { std::min( u , v ) , std::max( u , v ) } );
				}
			}
			for( const auto &e : edges ) meanEdge += ( mesh.vertices.row( e.first ) - mesh.vertices.row( e.second ) ).norm();
			meanEdge /= edges.size();
		}

		double operator()( const tanfield::VectorArray &field ) const
		{
			double e = tanfield::FieldEnergy( mesh , field , options );
			// A hard vertex is fixed at its target: it adds nothing.
			for( size_t i=0 ; i<constrained.size() ; i++ ) if( weights[i]<Inf )
				e += weights[i] * area[ constrained[i] ] / ( meanEdge*meanEdge ) * ( field.row( constrained[i] ) - targets.row( i ) ).squaredNorm();
			return e;
		}
	};

	const std::vector< std::uint64_t > PatchConstraints = { 10 , 23 , 40 , 57 , 70 };
}

// As the weight grows the soft field tends to the hard one, the difference falling like 1/w (a tenth per decade, from
// w = 100 on),
// with every constraint soft and with hard and soft mixed; the hard vertices of a mixed set keep their vectors exactly.
TEST( SoftConstraints , ConvergeToTheHardFieldLikeOneOverTheWeight )
{
	const tanfield::Mesh mesh = ToMesh( CurvedPatch( 8 ) );
	const tanfield::VectorArray vectors = RandomVectors( PatchConstraints.size() , 1 );
	for( tanfield::Energy energy : { tanfield::Energy::Connection , tanfield::Energy::Hodge , tanfield::Energy::Killing } )
		for( bool mixed : { false , true } )
		{
			SCOPED_TRACE( std::string( tanfield::EnergyName( energy ) ) + ( mixed ? ", mixed" : ", all soft" ) );
			tanfield::Options options;
			options.energy = energy;
			const tanfield::VectorArray hard = tanfield::Solve( mesh , PatchConstraints , vectors , options );
			double previous = 0;
			for( double w : { 1e2 , 1e3 , 1e4 , 1e5 , 1e6 } )
			{
				std::vector< double > weights( PatchConstraints.size() , w );
				if( mixed ) weights[0] = weights[3] = Inf;
				const tanfield::VectorArray soft = tanfield::Solve( mesh , PatchConstraints , vectors , weights , options );
				const double d = MaxDifference( soft , hard );
				if( previous>0 ){ EXPECT_LE( d , 0.105 * previous ) << "w = " << w; }
				previous = d;
				if( mixed ){ for( int i : { 0 , 3 } ) EXPECT_TRUE( soft.row( PatchConstraints[i] )==hard.row( PatchConstraints[i] ) ); }
			}
			EXPECT_LT( previous , 1e-4 );
			EXPECT_GT( previous , 0. );
		}
}

// The soft field is the minimum of v^T D v + sum w ( A_c / l^2 ) | v_c - x_c |^2 over tangent fields: the derivative
// along any tangent perturbation vanishes (relative to the curvature along it), and the field is tangent everywhere.
TEST( SoftConstraints , MinimiseThePenalisedEnergy )
{
	const tanfield::Mesh mesh = ToMesh( CurvedPatch( 6 ) );
	const std::vector< std::uint64_t > constrained = { 8 , 20 , 33 , 40 };
	const tanfield::VectorArray vectors = RandomVectors( constrained.size() , 2 );
	const std::vector< double > weights = { 0.5 , Inf , 3. , 20. };
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh );
	for( tanfield::Energy energy : { tanfield::Energy::Connection , tanfield::Energy::Killing } )
	{
		tanfield::Options options;
		options.energy = energy;
		const tanfield::VectorArray field = tanfield::Solve( mesh , constrained , vectors , weights , options );
		for( Eigen::Index i=0 ; i<field.rows() ; i++ ) EXPECT_NEAR( field.row( i ).dot( normals.row( i ) ) , 0. , 1e-14 );

		const PenalisedEnergy J( mesh , options , constrained , weights , vectors );
		for( unsigned int seed=0 ; seed<3 ; seed++ )
		{
			// A tangent perturbation that leaves the hard vertex alone.
			tanfield::VectorArray delta = RandomVectors( field.rows() , 10+seed );
			for( Eigen::Index i=0 ; i<delta.rows() ; i++ ) delta.row( i ) -= delta.row( i ).dot( normals.row( i ) ) * normals.row( i );
			delta.row( constrained[1] ).setZero();
			const double plus = J( field + delta ) , minus = J( field - delta ) , at = J( field );
			const double slope = ( plus - minus ) / 2. , curvature = ( plus + minus - 2.*at ) / 2.;
			EXPECT_GT( curvature , 0. );
			EXPECT_LT( std::abs( slope ) , 1e-9 * curvature ) << tanfield::EnergyName( energy ) << ", seed " << seed;
		}
	}
}

// A weight means the same on any mesh size: the field of the same weights on the mesh scaled by 1e-4 and 1e4 is
// the field of the unscaled mesh.
TEST( SoftConstraints , WeightsMeanTheSameAtAnyScale )
{
	const MeshData data = CurvedPatch( 8 );
	const tanfield::VectorArray vectors = RandomVectors( PatchConstraints.size() , 3 );
	const std::vector< double > weights = { 1. , 5. , Inf , 0.2 , 40. };
	const tanfield::VectorArray reference = tanfield::Solve( ToMesh( data ) , PatchConstraints , vectors , weights );
	for( double scale : { 1e-4 , 1e4 } )
	{
		EXPECT_LT( MaxDifference( tanfield::Solve( ToMesh( data , scale ) , PatchConstraints , vectors , weights ) , reference ) , 1e-12 ) << scale;
	}
}

// Factor once for given weights, solve for any vectors: each solve has the bits of a one-shot solve, for any thread
// count; weights that are all infinite are the hard solve, bit for bit.
TEST( SoftConstraints , ResolveEqualsOneShotBitForBit )
{
	const tanfield::Mesh mesh = ToMesh( Icosphere( 3 ) );
	const std::vector< std::uint64_t > constrained = { 0 , 17 , 300 , 641 , 17 };
	const std::vector< double > weights = { Inf , 0.7 , 12. , 0. , 3. };
	tanfield::Options options;
	options.energy = tanfield::Energy::Hodge;
	tanfield::Solver solver( mesh , constrained , weights , options );
	EXPECT_EQ( solver.statistics().constrainedVertices , 1u );
	EXPECT_EQ( solver.statistics().softVertices , 3u );	// 17 counts once, with its later weight 3
	EXPECT_EQ( solver.statistics().freeVertices , static_cast< size_t >( mesh.vertices.rows() ) - 1 );
	for( unsigned int seed : { 4u , 5u } )
	{
		const tanfield::VectorArray vectors = RandomVectors( constrained.size() , seed );
		const tanfield::VectorArray resolved = solver.solve( vectors );
		EXPECT_TRUE( SameBits( resolved , tanfield::Solve( mesh , constrained , vectors , weights , options ) ) );
		tanfield::Options one = options;
		one.threads = 1;
		EXPECT_TRUE( SameBits( resolved , tanfield::Solve( mesh , constrained , vectors , weights , one ) ) );
		EXPECT_TRUE( SameBits( tanfield::Solve( mesh , constrained , vectors , std::vector< double >( constrained.size() , Inf ) , options ) , tanfield::Solve( mesh , constrained , vectors , options ) ) );
	}
}

// Weights that hold nothing, negative or NaN weights and a wrong count are refused before any work, by Solver and Solve.
TEST( SoftConstraints , RefusesWeightsThatHoldNothingOrAreInvalid )
{
	const tanfield::Mesh mesh = ToMesh( CurvedPatch( 4 ) );
	const std::vector< std::uint64_t > three = { 1 , 7 , 12 };
	const std::string nothing = "Every constrained vertex has weight 0, so nothing holds the field: give a constraint a positive weight (infinity: hard)";
	struct Case { const char *name; std::vector< std::uint64_t > constrained; std::vector< double > weights; std::string reason; };
	const Case cases[] =
	{
		{ "all zero" , three , { 0. , 0. , 0. } , nothing },
		{ "a hard constraint overridden by a later zero" , { 4 , 4 } , { Inf , 0. } , nothing },
		{ "negative" , three , { 1. , -1. , 1. } , "Constraint 1 has weight -1: weights must be >= 0 (infinity: hard)" },
		{ "minus infinity" , three , { -Inf , 1. , 1. } , "Constraint 0 has weight -inf: weights must be >= 0 (infinity: hard)" },
		{ "NaN" , three , { 1. , 1. , std::nan( "" ) } , "Constraint 2 has weight nan: weights must be >= 0 (infinity: hard)" },
		{ "too few" , three , { 1. , 1. } , "Got 2 weights for 3 constraints" },
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const tanfield::VectorArray vectors = RandomVectors( c.constrained.size() , 6 );
		try{ tanfield::Solver solver( mesh , c.constrained , c.weights ) ; ADD_FAILURE() << "accepted"; }
		catch( const tanfield::InvalidInputError &e ){ EXPECT_EQ( e.reason() , c.reason ); }
		EXPECT_THROW( tanfield::Solve( mesh , c.constrained , vectors , c.weights ) , tanfield::InvalidInputError );
	}
}

// Two separate flat grids, the first held by a hard constraint. The second, held only by a weight-0 constraint, is
// held by nothing: like a part without any constraint it gets the zero field and the one warning about such parts.
// Any positive weight holds it, and with one soft constraint the flat grid's field is that constant vector.
TEST( SoftConstraints , APartHeldOnlyByWeightZeroIsUnheld )
{
	MeshData data = FlatGrid( 3 );
	const uint32_t n = static_cast< uint32_t >( data.size() );
	const MeshData second = FlatGrid( 3 );
	for( const Vec3 &p : second.vertices ) data.vertices.push_back( p + Vec3( 2. , 0. , 0. ) ) , data.normals.push_back( Vec3( 0. , 0. , 1. ) );
	for( const Tolvane::TriangleIndex &t : second.triangles ) data.triangles.push_back( Tolvane::TriangleIndex( t[0]+n , t[1]+n , t[2]+n ) );
	const tanfield::Mesh mesh = ToMesh( data );
	const std::vector< std::uint64_t > constrained = { 5 , n+6 };
	tanfield::VectorArray vectors( 2 , 3 );
	vectors << 1. , 0. , 0. , 0.6 , -0.8 , 0.;

	std::vector< std::string > warnings;
	{
		tanfield::WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
		const tanfield::VectorArray unheld = tanfield::Solve( mesh , constrained , vectors , { Inf , 0. } );
		for( uint32_t i=n ; i<2*n ; i++ ) EXPECT_EQ( unheld.row( i ).norm() , 0. ) << i;
	}
	ASSERT_EQ( warnings.size() , 1u );
	EXPECT_NE( warnings[0].find( "1 connected component of the mesh (16 vertices) without any constraint: the field there is zero" ) , std::string::npos ) << warnings[0];

	const tanfield::VectorArray field = tanfield::Solve( mesh , constrained , vectors , { Inf , 1e-3 } );
	for( uint32_t i=n ; i<2*n ; i++ ) EXPECT_LT( ( field.row( i ) - vectors.row( 1 ) ).norm() , 1e-12 ) << i;
}

// Soft weights too small for the factorisation to honour, where no hard constraint and no energy holds the part: the
// flat grid's parallel fields are the Connection energy's kernel, so one soft constraint at any weight w > 0 has the
// parallel field of its vector as the exact minimiser. Below the bound the solve warns (or, when the factorisation
// fails, refuses) naming the weight needed; from it up, the field is that minimiser to 1e-6 and nothing is said.
// Where the energy holds the part (a sphere has no parallel field) or a hard constraint does, tiny weights are fine.
TEST( SoftConstraints , WeightsTooSmallToHonourAreWarnedAboutOrRefusedWithTheWeightNeeded )
{
	const tanfield::Mesh grid = ToMesh( FlatGrid( 4 ) );   // 5 x 5 vertices, 12 the middle one
	const Eigen::RowVector3d x( 1. , 0. , 0. );
	const std::string weak = "he soft constraints alone hold a part of 25 vertices, too weakly for the solve to honour them to 1e-06 (the energy does not hold that part by itself, so rounding decides its field): the weight needs to be at least about ";
	// Below the bound, whether the factorisation still succeeds (a warning) or fails (the error) is up to rounding,
	// which differs between builds; either way the report names the same weight.
	const struct { double weight ; bool honoured; } cases[] = { { 1. , true } , { 1e-6 , true } , { 1e-10 , false } , { 1e-15 , false } , { 1e-20 , false } };
	std::vector< std::string > needed;
	for( const auto &c : cases )
	{
		SCOPED_TRACE( c.weight );
		std::vector< std::string > warnings;
		std::string report;
		try
		{
			tanfield::WarningScope scope( [&]( const std::string &w ){ warnings.push_back( w ); } );
			const tanfield::VectorArray field = tanfield::Solve( grid , { 12 } , x , { c.weight } );
			if( c.honoured )
			{
				EXPECT_TRUE( warnings.empty() ) << warnings[0];
				EXPECT_LT( ( field.rowwise() - x ).rowwise().norm().maxCoeff() , 1e-6 );
				continue;
			}
			ASSERT_EQ( warnings.size() , 1u );
			report = warnings[0].substr( warnings[0].rfind( "\n" ) + 11 );
			EXPECT_EQ( report.substr( 0 , 1 ) , "T" );
		}
		catch( const tanfield::FactorizationError &e )
		{
			EXPECT_FALSE( c.honoured ) << e.what();
			report = e.reason();
			EXPECT_EQ( report.substr( 0 , 30 ) , "Failed to factorize system: th" );
		}
		const size_t at = report.find( weak );
		ASSERT_NE( at , std::string::npos ) << report;
		needed.push_back( report.substr( at + weak.size() ) );
	}
	ASSERT_EQ( needed.size() , 3u );
	// The weight named is the bound's (sum k / n against the energy's scale), the same whatever weight fell short.
	EXPECT_EQ( needed[1] , needed[0] );
	EXPECT_EQ( needed[2] , needed[0] );
	const double bound = std::stod( needed[0] );
	EXPECT_GT( bound , 1e-9 );
	EXPECT_LT( bound , 1e-5 );
	{
		// It works: the field is the minimiser to the accuracy aimed at, without a word.
		std::vector< std::string > none;
		tanfield::WarningScope scope( [&]( const std::string &report ){ none.push_back( report ); } );
		const tanfield::VectorArray honoured = tanfield::Solve( grid , { 12 } , x , { bound } );
		EXPECT_TRUE( none.empty() );
		EXPECT_LT( ( honoured.rowwise() - x ).rowwise().norm().maxCoeff() , 1e-6 );
	}

	// Held by the energy (a sphere) or by a hard constraint: a tiny weight is honoured, and nothing is said.
	const tanfield::Mesh sphere = ToMesh( Icosphere( 2 ) );
	const tanfield::VectorArray tangent = tanfield::ProjectConstraints( tanfield::UnitNormals( sphere ) , { 0 } , x );
	std::vector< std::string > warnings;
	tanfield::WarningScope scope( [&]( const std::string &report ){ warnings.push_back( report ); } );
	const tanfield::VectorArray small = tanfield::Solve( sphere , { 0 } , tangent , { 1e-12 } );
	const tanfield::VectorArray larger = tanfield::Solve( sphere , { 0 } , tangent , { 1e-6 } );
	// Linear in the weight while it is small against the energy: the tiny field is the larger one scaled, to 1e-6.
	EXPECT_LT( MaxDifference( small * 1e12 , larger * 1e6 ) , 1e-6 * ( larger * 1e6 ).rowwise().norm().maxCoeff() );
	tanfield::VectorArray two( 2 , 3 );
	two.row( 0 ) = x , two.row( 1 ) = Eigen::RowVector3d( 0. , 1. , 0. );
	tanfield::Solve( grid , { 12 , 0 } , two , { 1e-15 , Inf } );
	EXPECT_TRUE( warnings.empty() ) << warnings[0];
}
