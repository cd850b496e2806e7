#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ply/Ply.h"
#include "ply_test_support.h"

using namespace Tolvane;
using namespace PlyTestSupport;

namespace
{
	typedef Point< double , 3 > Point3;
	typedef DataFactory::PositionFactory< double , 3 > Position;
	typedef DataFactory::NormalFactory< double , 3 > Normal;
	typedef DataFactory::VectorFieldFactory< double , 3 > VectorField;
	typedef DataFactory::Factory< double , Position , Normal , VectorField > WriteFactory;
	typedef WriteFactory::VertexType WriteVertex;

	const WriteFactory Writer{ Position( DataFactory::DOUBLE ) , Normal( DataFactory::DOUBLE ) , VectorField( DataFactory::DOUBLE ) };

	WriteVertex MakeVertex( const Point3 &p , const Point3 &n , const Point3 &v )
	{
		WriteVertex w;
		w.get< 0 >() = p , w.get< 1 >() = n , w.get< 2 >() = v;
		return w;
	}

	// The action must throw an Exception from the named function of Ply.h with exactly this message.
	void ExpectPlyException( const std::function< void ( void ) > &action , const std::string &function , const std::string &message )
	{
		try
		{
			action();
			ADD_FAILURE() << "no exception; expected " << message;
		}
		catch( const Exception &e )
		{
			const std::string text = e.what();
			EXPECT_EQ( text.rfind( "[EXCEPTION] " , 0 ) , 0u ) << text;
			EXPECT_NE( text.find( "Ply.h (Line " ) , std::string::npos ) << text;
			const std::string tail = "\n            " + function + "\n            " + message;
			EXPECT_TRUE( text.size()>=tail.size() && text.compare( text.size()-tail.size() , tail.size() , tail )==0 ) << text;
		}
	}

	struct Mesh
	{
		std::vector< Point3 > positions , normals;
		std::vector< TriangleIndex > triangles;
		int fileType = 0;
	};

	Mesh ReadMesh( const std::string &path )
	{
		Mesh m;
		PLY::ReadTriangleMesh( path , m.positions , m.normals , m.triangles , m.fileType );
		return m;
	}

	void ExpectSameMesh( const Mesh &a , const Mesh &b )
	{
		ASSERT_EQ( a.positions.size() , b.positions.size() );
		ASSERT_EQ( a.normals.size() , b.normals.size() );
		ASSERT_EQ( a.triangles.size() , b.triangles.size() );
		for( size_t i=0 ; i<a.positions.size() ; i++ ) EXPECT_EQ( a.positions[i] , b.positions[i] ) << "vertex " << i;
		for( size_t i=0 ; i<a.normals.size() ; i++ ) EXPECT_EQ( a.normals[i] , b.normals[i] ) << "normal " << i;
		for( size_t i=0 ; i<a.triangles.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) EXPECT_EQ( a.triangles[i][k] , b.triangles[i][k] ) << "triangle " << i;
	}

	std::string Raw( const void *data , size_t size ){ return std::string( static_cast< const char * >( data ) , size ); }
}

class PlyMesh : public ScratchTest {};

TEST_F( PlyMesh , AsciiOutputIsExact )
{
	const std::vector< WriteVertex > vertices =
	{
		MakeVertex( Point3( 0.1 , 0.2 , 0.3 ) , Point3( 0 , 0 , 1 ) , Point3( 1 , 0.5 , 1e-07 ) ) ,
		MakeVertex( Point3( 1.2345678 , -2 , 1e22 ) , Point3( 0 , -0.0 , -1 ) , Point3( 0 , 0 , 0 ) ) ,
		MakeVertex( Point3( 0 , 1 , 0 ) , Point3( 0.6 , 0.8 , 0 ) , Point3( 3 , 2 , 1 ) ) ,
	};
	const std::vector< TriangleIndex > triangles = { TriangleIndex( 0 , 1 , 2 ) , TriangleIndex( 2 , 1 , 0 ) };
	PLY::WriteTriangleMesh( Path( "out.ply" ) , Writer , vertices , triangles , PLY::FILE_ASCII );
	// Six significant digits are printed as "%g" would; values needing more keep all they need.
	EXPECT_EQ( ReadFile( Path( "out.ply" ) ) ,
		"ply\n"
		"format ascii 1.0\n"
		"element vertex 3\n"
		"property double x\n"
		"property double y\n"
		"property double z\n"
		"property double nx\n"
		"property double ny\n"
		"property double nz\n"
		"property double vf_0\n"
		"property double vf_1\n"
		"property double vf_2\n"
		"element face 2\n"
		"property list int uint vertex_indices\n"
		"end_header\n"
		"0.1 0.2 0.3 0 0 1 1 0.5 1e-07 \n"
		"1.2345678 -2 1e+22 0 -0 -1 0 0 0 \n"
		"0 1 0 0.6 0.8 0 3 2 1 \n"
		"3 0 1 2 \n"
		"3 2 1 0 \n" );
}

TEST_F( PlyMesh , BinaryOutputIsHostOrderDoublesAndIntFaces )
{
	const std::vector< WriteVertex > vertices =
	{
		MakeVertex( Point3( 0.1 , 0.2 , 0.3 ) , Point3( 0 , 0 , 1 ) , Point3( 1 , 0.5 , 1e-07 ) ) ,
		MakeVertex( Point3( 1 , 2 , 3 ) , Point3( 4 , 5 , 6 ) , Point3( 7 , 8 , 9 ) ) ,
		MakeVertex( Point3( -1 , -2 , -3 ) , Point3( -4 , -5 , -6 ) , Point3( -7 , -8 , -9 ) ) ,
	};
	const std::vector< TriangleIndex > triangles = { TriangleIndex( 0 , 1 , 2 ) };
	// Written from a big-endian input, the output is still in the host's order.
	const Mesh input = ReadMesh( Fixture( "vtk_big_endian.ply" ) );
	EXPECT_EQ( input.fileType , PLY::FILE_BINARY_BIG_ENDIAN );
	PLY::WriteTriangleMesh( Path( "out" ) , Writer , vertices , triangles , input.fileType==PLY::FILE_ASCII ? PLY::FILE_ASCII : PLY::FILE_BINARY_NATIVE );
	std::string expected =
		"ply\n"
		"format binary_little_endian 1.0\n"
		"element vertex 3\n"
		"property double x\n"
		"property double y\n"
		"property double z\n"
		"property double nx\n"
		"property double ny\n"
		"property double nz\n"
		"property double vf_0\n"
		"property double vf_1\n"
		"property double vf_2\n"
		"element face 1\n"
		"property list int uint vertex_indices\n"
		"end_header\n";
	for( const WriteVertex &v : vertices ) expected += Raw( &v.get< 0 >() , 24 ) + Raw( &v.get< 1 >() , 24 ) + Raw( &v.get< 2 >() , 24 );
	const int32_t count = 3;
	expected += Raw( &count , 4 ) + Raw( &triangles[0] , 12 );
	const std::string written = ReadFile( Path( "out.ply" ) );
	EXPECT_EQ( written.size() , expected.size() );
	EXPECT_TRUE( written==expected );
}

TEST_F( PlyMesh , WriteAndReadBackExactlyInEveryFormat )
{
	std::mt19937 rng{ 0 };
	std::uniform_real_distribution< double > coordinate( -10 , 10 );
	std::vector< WriteVertex > vertices( 200 );
	for( WriteVertex &v : vertices ) for( int c=0 ; c<3 ; c++ ) v.get< 0 >()[c] = coordinate( rng ) , v.get< 1 >()[c] = coordinate( rng )*1e-9 , v.get< 2 >()[c] = coordinate( rng )*1e12;
	// Polygons of 3 to 7 vertices make the writer's index buffer grow.
	std::vector< std::vector< int > > polygons( 150 );
	for( std::vector< int > &p : polygons )
	{
		p.resize( 3 + rng()%5 );
		for( int &i : p ) i = static_cast< int >( rng()%vertices.size() );
	}
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_BIG_ENDIAN , PLY::FILE_BINARY_LITTLE_ENDIAN , PLY::FILE_BINARY_NATIVE } )
	{
		SCOPED_TRACE( fileType );
		PLY::WritePolygons( Path( "poly.ply" ) , Writer , vertices , polygons , fileType );
		std::vector< WriteVertex > readVertices;
		std::vector< std::vector< int > > readPolygons;
		std::vector< bool > flags;
		const int readType = PLY::ReadPolygons( Path( "poly.ply" ) , Writer , readVertices , readPolygons , flags );
		EXPECT_EQ( readType , fileType==PLY::FILE_BINARY_NATIVE ? PLY::FILE_BINARY_LITTLE_ENDIAN : fileType );
		EXPECT_EQ( flags , std::vector< bool >( 9 , true ) );
		EXPECT_TRUE( readVertices==vertices );
		EXPECT_EQ( readPolygons , polygons );
	}
	// Triangles through WriteTriangleMesh and ReadSimplices.
	std::vector< TriangleIndex > triangles( 100 );
	for( TriangleIndex &t : triangles ) t = TriangleIndex( rng()%200 , rng()%200 , rng()%200 );
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_NATIVE } )
	{
		PLY::WriteTriangleMesh( Path( "tri" ) , Writer , vertices , triangles , fileType );
		std::vector< WriteVertex > readVertices;
		std::vector< TriangleIndex > readTriangles;
		std::vector< bool > flags;
		PLY::ReadSimplices( Path( "tri" ) , Writer , readVertices , readTriangles , flags );
		EXPECT_TRUE( readVertices==vertices );
		ASSERT_EQ( readTriangles.size() , triangles.size() );
		for( size_t t=0 ; t<triangles.size() ; t++ ) EXPECT_EQ( std::memcmp( &readTriangles[t] , &triangles[t] , 12 ) , 0 );
	}
}

TEST_F( PlyMesh , UpperCaseEndingGetsPlyAppended )
{
	PLY::WriteTriangleMesh( Path( "mesh.PLY" ) , Writer , std::vector< WriteVertex >( 1 ) , {} , PLY::FILE_ASCII );
	EXPECT_TRUE( std::filesystem::exists( Path( "mesh.PLY.ply" ) ) );
	EXPECT_FALSE( std::filesystem::exists( Path( "mesh.PLY" ) ) );
	EXPECT_EQ( ReadMesh( Path( "mesh.PLY" ) ).positions.size() , 1u );
}

TEST_F( PlyMesh , NormalsFromTheFileOrAreaWeighted )
{
	// Two triangles in the z=0 plane sharing the edge 1-2: cross products ( 0 , 0 , 2 ) and ( 0 , 0 , 7 ).
	const std::string positions = "0 0 0\n2 0 0\n0 1 0\n3 3 0\n";
	const std::string faces = "3 0 1 2\n3 1 3 2\n";
	const std::string header = "ply\nformat ascii 1.0\nelement vertex 4\n";
	const std::string faceHeader = "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
	WriteFile( Path( "none.ply" ) , header + "property float x\nproperty float y\nproperty float z\n" + faceHeader + positions + faces );
	WriteFile( Path( "partial.ply" ) , header + "property float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n" + faceHeader +
		"0 0 0 5 5\n2 0 0 5 5\n0 1 0 5 5\n3 3 0 5 5\n" + faces );
	WriteFile( Path( "full.ply" ) , header + "property double nz\nproperty double x\nproperty double y\nproperty double z\nproperty double nx\nproperty double ny\n" + faceHeader +
		"3 0 0 0 1 2\n0 2 0 0 0.5 0\n-1 0 1 0 0 0\n0 3 3 0 0 0\n" + faces );
	const std::vector< Point3 > weighted = { Point3( 0 , 0 , 2 ) , Point3( 0 , 0 , 9 ) , Point3( 0 , 0 , 9 ) , Point3( 0 , 0 , 7 ) };
	for( const char *name : { "none.ply" , "partial.ply" } )
	{
		SCOPED_TRACE( name );
		const Mesh m = ReadMesh( Path( name ) );
		EXPECT_EQ( m.fileType , PLY::FILE_ASCII );
		ASSERT_EQ( m.normals.size() , 4u );
		for( int i=0 ; i<4 ; i++ ) EXPECT_EQ( m.normals[i] , weighted[i] ) << i;
		EXPECT_EQ( m.positions[3] , Point3( 3 , 3 , 0 ) );
	}
	// Given normals are kept as they are, not normalised.
	const Mesh m = ReadMesh( Path( "full.ply" ) );
	const std::vector< Point3 > given = { Point3( 1 , 2 , 3 ) , Point3( 0.5 , 0 , 0 ) , Point3( 0 , 0 , -1 ) , Point3( 0 , 0 , 0 ) };
	ASSERT_EQ( m.normals.size() , 4u );
	for( int i=0 ; i<4 ; i++ ) EXPECT_EQ( m.normals[i] , given[i] ) << i;
	EXPECT_EQ( m.positions[1] , Point3( 2 , 0 , 0 ) );
}

TEST_F( PlyMesh , RealFileLayoutsReadAsTheirPlainTwin )
{
	const Mesh plain = ReadMesh( Fixture( "plain.ply" ) );
	const Mesh plainNormals = ReadMesh( Fixture( "plain_normals.ply" ) );
	ASSERT_EQ( plain.positions.size() , 6u );
	ASSERT_EQ( plain.triangles.size() , 8u );
	EXPECT_EQ( plain.positions[2] , Point3( 0 , 2.25 , -0.125 ) );
	EXPECT_EQ( plain.triangles[7][2] , 5u );
	EXPECT_EQ( plainNormals.normals[5] , Point3( 0.25 , -0.5 , -1 ) );
	// Without normals in the file both twins differ only in the normals.
	for( size_t i=0 ; i<plain.positions.size() ; i++ ) EXPECT_EQ( plain.positions[i] , plainNormals.positions[i] );

	struct Case { const char *file ; bool normals ; int fileType; };
	const Case cases[] =
	{
		{ "meshlab_binary_le.ply" , true , PLY::FILE_BINARY_LITTLE_ENDIAN } ,   // floats, colours, quality, uchar/int lists, face texcoords
		{ "open3d_ascii.ply" , true , PLY::FILE_ASCII } ,                        // doubles and colours, uchar/uint lists
		{ "vtk_big_endian.ply" , false , PLY::FILE_BINARY_BIG_ENDIAN } ,         // big-endian floats, comment and obj_info
		{ "blender_crlf_ascii.ply" , true , PLY::FILE_ASCII } ,                  // CRLF lines, texture coordinates, colours
		{ "sized_types_binary_le.ply" , false , PLY::FILE_BINARY_LITTLE_ENDIAN } ,  // float64 and uint8/int32 names
		{ "scanner_big_endian.ply" , true , PLY::FILE_BINARY_BIG_ENDIAN } ,      // interleaved properties, confidence, intensity
		{ "edges_materials_ascii.ply" , false , PLY::FILE_ASCII } ,              // edge and material elements
		{ "vertex_index_ascii.ply" , false , PLY::FILE_ASCII } ,                 // the list named "vertex_index"
		{ "int_counts_binary_le.ply" , false , PLY::FILE_BINARY_LITTLE_ENDIAN } ,   // int counts and indices, 8- to 64-bit extras
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.file );
		const Mesh m = ReadMesh( Fixture( c.file ) );
		EXPECT_EQ( m.fileType , c.fileType );
		ExpectSameMesh( m , c.normals ? plainNormals : plain );
	}
}

TEST_F( PlyMesh , MalformedMeshesThrow )
{
	const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	struct Case { const char *what ; std::string text ; std::string function ; std::string message; };
	const Case cases[] =
	{
		{ "quad" , "ply\nformat ascii 1.0\n" + vertices + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 1 2\n4 0 1 2 0\n" ,
			"Tolvane::PLY::ReadSimplices" , "Expected polygon with 3 vertices: 4" } ,
		{ "index not below the vertex count" , "ply\nformat ascii 1.0\n" + vertices + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 1 2\n3 0 3 2\n" ,
			"Tolvane::PLY::ReadSimplices" , "Face 1 has vertex index 3, not below the vertex count 3" } ,
		{ "negative index" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 -1 2\n" ,
			"Tolvane::PLY::ReadSimplices" , "Face 0 has vertex index -1, not below the vertex count 3" } ,
		{ "faces without vertices" , "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n3 0 1 2\n" ,
			"Tolvane::PLY::ReadSimplices" , "Face 0 has vertex index 0, not below the vertex count 0" } ,
		{ "element with records and no properties" , "ply\nformat ascii 1.0\n" + vertices + "element edge 2\nelement face 0\nend_header\n" + records ,
			"Tolvane::PLY::ReadPolygons" , "could not get element description for: edge" } ,
		{ "face without an index list" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\nproperty list uchar int corners\nend_header\n" + records + "3 0 1 2\n" ,
			"Tolvane::PLY::ReadPolygons" , "face element without a vertex_indices list in: " } ,
		{ "vertex_indices that is no list" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\nproperty int vertex_indices\nend_header\n" + records + "3\n" ,
			"Tolvane::PLY::ReadPolygons" , "face element without a vertex_indices list in: " } ,
		{ "upper-case PLY" , "PLY\nformat ascii 1.0\n" + vertices + "end_header\n" + records , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " } ,
		{ "no format line" , "ply\n" + vertices + "end_header\n" + records , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " } ,
		{ "property before element" , "ply\nformat ascii 1.0\nproperty float x\n" + vertices + "end_header\n" + records , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.what );
		WriteFile( Path( "bad.ply" ) , c.text );
		// Messages naming the file name it as it was passed in.
		const std::string passed = Path( "bad" );
		const bool namesFile = c.message.back()==' ';
		testing::internal::CaptureStderr();
		ExpectPlyException( [&]( void ){ ReadMesh( passed ); } , c.function , c.message + ( namesFile ? passed : "" ) );
		testing::internal::GetCapturedStderr();
	}
}

TEST_F( PlyMesh , EmptyAndRepeatedElements )
{
	WriteFile( Path( "empty.ply" ) , "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n" );
	const Mesh empty = ReadMesh( Path( "empty.ply" ) );
	EXPECT_EQ( empty.fileType , PLY::FILE_BINARY_LITTLE_ENDIAN );
	EXPECT_TRUE( empty.positions.empty() && empty.normals.empty() && empty.triangles.empty() );
	// A second "vertex" element replaces what the first gave, whatever its layout.
	WriteFile( Path( "twice.ply" ) , "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
		"element vertex 3\nproperty float z\nproperty float y\nproperty float x\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
		"9 9 9 1 1 1\n0 0 1\n0 1 0\n1 0 0\n3 0 1 2\n" );
	const Mesh twice = ReadMesh( Path( "twice.ply" ) );
	ASSERT_EQ( twice.positions.size() , 3u );
	EXPECT_EQ( twice.positions[0] , Point3( 1 , 0 , 0 ) );
	EXPECT_EQ( twice.positions[2] , Point3( 0 , 0 , 1 ) );
	// The second element has no normals: they are area-weighted.
	EXPECT_EQ( twice.normals[0] , Point3( 1 , 1 , 1 ) );
}

TEST_F( PlyMesh , TruncatedRecordsAreFatal )
{
	WriteFile( Path( "cut.ply" ) , "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n" );
	EXPECT_EXIT( ReadMesh( Path( "cut.ply" ) ) , testing::ExitedWithCode( 1 ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" ) );
	std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
	binary += std::string( 40 , 0 );
	WriteFile( Path( "cut2.ply" ) , binary );
	EXPECT_EXIT( ReadMesh( Path( "cut2.ply" ) ) , testing::ExitedWithCode( 1 ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "fread() failed -- aborting." ) );
	// A count that no file of this size can hold fails before the records are sized.
	WriteFile( Path( "huge.ply" ) , "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty double x\nend_header\n" + std::string( 64 , 0 ) );
	EXPECT_EXIT( ReadMesh( Path( "huge.ply" ) ) , testing::ExitedWithCode( 1 ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "fread() failed -- aborting." ) );
}

TEST_F( PlyMesh , StandardConversionErrorsPropagateAndFreeWhatWasRead )
{
	// The 64-bit word after each list is no number: the error comes after the list's array was allocated.
	const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	WriteFile( Path( "face.ply" ) , header + "element face 1\nproperty list uchar int vertex_indices\nproperty longlong stamp\nend_header\n" + records + "3 0 1 2 x\n" );
	EXPECT_THROW( ReadMesh( Path( "face.ply" ) ) , std::invalid_argument );
	WriteFile( Path( "other.ply" ) , header + "element tag 2\nproperty list uchar int ids\nproperty uint64 stamp\nend_header\n" + records + "2 0 1 5\n1 2 99999999999999999999\n" );
	EXPECT_THROW( ReadMesh( Path( "other.ply" ) ) , std::out_of_range );
	WriteFile( Path( "count.ply" ) , header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 1 2\n" );
	std::string text = ReadFile( Path( "count.ply" ) );
	text.replace( text.find( "element vertex 3" ) , 16 , "element vertex z" );
	WriteFile( Path( "count.ply" ) , text );
	EXPECT_THROW( ReadMesh( Path( "count.ply" ) ) , std::invalid_argument );
}
