#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>

#include "api_arrays.h"
#include "expect_error.h"
#include "field_design_fixtures.h"
#include "mesh_fixtures.h"
#include "geometry/MeshEdges.h"
#include "tanfield/Curvature.h"
#include "util/ThreadPool.h"

// Principal curvatures and directions of the Phong surface against analytic surfaces, and the soft constraints
// that align a field with them.

using namespace TestSupport;

namespace
{
	/// The saddle z = ( x^2 - y^2 ) / 2 over [ -a , a ]^2 on an n x n grid (n even: the centre is a vertex), exact normals.
	MeshData Saddle( unsigned int n , double a )
	{
		MeshData mesh = FlatGrid( n );
		for( size_t v=0 ; v<mesh.size() ; v++ )
		{
			const double x = a * ( 2. * mesh.vertices[v][0] - 1. ) , y = a * ( 2. * mesh.vertices[v][1] - 1. );
			mesh.vertices[v] = Vec3( x , y , 0.5 * ( x*x - y*y ) );
			mesh.normals[v] = Tolvane::normalised( Vec3( -x , y , 1. ) );
		}
		return mesh;
	}

	/// The icosphere stretched to the ellipsoid x^2/a^2 + y^2/b^2 + z^2/c^2 = 1, exact outward normals.
	MeshData Ellipsoid( unsigned int level , double a , double b , double c )
	{
		MeshData mesh = Icosphere( level );
		for( size_t v=0 ; v<mesh.size() ; v++ )
		{
			const Vec3 p = mesh.vertices[v];
			mesh.vertices[v] = Vec3( a * p[0] , b * p[1] , c * p[2] );
			mesh.normals[v] = Tolvane::normalised( Vec3( p[0] / a , p[1] / b , p[2] / c ) );
		}
		return mesh;
	}

	/// Analytic principal curvatures of the ellipsoid at a point on it: the shape operator P A P / |A x| with A =
	/// diag( 1/a^2 , 1/b^2 , 1/c^2 ) and P the projection onto the tangent plane, restricted to that plane.
	struct Analytic { double k1 , k2; Eigen::Vector3d d1 , d2; };
	Analytic EllipsoidCurvature( const Eigen::Vector3d &x , double a , double b , double c )
	{
		const Eigen::Matrix3d A = Eigen::Vector3d( 1./(a*a) , 1./(b*b) , 1./(c*c) ).asDiagonal();
		const Eigen::Vector3d g = A * x , n = g.normalized();
		const Eigen::Matrix3d P = Eigen::Matrix3d::Identity() - n * n.transpose();
		const Eigen::SelfAdjointEigenSolver< Eigen::Matrix3d > eigen( P * A * P / g.norm() );
		// Ascending: the normal's zero first, then k2, k1.
		return Analytic{ eigen.eigenvalues()[2] , eigen.eigenvalues()[1] , eigen.eigenvectors().col( 2 ) , eigen.eigenvectors().col( 1 ) };
	}

	MeshData Scaled( MeshData mesh , double scale ){ for( Vec3 &p : mesh.vertices ) p *= scale ; return mesh; }

	/// |sin| of the angle between two lines.
	double LineError( const Eigen::Vector3d &u , const Eigen::Vector3d &v ){ return u.normalized().cross( v.normalized() ).norm(); }

	/// Largest errors of the curvatures ( times the surface's size ) and of the directions over the vertices asked.
	struct Errors { double curvature = 0 , direction = 0; };

	typedef std::function< MeshData ( unsigned int ) > Refined;
	typedef std::function< void ( const MeshData & , const tanfield::Curvatures & , Errors & ) > Measure;
}

// On a cylinder, a sphere, a saddle and an ellipsoid, the curvatures and directions approach the analytic ones, and
// the error falls with each refinement.
TEST( PrincipalCurvatures , ApproachAnalyticSurfacesUnderRefinement )
{
	// fall: the largest ratio of one level's error to the previous one's; a direction fall of 0: at rounding on every level.
	struct Case { const char *name; Refined mesh; std::vector< unsigned int > levels; Measure measure; double curvatureFall , directionFall; };
	const double r = 2.5;
	// A sphere is umbilic everywhere: its directions are not asked for.
	const Measure sphere = [r]( const MeshData &m , const tanfield::Curvatures &c , Errors &e )
	{
		for( size_t v=0 ; v<m.size() ; v++ ) e.curvature = std::max( { e.curvature , std::abs( c.k1[v]*r - 1. ) , std::abs( c.k2[v]*r - 1. ) } );
	};
	const Case cases[] =
	{
		{ "cylinder of radius 2.5" , [r]( unsigned int n ){ return Cylinder( 4*n , n , r ); } , { 4 , 8 , 16 , 32 } ,
			[r]( const MeshData &m , const tanfield::Curvatures &c , Errors &e )
			{
				for( size_t v=0 ; v<m.size() ; v++ )
				{
					const Eigen::Vector3d p( m.vertices[v][0] , m.vertices[v][1] , 0. );
					e.curvature = std::max( { e.curvature , std::abs( c.k1[v]*r - 1. ) , std::abs( c.k2[v]*r ) } );
					e.direction = std::max( { e.direction , LineError( c.d1.row( v ).transpose() , Eigen::Vector3d( -p[1] , p[0] , 0. ) ) , LineError( c.d2.row( v ).transpose() , Eigen::Vector3d::UnitZ() ) } );
				}
			} , 0.3 , 0. },
		{ "sphere of radius 2.5" , [r]( unsigned int level ){ return Scaled( Icosphere( level ) , r ); } , { 1 , 2 , 3 , 4 } , sphere , 0.3 , 0. },
		{ "saddle at its centre" , []( unsigned int n ){ return Saddle( n , 0.4 ); } , { 4 , 8 , 16 , 32 } ,
			[]( const MeshData &m , const tanfield::Curvatures &c , Errors &e )
			{
				const size_t centre = m.size() / 2;
				EXPECT_EQ( m.vertices[centre][0] , 0. );
				e.curvature = std::max( std::abs( c.k1[centre] - 1. ) , std::abs( c.k2[centre] + 1. ) );
				e.direction = std::max( LineError( c.d1.row( centre ).transpose() , Eigen::Vector3d::UnitY() ) , LineError( c.d2.row( centre ).transpose() , Eigen::Vector3d::UnitX() ) );
			} , 0.3 , 0. },
		{ "ellipsoid 1.5 x 1 x 0.6" , []( unsigned int level ){ return Ellipsoid( level , 1.5 , 1. , 0.6 ); } , { 2 , 3 , 4 , 5 } ,
			[]( const MeshData &m , const tanfield::Curvatures &c , Errors &e )
			{
				for( size_t v=0 ; v<m.size() ; v++ )
				{
					const Eigen::Vector3d x( m.vertices[v][0] , m.vertices[v][1] , m.vertices[v][2] );
					const Analytic exact = EllipsoidCurvature( x , 1.5 , 1. , 0.6 );
					e.curvature = std::max( { e.curvature , std::abs( c.k1[v] - exact.k1 ) , std::abs( c.k2[v] - exact.k2 ) } );
					// Near the four umbilics the directions are not defined: asked only where k1 - k2 is a fifth of k1.
					if( exact.k1 - exact.k2 < 0.2 * exact.k1 ) continue;
					e.direction = std::max( { e.direction , LineError( c.d1.row( v ).transpose() , exact.d1 ) , LineError( c.d2.row( v ).transpose() , exact.d2 ) } );
				}
			} , 0.4 , 0.6 },
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		std::vector< Errors > errors;
		for( unsigned int level : c.levels )
		{
			const MeshData mesh = c.mesh( level );
			const tanfield::Curvatures curvatures = tanfield::PrincipalCurvatures( ToPublicMesh( mesh ) );
			Errors e;
			c.measure( mesh , curvatures , e );
			errors.push_back( e );
		}
		for( size_t i=1 ; i<errors.size() ; i++ )
		{
			EXPECT_LT( errors[i].curvature , c.curvatureFall * errors[i-1].curvature ) << "level " << c.levels[i];
			if( c.directionFall>0 ){ EXPECT_LT( errors[i].direction , c.directionFall * errors[i-1].direction ) << "level " << c.levels[i]; }
		}
		for( const Errors &e : errors ) if( c.directionFall==0 ){ EXPECT_LT( e.direction , 1e-13 ); }
		EXPECT_LT( errors.back().curvature , 0.015 );
	}
}

// Without the surface's normals the curvatures are those of the area-weighted normals, whose error on an irregular
// mesh falls only like the edge length: their derivative keeps an error of a few percent where the valence changes.
// On an icosphere the largest error stays below 7% while the mean falls.
TEST( PrincipalCurvatures , WithAreaWeightedNormalsStayWithinAFewPercent )
{
	double previousMean = 1.;
	for( unsigned int level : { 3u , 4u , 5u } )
	{
		SCOPED_TRACE( "level " + std::to_string( level ) );
		tanfield::Mesh mesh = ToPublicMesh( Icosphere( level ) );
		mesh.normals.resize( 0 , 3 );
		const tanfield::Curvatures c = tanfield::PrincipalCurvatures( mesh );
		const double largest = std::max( ( c.k1.array() - 1. ).abs().maxCoeff() , ( c.k2.array() - 1. ).abs().maxCoeff() );
		const double mean = ( ( c.k1.array() - 1. ).abs() + ( c.k2.array() - 1. ).abs() ).mean() / 2.;
		EXPECT_LT( largest , 0.07 );
		EXPECT_LT( mean , 0.7 * previousMean );
		previousMean = mean;
	}
}

// Curvatures scale as the inverse of the mesh's size and the directions stay, at 1e-8 and 1e8; at every vertex
// k1 >= k2 and ( d1 , d2 , n ) is an orthonormal right-handed frame of the vertex's plane.
TEST( PrincipalCurvatures , ScaleInverselyAndGiveOrthonormalTangentFrames )
{
	const MeshData shapes[] = { Cylinder( 24 , 6 , 0.7 ) , Ellipsoid( 3 , 1.5 , 1. , 0.6 ) , Saddle( 8 , 0.4 ) };
	for( const MeshData &shape : shapes )
	{
		const tanfield::Mesh mesh = ToPublicMesh( shape );
		const tanfield::Curvatures c = tanfield::PrincipalCurvatures( mesh );
		for( size_t v=0 ; v<shape.size() ; v++ )
		{
			const Eigen::Vector3d n( shape.normals[v][0] , shape.normals[v][1] , shape.normals[v][2] ) , d1 = c.d1.row( v ) , d2 = c.d2.row( v );
			EXPECT_GE( c.k1[v] , c.k2[v] );
			EXPECT_NEAR( d1.norm() , 1. , 1e-15 );
			EXPECT_NEAR( d2.norm() , 1. , 1e-15 );
			EXPECT_NEAR( d1.dot( n ) , 0. , 1e-15 );
			EXPECT_NEAR( d1.dot( d2 ) , 0. , 1e-15 );
			EXPECT_LT( ( d1.cross( d2 ) - n ).norm() , 1e-15 );
		}
		for( double scale : { 1e-8 , 1e8 } )
		{
			SCOPED_TRACE( "scale " + std::to_string( scale ) );
			const tanfield::Curvatures s = tanfield::PrincipalCurvatures( ToPublicMesh( Scaled( shape , scale ) ) );
			const double largest = c.k1.cwiseAbs().maxCoeff();
			EXPECT_LT( ( s.k1 * scale - c.k1 ).cwiseAbs().maxCoeff() , 1e-13 * largest );
			EXPECT_LT( ( s.k2 * scale - c.k2 ).cwiseAbs().maxCoeff() , 1e-13 * largest );
			// Where k1 and k2 are apart the directions are those of the unscaled mesh (up to the sign of a line).
			for( size_t v=0 ; v<shape.size() ; v++ ) if( c.k1[v] - c.k2[v] > 1e-3 * largest )
			{
				EXPECT_LT( LineError( s.d1.row( v ).transpose() , c.d1.row( v ).transpose() ) , 1e-10 ) << v;
			}
		}
	}
}

// The result has the same bits for one thread as for several; a vertex in no triangle and one whose only triangle has
// zero area get NaN; bad input is refused.
TEST( PrincipalCurvatures , SameBitsForAnyThreadsNaNWithoutAreaAndRefusesBadInput )
{
	tanfield::Mesh mesh = ToPublicMesh( Ellipsoid( 3 , 1.5 , 1. , 0.6 ) );
	const unsigned int saved = Tolvane::ThreadPool::NumThreads;
	Tolvane::ThreadPool::NumThreads = 1;
	const tanfield::Curvatures one = tanfield::PrincipalCurvatures( mesh );
	Tolvane::ThreadPool::NumThreads = 5;
	const tanfield::Curvatures several = tanfield::PrincipalCurvatures( mesh );
	Tolvane::ThreadPool::NumThreads = saved;
	EXPECT_TRUE( SameBits( one.d1 , several.d1 ) && SameBits( one.d2 , several.d2 ) );
	EXPECT_TRUE( one.k1==several.k1 && one.k2==several.k2 );

	// Vertex V: in no triangle; V+1 and V+2 with vertex 0: a triangle of zero area.
	const Eigen::Index V = mesh.vertices.rows() , T = mesh.triangles.rows();
	mesh.vertices.conservativeResize( V+3 , 3 ) , mesh.normals.conservativeResize( V+3 , 3 );
	mesh.vertices.row( V ) << 5 , 5 , 5;
	mesh.vertices.row( V+1 ) = mesh.vertices.row( V+2 ) = mesh.vertices.row( 0 );
	for( Eigen::Index i=V ; i<V+3 ; i++ ) mesh.normals.row( i ) << 0 , 0 , 1;
	mesh.triangles.conservativeResize( T+1 , 3 );
	mesh.triangles.row( T ) << 0 , uint32_t( V+1 ) , uint32_t( V+2 );
	const tanfield::Curvatures padded = tanfield::PrincipalCurvatures( mesh );
	for( Eigen::Index i=V ; i<V+3 ; i++ ) EXPECT_TRUE( std::isnan( padded.k1[i] ) && std::isnan( padded.k2[i] ) && std::isnan( padded.d1( i , 0 ) ) ) << i;
	EXPECT_EQ( padded.k1.head( V ) , one.k1 );

	tanfield::Mesh bad = mesh;
	bad.triangles( 3 , 1 ) = uint32_t( V+7 );
	EXPECT_ERROR( tanfield::PrincipalCurvatures( bad ) , "Face 3 has vertex index " );
	bad = mesh;
	bad.vertices( 2 , 1 ) = std::nan( "" );
	EXPECT_ERROR( tanfield::PrincipalCurvatures( bad ) , "Vertex 2 of face [0-9]+ has a non-finite position" );
}

namespace
{
	tanfield::WeightedConstraints Alignment( const MeshData &shape , double scale=1. ){ return tanfield::CurvatureAlignment( ToPublicMesh( Scaled( shape , scale ) ) ); }
	double MeanEdge( const MeshData &shape )
	{
		double sum = 0;
		size_t count = 0;
		for( const Tolvane::MeshEdge &e : Tolvane::MeshEdges( Tolvane::TriangleRows( shape.triangles ) , shape.size() ) ) sum += Tolvane::norm( shape.vertices[ e.to ] - shape.vertices[ e.from ] ) , count++;
		return sum / count;
	}
}

// The alignment's weight is l ( k1 - k2 ): l / r on a cylinder, exactly zero on a plane, near zero on a sphere
// (only the discretisation's trace, falling with refinement), the same at any scale; its directions are d1.
TEST( CurvatureAlignment , WeighsTheAnisotropyScaleFree )
{
	const MeshData cylinder = Cylinder( 32 , 8 , 0.8 );
	const tanfield::WeightedConstraints along = Alignment( cylinder );
	const tanfield::Curvatures c = tanfield::PrincipalCurvatures( ToPublicMesh( cylinder ) );
	ASSERT_EQ( along.indices.size() , cylinder.size() );
	const double l = MeanEdge( cylinder );
	for( size_t i=0 ; i<along.indices.size() ; i++ )
	{
		EXPECT_EQ( along.indices[i] , i );
		EXPECT_NEAR( along.weights[i] , l / 0.8 , 0.01 * l / 0.8 ) << i;
		EXPECT_EQ( along.weights[i] , l * ( c.k1[i] - c.k2[i] ) );
	}
	EXPECT_TRUE( SameBits( along.vectors , c.d1 ) );
	for( double scale : { 1e-8 , 1e8 } )
	{
		const tanfield::WeightedConstraints scaled = Alignment( cylinder , scale );
		for( size_t i=0 ; i<along.indices.size() ; i++ ) EXPECT_NEAR( scaled.weights[i] , along.weights[i] , 1e-12 * along.weights[i] ) << scale;
	}

	const tanfield::WeightedConstraints plane = Alignment( FlatGrid( 6 , 3. , 0.3 ) );
	ASSERT_EQ( plane.indices.size() , 49u );
	for( double w : plane.weights ) EXPECT_EQ( w , 0. );

	double previous = 1.;
	for( unsigned int level : { 2u , 3u , 4u } )
	{
		const tanfield::WeightedConstraints sphere = Alignment( Icosphere( level ) );
		const double largest = *std::max_element( sphere.weights.begin() , sphere.weights.end() );
		EXPECT_LT( largest , 0.01 * MeanEdge( Icosphere( level ) ) );
		EXPECT_LT( largest , 0.2 * previous ) << level;
		previous = largest;
	}
}

// Vertices without curvatures (in no triangle of positive area) are left out.
TEST( CurvatureAlignment , LeavesOutVerticesWithoutCurvature )
{
	MeshData shape = Cylinder( 12 , 3 );
	shape.vertices.push_back( Vec3( 4 , 4 , 4 ) ) , shape.normals.push_back( Vec3( 0 , 0 , 1 ) );
	const tanfield::WeightedConstraints along = Alignment( shape );
	ASSERT_EQ( along.indices.size() , shape.size() - 1 );
	EXPECT_EQ( along.indices.back() , shape.size() - 2 );
	EXPECT_EQ( along.weights.size() , along.indices.size() );
	EXPECT_EQ( static_cast< size_t >( along.vectors.rows() ) , along.indices.size() );
}

// Normals that face against the triangles' winding (inward normals, or the triangles wound the other way) describe
// the same surface seen from the other side: k1 and k2 become -k2 and -k1, and the directions swap.
TEST( PrincipalCurvatures , NormalsAgainstTheWindingTurnTheSign )
{
	for( const MeshData &shape : { Cylinder( 24 , 6 , 0.7 ) , Ellipsoid( 3 , 1.5 , 1. , 0.6 ) } )
	{
		const tanfield::Curvatures c = tanfield::PrincipalCurvatures( ToPublicMesh( shape ) );
		MeshData inward = shape , reversed = shape;
		for( Vec3 &n : inward.normals ) n = -n;
		for( Tolvane::TriangleIndex &t : reversed.triangles ) std::swap( t[1] , t[2] );
		for( const MeshData *other : { &inward , &reversed } )
		{
			const tanfield::Curvatures o = tanfield::PrincipalCurvatures( ToPublicMesh( *other ) );
			const double largest = c.k1.cwiseAbs().maxCoeff();
			for( size_t v=0 ; v<shape.size() ; v++ )
			{
				const double k1 = other==&inward ? -o.k2[v] : o.k1[v] , k2 = other==&inward ? -o.k1[v] : o.k2[v];
				EXPECT_NEAR( k1 , c.k1[v] , 1e-12 * largest ) << v;
				EXPECT_NEAR( k2 , c.k2[v] , 1e-12 * largest ) << v;
				if( c.k1[v] - c.k2[v] > 1e-3 * largest )
				{
					EXPECT_LT( LineError( ( other==&inward ? o.d2 : o.d1 ).row( v ).transpose() , c.d1.row( v ).transpose() ) , 1e-10 ) << v;
				}
			}
		}
	}
}

// A cross field's alignment is the one above (d1, standing for d2 too); a line field's follows the direction of least
// bending, the cylinder's axis, whichever way its normals face or its triangles turn; other symmetries are refused.
TEST( CurvatureAlignment , FollowsTheDirectionTheSymmetryNames )
{
	const MeshData outward = Cylinder( 24 , 6 , 0.7 );
	MeshData inward = outward , reversed = outward;
	for( Vec3 &n : inward.normals ) n = -n;
	for( Tolvane::TriangleIndex &t : reversed.triangles ) std::swap( t[1] , t[2] );
	struct Case { const char *name; const MeshData *shape; };
	for( const Case &c : { Case{ "outward" , &outward } , Case{ "inward normals" , &inward } , Case{ "reversed triangles" , &reversed } } )
	{
		SCOPED_TRACE( c.name );
		const tanfield::Mesh mesh = ToPublicMesh( *c.shape );
		const tanfield::WeightedConstraints cross = tanfield::CurvatureAlignment( mesh , 4 ) , line = tanfield::CurvatureAlignment( mesh , 2 ) , plain = tanfield::CurvatureAlignment( mesh );
		EXPECT_EQ( cross.indices , plain.indices );
		EXPECT_EQ( cross.weights , plain.weights );
		EXPECT_TRUE( SameBits( cross.vectors , plain.vectors ) );
		EXPECT_EQ( line.indices , plain.indices );
		EXPECT_EQ( line.weights , plain.weights );
		ASSERT_EQ( line.vectors.rows() , static_cast< Eigen::Index >( c.shape->size() ) );
		for( Eigen::Index i=0 ; i<line.vectors.rows() ; i++ ) EXPECT_GT( std::abs( line.vectors( i , 2 ) ) , 1. - 1e-10 ) << i;
	}
	for( unsigned int symmetry : { 0u , 1u , 3u , 6u } )
		EXPECT_ERROR( tanfield::CurvatureAlignment( ToPublicMesh( outward ) , symmetry ) , "Curvature alignment is for a line field \\(symmetry 2\\) or a cross field \\(symmetry 4\\), whose directions the principal directions name; got symmetry " + std::to_string( symmetry ) + " " );
}
