#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "api_arrays.h"
#include "expect_error.h"
#include "field_design_fixtures.h"
#include "tanfield/tanfield.h"

using namespace TestSupport;

namespace
{
	const unsigned int Symmetries[] = { 2 , 3 , 4 , 6 };

	Vec3 Row( const tanfield::VectorArray &rows , Eigen::Index i ){ return Vec3( rows( i , 0 ) , rows( i , 1 ) , rows( i , 2 ) ); }

	/// The distance from d to the nearest of the N directions of r at a vertex of normal n (scaled alike).
	double SetDistance( const Vec3 &n , const Vec3 &r , const Vec3 &d , unsigned int N )
	{
		double closest = HUGE_VAL;
		for( unsigned int j=0 ; j<N ; j++ )
		{
			const double a = 2. * M_PI * j / N;
			closest = std::min( closest , Tolvane::norm( r * std::cos( a ) + Tolvane::cross( n , r ) * std::sin( a ) - d ) );
		}
		return closest;
	}

	tanfield::Options WithSymmetry( unsigned int N , unsigned int threads=0 )
	{
		tanfield::Options options;
		options.symmetry = N;
		options.threads = threads;
		return options;
	}

	struct Constrained { std::vector< uint64_t > indices ; tanfield::VectorArray vectors; };

	/// Tangent vectors of seeded random directions and lengths at a few vertices.
	Constrained SomeConstraints( const MeshData &mesh , unsigned int seed )
	{
		std::mt19937 generator( seed );
		std::uniform_real_distribution< double > unit( -1. , 1. );
		Constrained c;
		for( size_t v=3 ; v<mesh.size() ; v+=mesh.size()/5 ) c.indices.push_back( v );
		c.vectors.resize( static_cast< Eigen::Index >( c.indices.size() ) , 3 );
		for( size_t i=0 ; i<c.indices.size() ; i++ )
		{
			const Vec3 n = mesh.normals[ c.indices[i] ] , v( unit( generator ) , unit( generator ) , unit( generator ) );
			const Vec3 t = ( v - n * Tolvane::dot( n , v ) ) * ( 1.5 + unit( generator ) );
			for( int k=0 ; k<3 ; k++ ) c.vectors( static_cast< Eigen::Index >( i ) , k ) = t[k];
		}
		return c;
	}

	/// An ellipsoid of axes 1, 0.5, 0.375 (the icosphere scaled, with its exact normals): far enough from a round sphere
	/// that the smallest eigenvalue of an N-field's energy stands apart from the next (on a sphere it is repeated).
	MeshData Ellipsoid( unsigned int level )
	{
		MeshData mesh = Icosphere( level );
		const double axes[3] = { 1. , 0.5 , 0.375 };
		for( size_t v=0 ; v<mesh.size() ; v++ )
		{
			const Vec3 p = mesh.vertices[v];
			mesh.vertices[v] = Vec3( p[0] * axes[0] , p[1] * axes[1] , p[2] * axes[2] );
			mesh.normals[v] = Tolvane::normalised( Vec3( p[0] / axes[0] , p[1] / axes[1] , p[2] / axes[2] ) );
		}
		return mesh;
	}

	double Sum( const Eigen::VectorXd &values ){ double s = 0 ; for( Eigen::Index i=0 ; i<values.size() ; i++ ) s += values[i] ; return s; }
}

// Each hard constraint names a direction: the result there is one of its N directions, of magnitude 1, whatever the
// constraint's length and whichever of the N it gives.
TEST( DirectionField , HardConstraintsAreKeptAsOneOfTheNDirections )
{
	const MeshData meshes[] = { CurvedPatch( 8 ) , Icosphere( 2 ) };
	for( const MeshData &data : meshes ) for( unsigned int N : Symmetries )
	{
		const tanfield::Mesh mesh = ToPublicMesh( data );
		const Constrained c = SomeConstraints( data , N );
		tanfield::Solver solver( mesh , c.indices , WithSymmetry( N ) );
		const tanfield::VectorArray field = solver.solve( c.vectors );
		// Turning every constraint to another of its N directions gives the same field.
		tanfield::VectorArray turned = c.vectors;
		for( size_t i=0 ; i<c.indices.size() ; i++ )
		{
			const Vec3 n = Row( solver.normals() , c.indices[i] ) , v = Row( c.vectors , i ) , w = v * std::cos( 2*M_PI*( i+1 )/N ) + Tolvane::cross( n , v ) * std::sin( 2*M_PI*( i+1 )/N );
			for( int k=0 ; k<3 ; k++ ) turned( i , k ) = w[k];
		}
		const tanfield::VectorArray again = solver.solve( turned );
		for( size_t i=0 ; i<c.indices.size() ; i++ )
		{
			const Eigen::Index v = static_cast< Eigen::Index >( c.indices[i] );
			const Vec3 n = Row( solver.normals() , v ) , given = Tolvane::normalised( Row( c.vectors , i ) );
			EXPECT_NEAR( Tolvane::norm( Row( field , v ) ) , 1. , 1e-14 ) << "N = " << N;
			EXPECT_LT( SetDistance( n , given , Row( field , v ) , N ) , 1e-13 ) << "N = " << N << " vertex " << v;
		}
		double largest = 0;
		for( Eigen::Index v=0 ; v<field.rows() ; v++ ) largest = std::max( largest , SetDistance( Row( solver.normals() , v ) , Row( field , v ) , Row( again , v ) , N ) );
		EXPECT_LT( largest , 1e-10 ) << "N = " << N;
	}
}

// Soft constraints tend to the hard ones as the weight grows, the difference falling like 1 / w.
TEST( DirectionField , SoftConstraintsConvergeToHardOnes )
{
	const MeshData data = CurvedPatch( 8 );
	const tanfield::Mesh mesh = ToPublicMesh( data );
	for( unsigned int N : Symmetries )
	{
		const Constrained c = SomeConstraints( data , 20+N );
		tanfield::Solver hard( mesh , c.indices , WithSymmetry( N ) );
		const tanfield::VectorArray target = hard.solve( c.vectors );
		double previous = HUGE_VAL;
		for( double w : { 1e2 , 1e4 , 1e6 } )
		{
			const tanfield::VectorArray soft = tanfield::Solve( mesh , c.indices , c.vectors , std::vector< double >( c.indices.size() , w ) , WithSymmetry( N ) );
			double gap = 0;
			for( Eigen::Index v=0 ; v<soft.rows() ; v++ ) gap = std::max( gap , SetDistance( Row( hard.normals() , v ) , Row( target , v ) , Row( soft , v ) , N ) );
			EXPECT_GT( gap , 0. ) << "N = " << N << " w = " << w;
			EXPECT_LT( gap , 30. / w ) << "N = " << N << " w = " << w;
			if( previous<HUGE_VAL ){ EXPECT_LT( gap , previous * 0.03 ) << "N = " << N << " w = " << w; }
			previous = gap;
		}
	}
}

// On a flat square the smoothest cross field has zero energy and is one cross everywhere; aligned to the boundary
// (its tangents as constraints) it is the axis cross everywhere, which no vector field can be.
TEST( DirectionField , SmoothestAndBoundaryAlignedCrossFieldsOnAFlatSquareAreConstant )
{
	const MeshData data = FlatGrid( 8 , 2. , 0.3 );
	const tanfield::Mesh mesh = ToPublicMesh( data );
	const tanfield::SmoothestResult smoothest = tanfield::SmoothestField( mesh , WithSymmetry( 4 ) );
	EXPECT_TRUE( smoothest.converged );
	EXPECT_LT( std::fabs( smoothest.eigenvalue ) , 1e-10 );
	const Vec3 z( 0 , 0 , 1 ) , first = Row( smoothest.field , 0 );
	EXPECT_NEAR( Tolvane::norm( first ) , 1. , 1e-8 );
	for( Eigen::Index v=0 ; v<smoothest.field.rows() ; v++ ) EXPECT_LT( SetDistance( z , first , Row( smoothest.field , v ) , 4 ) , 1e-8 ) << v;
	EXPECT_NEAR( tanfield::FieldEnergy( mesh , smoothest.field , WithSymmetry( 4 ) ) , 0. , 1e-10 );

	for( unsigned int N : { 1u , 4u } )
	{
		const tanfield::Constraints boundary = tanfield::BoundaryTangents( mesh , N );
		const tanfield::VectorArray aligned = tanfield::Solve( mesh , boundary.indices , boundary.vectors , WithSymmetry( N ) );
		double largest = 0;
		for( Eigen::Index v=0 ; v<aligned.rows() ; v++ ) largest = std::max( largest , SetDistance( z , Vec3( 1 , 0 , 0 ) , Tolvane::normalised( Row( aligned , v ) ) , N ) );
		if( N==4 ) EXPECT_LT( largest , 1e-10 );
		else EXPECT_GT( largest , 0.5 );
	}
}

// The smoothest N-field's eigenvalue is the energy of its field per unit area, as for vector fields.
TEST( DirectionField , SmoothestEigenvalueIsTheFieldEnergyPerArea )
{
	const MeshData data = Ellipsoid( 2 );
	const tanfield::Mesh mesh = ToPublicMesh( data );
	double area = 0;
	for( size_t t=0 ; t<data.triangles.size() ; t++ ) area += data.view().areaElement( t ) / 2.;
	for( unsigned int N : Symmetries )
	{
		const tanfield::SmoothestResult r = tanfield::SmoothestField( mesh , WithSymmetry( N ) );
		EXPECT_TRUE( r.converged ) << N;
		EXPECT_GT( r.eigenvalue , 0. ) << N;
		EXPECT_NEAR( tanfield::FieldEnergy( mesh , r.field , WithSymmetry( N ) ) / area , r.eigenvalue , 1e-9 * r.eigenvalue ) << N;
	}
}

// Poincare-Hopf: the indices of smoothest and constrained N-fields are multiples of 1 / N summing to the Euler
// characteristic (2 on the sphere, 0 on the torus); on the sphere-like surfaces the sum is spread over several
// fractional singularities (at least 2N - 1 singular triangles), not one whole index.
TEST( DirectionField , SingularitiesOfNFieldsSumToTheEulerCharacteristic )
{
	// The round sphere's smoothest N-fields share their eigenvalue (any turn of one is another), so it has the
	// constrained field only.
	struct Case { const char *name ; MeshData mesh ; double euler ; bool smoothest; };
	const Case cases[] = { { "ellipsoid" , Ellipsoid( 3 ) , 2. , true } , { "icosphere" , Icosphere( 3 ) , 2. , false } , { "torus" , Torus( 40 , 16 ) , 0. , true } };
	for( const Case &c : cases ) for( unsigned int N : { 2u , 4u , 6u } )
	{
		const tanfield::Mesh mesh = ToPublicMesh( c.mesh );
		const Constrained constraints = SomeConstraints( c.mesh , N );
		std::vector< tanfield::VectorArray > fields = { tanfield::Solve( mesh , constraints.indices , constraints.vectors , WithSymmetry( N ) ) };
		if( c.smoothest ) fields.push_back( tanfield::SmoothestField( mesh , WithSymmetry( N ) ).field );
		for( const tanfield::VectorArray &field : fields )
		{
			const Eigen::VectorXd index = tanfield::Singularities( mesh , field , N );
			size_t singular = 0;
			for( Eigen::Index t=0 ; t<index.size() ; t++ )
			{
				ASSERT_TRUE( std::isfinite( index[t] ) ) << c.name << " N = " << N;
				EXPECT_EQ( index[t] * N , std::round( index[t] * N ) ) << c.name << " N = " << N;
				if( index[t]!=0 ) singular++;
			}
			EXPECT_NEAR( Sum( index ) , c.euler , 1e-12 ) << c.name << " N = " << N;
			if( c.euler==2 ){ EXPECT_GE( singular , 2u*N - 1 ) << c.name << " N = " << N; }
		}
	}
}

// A singularity exactly on a vertex: the field is zero there, its triangles' indices are NaN, and the vertex's own
// index (the winding around its ring) gives it, in fractions of a turn; its neighbours, whose rings hold the zero,
// and the boundary's vertices are NaN, the other inner vertices wind by 0.
TEST( DirectionField , VertexIndicesMarkSingularitiesOnVertices )
{
	const MeshData data = Annulus( 0. , 1. , 4 , 12 );
	const tanfield::Mesh mesh = ToPublicMesh( data );
	struct Case { unsigned int N ; int turns; };
	const Case cases[] = { { 1 , 1 } , { 1 , -1 } , { 2 , 1 } , { 4 , 1 } , { 4 , -1 } , { 6 , 1 } , { 3 , -1 } , { 4 , 2 } };
	for( const Case &c : cases )
	{
		// Directions at angle turns * theta / N about the centre: winding turns / N; zero at the centre.
		tanfield::VectorArray field( data.size() , 3 );
		for( size_t v=0 ; v<data.size() ; v++ )
		{
			const double x = data.vertices[v][0] , y = data.vertices[v][1] , r = std::sqrt( x*x + y*y ) , a = c.turns * std::atan2( y , x ) / c.N;
			field( v , 0 ) = r * std::cos( a ) , field( v , 1 ) = r * std::sin( a ) , field( v , 2 ) = 0;
		}
		const Eigen::VectorXd vertex = tanfield::VertexSingularities( mesh , field , c.N ) , triangle = tanfield::Singularities( mesh , field , c.N );
		EXPECT_EQ( vertex[0] , double( c.turns ) / c.N ) << "N = " << c.N << " turns " << c.turns;
		for( size_t t=0 ; t<12 ; t++ ) EXPECT_TRUE( std::isnan( triangle[t] ) );
		for( size_t v=1 ; v<data.size() ; v++ )
		{
			if( v<=12 || v>=data.size()-12 ) EXPECT_TRUE( std::isnan( vertex[v] ) ) << v;
			else EXPECT_EQ( vertex[v] , 0. ) << "N = " << c.N << " vertex " << v;
		}
	}
}

// At the apex of a cone the ring's normals spread over more than half a turn once the cone is steep (slope 2 and 5),
// where the transport's holonomy, read off a carried vector, is known only up to whole turns: taken nearest the solid
// angle the normals enclose, a source, a vortex and a 4-field of the source still wind once, a saddle -1 (without it
// the steep cones gave 0 and -2).
TEST( DirectionField , VertexIndicesAtTheApexOfSteepCones )
{
	const MeshData disk = Annulus( 0. , 1. , 4 , 12 );
	for( double slope : { 0.3 , 2. , 5. } )
	{
		tanfield::Mesh cone = ToPublicMesh( disk );
		for( Eigen::Index v=0 ; v<cone.vertices.rows() ; v++ ) cone.vertices( v , 2 ) = slope * cone.vertices.row( v ).head< 2 >().norm();
		cone.normals = tanfield::VertexNormals( cone.vertices , cone.triangles );
		const tanfield::VectorArray normals = tanfield::UnitNormals( cone );
		tanfield::VectorArray source( cone.vertices.rows() , 3 ) , vortex( cone.vertices.rows() , 3 ) , saddle( cone.vertices.rows() , 3 );
		for( Eigen::Index v=0 ; v<cone.vertices.rows() ; v++ )
		{
			const Eigen::RowVector3d n = normals.row( v ) , radial( cone.vertices( v , 0 ) , cone.vertices( v , 1 ) , 0. );
			source.row( v ) = radial - radial.dot( n ) * n;
			vortex.row( v ) = n.cross( source.row( v ) );
			saddle.row( v ) = Eigen::RowVector3d( cone.vertices( v , 0 ) , -cone.vertices( v , 1 ) , 0. );
		}
		struct Case { const char *name; const tanfield::VectorArray *field; unsigned int N; double index; };
		const Case cases[] = { { "source" , &source , 1 , 1. } , { "vortex" , &vortex , 1 , 1. } , { "saddle" , &saddle , 1 , -1. } , { "4-field of the source" , &source , 4 , 1. } };
		for( const Case &c : cases ) EXPECT_EQ( tanfield::VertexSingularities( cone , *c.field , c.N )[0] , c.index ) << c.name << " slope " << slope;
	}
}

// The N-field solve and smoothest field give the same bits for any thread count.
TEST( DirectionField , SameBitsForAnyThreadCount )
{
	const MeshData data = Ellipsoid( 3 );
	const tanfield::Mesh mesh = ToPublicMesh( data );
	const Constrained c = SomeConstraints( data , 9 );
	for( unsigned int N : { 2u , 4u } )
	{
		const tanfield::VectorArray one = tanfield::Solve( mesh , c.indices , c.vectors , WithSymmetry( N , 1 ) );
		const tanfield::VectorArray smoothestOne = tanfield::SmoothestField( mesh , WithSymmetry( N , 1 ) ).field;
		for( unsigned int threads : { 2u , 4u } )
		{
			EXPECT_TRUE( SameBits( tanfield::Solve( mesh , c.indices , c.vectors , WithSymmetry( N , threads ) ) , one ) ) << N << " " << threads;
			EXPECT_TRUE( SameBits( tanfield::SmoothestField( mesh , WithSymmetry( N , threads ) ).field , smoothestOne ) ) << N << " " << threads;
		}
	}
}

TEST( DirectionField , BadSymmetriesAndDirectionlessConstraintsAreRefused )
{
	const MeshData data = FlatGrid( 3 );
	const tanfield::Mesh mesh = ToPublicMesh( data );
	tanfield::VectorArray x( 1 , 3 );
	x << 1 , 0 , 0;
	tanfield::Options hodge = WithSymmetry( 4 );
	hodge.energy = tanfield::Energy::Hodge;
	EXPECT_ERROR( tanfield::Solver( mesh , { 0 } , WithSymmetry( 5 ) ) , "tanfield::Solver\n.*Unsupported symmetry: 5 \\(expected 1, 2, 3, 4 or 6" );
	EXPECT_ERROR( tanfield::Solver( mesh , { 0 } , hodge ) , "The Hodge energy is not defined for symmetry 4" );
	EXPECT_ERROR( tanfield::SmoothestField( mesh , hodge ) , "tanfield::SmoothestField\n.*The Hodge energy is not defined" );
	EXPECT_ERROR( tanfield::Singularities( mesh , tanfield::VectorArray::Zero( 16 , 3 ) , 7 ) , "Unsupported symmetry: 7" );
	tanfield::Solver solver( mesh , { 0 , 5 } , WithSymmetry( 4 ) );
	tanfield::VectorArray normal( 2 , 3 );
	normal << 1 , 0 , 0 , 0 , 0 , 2;
	EXPECT_ERROR( solver.solve( normal ) , "Constraint vector 1 has no direction in the tangent plane of vertex 5" );
	// A vertex listed twice takes its later direction, once.
	tanfield::VectorArray twice( 3 , 3 );
	twice << 0 , 1 , 0 , 1 , 0 , 0 , 1 , 1 , 0;
	const tanfield::VectorArray repeated = tanfield::Solve( mesh , { 3 , 3 , 12 } , twice , WithSymmetry( 3 ) );
	EXPECT_LT( SetDistance( Vec3( 0 , 0 , 1 ) , Vec3( 1 , 0 , 0 ) , Row( repeated , 3 ) , 3 ) , 1e-13 );
	EXPECT_LT( SetDistance( Vec3( 0 , 0 , 1 ) , Tolvane::normalised( Vec3( 1 , 1 , 0 ) ) , Row( repeated , 12 ) , 3 ) , 1e-13 );
	// Along a tilted normal the projection leaves rounding, not a direction.
	const MeshData curved = CurvedPatch( 4 );
	tanfield::Solver tilted( ToPublicMesh( curved ) , { 7 } , WithSymmetry( 4 ) );
	tanfield::VectorArray along( 1 , 3 );
	for( int k=0 ; k<3 ; k++ ) along( 0 , k ) = 3. * tilted.normals()( 7 , k );
	EXPECT_ERROR( tilted.solve( along ) , "Constraint vector 0 has no direction in the tangent plane of vertex 7" );
}

// Directions: the N unit directions of each row, zero rows where the field is zero.
TEST( DirectionField , DirectionsAreTheUnitRepresentativeAndItsTurns )
{
	tanfield::VectorArray normals( 3 , 3 ) , field( 3 , 3 );
	normals << 0 , 0 , 1 , 0 , 0 , 1 , 1 , 0 , 0;
	field << 3 , 0 , 5 , 0 , 0 , 1e-20 , 0 , 0 , -2;
	const tanfield::DirectionArray d = tanfield::Directions( normals , field , 4 );
	ASSERT_EQ( d.cols() , 12 );
	const double expected[12] = { 1 , 0 , 0 , 0 , 1 , 0 , -1 , 0 , 0 , 0 , -1 , 0 };
	for( int k=0 ; k<12 ; k++ ) EXPECT_NEAR( d( 0 , k ) , expected[k] , 1e-15 ) << k;
	for( int k=0 ; k<12 ; k++ ) EXPECT_EQ( d( 1 , k ) , 0. ) << k;
	EXPECT_NEAR( d( 2 , 2 ) , -1 , 1e-15 );
	EXPECT_NEAR( d( 2 , 4 ) , 1 , 1e-15 );
	EXPECT_EQ( tanfield::Magnitudes( field )[0] , std::sqrt( 34. ) );
}
