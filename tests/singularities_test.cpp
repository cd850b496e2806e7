#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "field_design_fixtures.h"
#include "tanfield/tanfield.h"
#include "vectorfield/FitVF.h"
#include "vectorfield/Singularities.h"
#include "vectorfield/SmoothestField.h"

using namespace TestSupport;
using Tolvane::Singularities;

namespace
{
	double Sum( const std::vector< double > &indices )
	{
		double sum = 0;
		for( double i : indices ) sum += i;
		return sum;
	}

	/// Whether p lies in triangle t of a mesh in the plane z = 0 (counter-clockwise).
	bool Contains( const MeshData &mesh , size_t t , const Vec3 &p )
	{
		for( unsigned int k=0 ; k<3 ; k++ )
		{
			const Vec3 &a = mesh.vertices[ mesh.triangles[t][k] ] , &b = mesh.vertices[ mesh.triangles[t][(k+1)%3] ];
			if( ( b[0]-a[0] )*( p[1]-a[1] ) - ( b[1]-a[1] )*( p[0]-a[0] )<0 ) return false;
		}
		return true;
	}
}

// Poincare-Hopf: on the icosphere (2) and the torus (0) the indices of solved and smoothest fields, for every energy,
// are whole numbers summing to the Euler characteristic; a normal component added to the field changes none of them.
TEST( Singularities , SumToTheEulerCharacteristicOnClosedMeshes )
{
	struct Case { const char *name ; MeshData mesh ; double euler; };
	const Case cases[] = { { "icosphere" , Icosphere( 3 ) , 2. } , { "torus" , Torus( 40 , 16 ) , 0. } };
	for( const Case &c : cases ) for( unsigned int energy=0 ; energy<3 ; energy++ )
	{
		const std::vector< std::pair< uint64_t , Vec3 > > constraints = { { 0 , Tolvane::cross( c.mesh.normals[0] , Vec3( 0.2 , 0.3 , 0.9 ) ) } , { 200 , Tolvane::cross( c.mesh.normals[200] , Vec3( 1 , 0 , 0 ) ) } };
		const std::vector< std::vector< Vec3 > > fields = { Tolvane::FitVF< 3 >( c.mesh.view() , constraints , energy ) , Tolvane::SmoothestField( c.mesh.view() , energy , 3 ).field };
		for( const std::vector< Vec3 > &field : fields )
		{
			const std::vector< double > indices = Singularities( c.mesh.view() , field );
			ASSERT_EQ( indices.size() , c.mesh.triangles.size() );
			for( double i : indices ) ASSERT_TRUE( std::isfinite( i ) && i==std::round( i ) ) << c.name << " " << energy;
			EXPECT_EQ( Sum( indices ) , c.euler ) << c.name << " " << energy;

			std::vector< Vec3 > lifted = field;
			for( size_t i=0 ; i<lifted.size() ; i++ ) lifted[i] += c.mesh.normals[i] * 0.7;
			EXPECT_EQ( Singularities( c.mesh.view() , lifted ) , indices ) << c.name << " " << energy;
		}
	}
}

// On a flat disc (an irregular grid), a rotation about a point has index +1 in the triangle holding the point, a
// saddle -1, and both 0 everywhere else; with the point at a vertex, its vector is zero and exactly the triangles
// around it get NaN.
TEST( Singularities , RotationAndSaddleAroundAPointOfAFlatDisc )
{
	const MeshData disc = FlatGrid( 8 , 1. , 0.4 );
	struct Case { const char *name ; std::function< Vec3 ( double , double ) > field ; double index; };
	const Case cases[] = {
		{ "rotation" , []( double x , double y ){ return Vec3( -y , x , 0 ); } , 1. } ,
		{ "saddle" , []( double x , double y ){ return Vec3( x , -y , 0 ); } , -1. } };
	const size_t holder = 37;
	const Vec3 centre = ( disc.vertices[ disc.triangles[holder][0] ] + disc.vertices[ disc.triangles[holder][1] ] + disc.vertices[ disc.triangles[holder][2] ] ) / 3.;
	for( const Case &c : cases )
	{
		std::vector< Vec3 > field( disc.size() );
		for( size_t i=0 ; i<disc.size() ; i++ ) field[i] = c.field( disc.vertices[i][0] - centre[0] , disc.vertices[i][1] - centre[1] );
		const std::vector< double > indices = Singularities( disc.view() , field );
		for( size_t t=0 ; t<indices.size() ; t++ ) EXPECT_EQ( indices[t] , t==holder ? c.index : 0. ) << c.name << " " << t;
		ASSERT_TRUE( Contains( disc , holder , centre ) );

		// About vertex 40 (interior): zero there.
		const size_t vertex = 40;
		for( size_t i=0 ; i<disc.size() ; i++ ) field[i] = c.field( disc.vertices[i][0] - disc.vertices[vertex][0] , disc.vertices[i][1] - disc.vertices[vertex][1] );
		ASSERT_EQ( field[vertex] , Vec3() );
		const std::vector< double > around = Singularities( disc.view() , field );
		size_t nan = 0;
		for( size_t t=0 ; t<around.size() ; t++ )
		{
			const Tolvane::TriangleIndex &tri = disc.triangles[t];
			const bool touches = tri[0]==vertex || tri[1]==vertex || tri[2]==vertex;
			if( touches ){ EXPECT_TRUE( std::isnan( around[t] ) ) << c.name << " " << t ; nan++; }
			else EXPECT_EQ( around[t] , 0. ) << c.name << " " << t;
		}
		EXPECT_EQ( nan , 6u );
	}
}

// The library's entry point normalises the mesh's normals and checks the field's size.
TEST( Singularities , PublicEntryPoint )
{
	const MeshData disc = FlatGrid( 4 );
	tanfield::Mesh mesh = ToPublicMesh( disc );
	mesh.normals *= 5.;
	std::vector< Vec3 > rotation( disc.size() );
	for( size_t i=0 ; i<disc.size() ; i++ ) rotation[i] = Vec3( 0.51 - disc.vertices[i][1] , disc.vertices[i][0] - 0.52 , 0. );
	const Eigen::VectorXd indices = tanfield::Singularities( mesh , ToRows( rotation ) );
	EXPECT_EQ( indices.sum() , 1. );
	EXPECT_EQ( indices.cwiseAbs().sum() , 1. );
	EXPECT_THROW( tanfield::Singularities( mesh , ToRows( std::vector< Vec3 >( 3 ) ) ) , tanfield::InvalidInputError );
}
