#include <gtest/gtest.h>

#include "expect_error.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

	// The action must throw InvalidInputError (what IO.h promises for content that cannot be used) from the named
	// function of Ply.h with exactly this message.
	void ExpectPlyException( const std::function< void ( void ) > &action , const std::string &function , const std::string &message )
	{
		try
		{
			action();
			ADD_FAILURE() << "no exception; expected " << message;
		}
		catch( const InvalidInputError &e )
		{
			const std::string text = e.what();
			EXPECT_EQ( text.rfind( "[ERROR] ply/Ply.h (Line " , 0 ) , 0u ) << text;
			const std::string tail = "\n        " + function + "\n        " + message;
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
		"property list uchar int vertex_indices\n"
		"end_header\n"
		"0.1 0.2 0.3 0 0 1 1 0.5 1e-07 \n"
		"1.2345678 -2 1e+22 0 -0 -1 0 0 0 \n"
		"0 1 0 0.6 0.8 0 3 2 1 \n"
		"3 0 1 2 \n"
		"3 2 1 0 \n" );
}

TEST_F( PlyMesh , BinaryOutputIsHostOrderDoublesAndByteCountFaces )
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
		"property list uchar int vertex_indices\n"
		"end_header\n";
	for( const WriteVertex &v : vertices ) expected += Raw( &v.get< 0 >() , 24 ) + Raw( &v.get< 1 >() , 24 ) + Raw( &v.get< 2 >() , 24 );
	const uint8_t count = 3;
	expected += Raw( &count , 1 ) + Raw( &triangles[0] , 12 );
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

TEST_F( PlyMesh , PolygonOfMoreThan255CornersKeepsAnIntCount )
{
	// A byte count holds 255 corners; one more needs the wider count, for every face of the file.
	const std::vector< WriteVertex > vertices( 300 );
	for( size_t corners : { size_t( 255 ) , size_t( 256 ) } )
	{
		SCOPED_TRACE( corners );
		std::vector< std::vector< int > > polygons = { { 0 , 1 , 2 } , std::vector< int >( corners ) };
		for( size_t k=0 ; k<corners ; k++ ) polygons[1][k] = static_cast< int >( k );
		const std::string header = std::string( "property list " ) + ( corners>255 ? "int" : "uchar" ) + " int vertex_indices\n";
		for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_NATIVE } )
		{
			PLY::WritePolygons( Path( "big.ply" ) , Writer , vertices , polygons , fileType );
			const std::string written = ReadFile( Path( "big.ply" ) );
			EXPECT_NE( written.find( "element face 2\n" + header + "end_header\n" ) , std::string::npos ) << written.substr( 0 , 400 );
			const size_t faceBytes = ( corners>255 ? 4 : 1 )*2 + 4*( 3+corners );
			if( fileType!=PLY::FILE_ASCII ){ EXPECT_EQ( written.size() , written.find( "end_header\n" )+11 + 300*72 + faceBytes ); }
			std::vector< WriteVertex > readVertices;
			std::vector< std::vector< int > > readPolygons;
			std::vector< bool > flags;
			PLY::ReadPolygons( Path( "big.ply" ) , Writer , readVertices , readPolygons , flags );
			EXPECT_EQ( readPolygons , polygons );
		}
	}
}

TEST_F( PlyMesh , UpperCaseEndingGetsPlyAppendedWhenWritten )
{
	PLY::WriteTriangleMesh( Path( "mesh.PLY" ) , Writer , std::vector< WriteVertex >( 1 ) , {} , PLY::FILE_ASCII );
	EXPECT_TRUE( std::filesystem::exists( Path( "mesh.PLY.ply" ) ) );
	EXPECT_FALSE( std::filesystem::exists( Path( "mesh.PLY" ) ) );
	// Reading takes the name as given: mesh.PLY is not rewritten to mesh.PLY.ply.
	EXPECT_EQ( ReadMesh( Path( "mesh.PLY.ply" ) ).positions.size() , 1u );
	EXPECT_THROW( ReadMesh( Path( "mesh.PLY" ) ) , IOFailure );
	std::filesystem::rename( Path( "mesh.PLY.ply" ) , Path( "mesh.PLY" ) );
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
		{ "upper-case PLY" , "PLY\nformat ascii 1.0\n" + vertices + "end_header\n" + records , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " } ,
		{ "no format line" , "ply\n" + vertices + "end_header\n" + records , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.what );
		WriteFile( Path( "bad.ply" ) , c.text );
		// Messages naming the file name the file actually read: "bad" does not exist, so bad.ply is.
		const std::string passed = Path( "bad" );
		const bool namesFile = c.message.back()==' ';
		testing::internal::CaptureStderr();
		ExpectPlyException( [&]( void ){ ReadMesh( passed ); } , c.function , c.message + ( namesFile ? Path( "bad.ply" ) : "" ) );
		testing::internal::GetCapturedStderr();
	}
	// An index of 2^31 in a binary uint list is shown as the file holds it, not as a negative int.
	{
		std::string binary = "ply\nformat binary_little_endian 1.0\n" + vertices + "element face 1\nproperty list uchar uint vertex_indices\nend_header\n";
		const float coordinates[9] = { 0 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 0 };
		binary.append( reinterpret_cast< const char * >( coordinates ) , sizeof( coordinates ) );
		const uint32_t indices[3] = { 0 , 2147483648u , 2 };
		binary += '\3';
		binary.append( reinterpret_cast< const char * >( indices ) , sizeof( indices ) );
		WriteFile( Path( "bad.ply" ) , binary );
		ExpectPlyException( [&]( void ){ ReadMesh( Path( "bad.ply" ) ); } , "Tolvane::PLY::ReadSimplices" , "Face 0 has vertex index 2147483648, not below the vertex count 3" );
	}
	// Faults of the header itself are reported with their line.
	WriteFile( Path( "bad.ply" ) , "ply\nformat ascii 1.0\n" + vertices + "element face 1\nproperty int vertex_indices\nend_header\n" + records + "3\n" );
	EXPECT_ERROR( ReadMesh( Path( "bad.ply" ) ) , "Header line 8 \\(\"property int vertex_indices\"\\): property 'vertex_indices' of element 'face' is declared as a single value, but is read as a list\n$" );
	WriteFile( Path( "bad.ply" ) , "ply\nformat ascii 1.0\nproperty float x\n" + vertices + "end_header\n" + records );
	EXPECT_ERROR( ReadMesh( Path( "bad.ply" ) ) , "Header line 3 \\(\"property float x\"\\): a property line before any element line\n$" );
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
	EXPECT_ERROR( ReadMesh( Path( "cut.ply" ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" ) );
	std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
	binary += std::string( 40 , 0 );
	WriteFile( Path( "cut2.ply" ) , binary );
	EXPECT_ERROR( ReadMesh( Path( "cut2.ply" ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "fread() failed -- aborting." ) );
	// A count that no file of this size can hold fails before the records are sized.
	WriteFile( Path( "huge.ply" ) , "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty double x\nend_header\n" + std::string( 64 , 0 ) );
	EXPECT_ERROR( ReadMesh( Path( "huge.ply" ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "fread() failed -- aborting." ) );
}

TEST_F( PlyMesh , ConversionErrorsPropagateAndFreeWhatWasRead )
{
	// The 64-bit word after each list is no number: the error comes after the list's array was allocated.
	const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	WriteFile( Path( "face.ply" ) , header + "element face 1\nproperty list uchar int vertex_indices\nproperty longlong stamp\nend_header\n" + records + "3 0 1 2 x\n" );
	EXPECT_THROW( ReadMesh( Path( "face.ply" ) ) , InvalidInputError );
	WriteFile( Path( "other.ply" ) , header + "element tag 2\nproperty list uchar int ids\nproperty uint64 stamp\nend_header\n" + records + "2 0 1 5\n1 2 99999999999999999999\n" );
	EXPECT_THROW( ReadMesh( Path( "other.ply" ) ) , InvalidInputError );
	WriteFile( Path( "count.ply" ) , header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 1 2\n" );
	std::string text = ReadFile( Path( "count.ply" ) );
	text.replace( text.find( "element vertex 3" ) , 16 , "element vertex z" );
	WriteFile( Path( "count.ply" ) , text );
	EXPECT_THROW( ReadMesh( Path( "count.ply" ) ) , InvalidInputError );
}

namespace
{
	typedef DataFactory::Factory< double , Position , Normal > ReadFactory;
	typedef ReadFactory::VertexType ReadVertex;
	const ReadFactory Reader{ Position( DataFactory::DOUBLE ) , Normal( DataFactory::DOUBLE ) };

	// What a read gives: the out values, or the function and message of the Exception thrown.
	struct Outcome
	{
		std::vector< ReadVertex > vertices;
		std::vector< TriangleIndex > triangles;
		std::vector< bool > flags;
		int fileType = -1;
		std::string error;
	};

	// "function\nmessage" of an Exception's report (its lines after the location, without their indentation).
	std::string FunctionAndMessage( const Exception &e )
	{
		std::string text = e.what() , out;
		size_t line = text.find( '\n' );
		while( line!=std::string::npos )
		{
			const size_t start = text.find_first_not_of( ' ' , line+1 ) , end = text.find( '\n' , line+1 );
			if( !out.empty() ) out += "\n";
			out += text.substr( start , end==std::string::npos ? std::string::npos : end-start );
			line = end;
		}
		return out;
	}

	// ReadSimplices by its definition: ReadPolygons, then the first polygon that is no triangle, then the first index
	// not below the vertex count; triangles are set only when both checks pass.
	// Whether the header declares the face index list with an unsigned item type ("property list uchar uint ...").
	bool UnsignedIndexList( const std::string &path )
	{
		std::ifstream file( path , std::ios::binary );
		std::string line;
		while( std::getline( file , line ) && line.rfind( "end_header" , 0 )!=0 )
		{
			std::istringstream words( line );
			std::string property , list , count , type , name;
			if( words >> property >> list >> count >> type >> name && property=="property" && list=="list" && ( name=="vertex_indices" || name=="vertex_index" ) ) return type[0]=='u';
		}
		return false;
	}

	Outcome ThroughPolygons( const std::string &path , std::vector< ReadVertex > vertices={} , std::vector< TriangleIndex > triangles={} )
	{
		Outcome o;
		try
		{
			std::vector< std::vector< int > > polygons;
			o.fileType = PLY::ReadPolygons( path , Reader , vertices , polygons , o.flags );
			for( const std::vector< int > &p : polygons ) if( p.size()!=3 ) throw std::string( "Tolvane::PLY::ReadSimplices\nExpected polygon with 3 vertices: " + std::to_string( p.size() ) );
			// A bad index is shown as the file holds it: unsigned for an unsigned list type.
			const bool unsignedList = UnsignedIndexList( path );
			for( size_t f=0 ; f<polygons.size() ; f++ ) for( int i : polygons[f] ) if( static_cast< uint32_t >( i )>=vertices.size() )
				throw std::string( "Tolvane::PLY::ReadSimplices\nFace " + std::to_string( f ) + " has vertex index " + ( unsignedList ? std::to_string( static_cast< uint32_t >( i ) ) : std::to_string( i ) ) + ", not below the vertex count " + std::to_string( vertices.size() ) );
			triangles.resize( polygons.size() );
			for( size_t f=0 ; f<polygons.size() ; f++ ) triangles[f] = TriangleIndex( polygons[f][0] , polygons[f][1] , polygons[f][2] );
		}
		catch( const Exception &e ){ o.error = FunctionAndMessage( e ) , o.fileType = -1; }
		catch( const std::string &s ){ o.error = s , o.fileType = -1; }
		o.vertices = vertices , o.triangles = triangles;
		return o;
	}

	Outcome Direct( const std::string &path , std::vector< ReadVertex > vertices={} , std::vector< TriangleIndex > triangles={} )
	{
		Outcome o;
		try{ o.fileType = PLY::ReadSimplices( path , Reader , vertices , triangles , o.flags ); }
		catch( const Exception &e ){ o.error = FunctionAndMessage( e ); }
		o.vertices = vertices , o.triangles = triangles;
		return o;
	}

	template< typename T > bool SameBytes( const std::vector< T > &a , const std::vector< T > &b ){ return a.size()==b.size() && ( a.empty() || std::memcmp( a.data() , b.data() , a.size()*sizeof( T ) )==0 ); }

	void ExpectSameOutcome( const Outcome &direct , const Outcome &reference )
	{
		EXPECT_EQ( direct.error , reference.error );
		EXPECT_EQ( direct.fileType , reference.fileType );
		EXPECT_EQ( direct.flags , reference.flags );
		EXPECT_TRUE( SameBytes( direct.vertices , reference.vertices ) );
		EXPECT_TRUE( SameBytes( direct.triangles , reference.triangles ) );
	}

	// ReadTriangleMesh against its definition on top of the reference outcome: positions from the records, normals from
	// the records when the file has all three components, else area-weighted.
	void ExpectMeshOfOutcome( const std::string &path , const Outcome &reference )
	{
		Mesh m;
		std::string error;
		try{ PLY::ReadTriangleMesh( path , m.positions , m.normals , m.triangles , m.fileType ); }
		catch( const Exception &e ){ error = FunctionAndMessage( e ); }
		EXPECT_EQ( error , reference.error );
		if( !reference.error.empty() ) return;
		Mesh expected;
		expected.fileType = reference.fileType , expected.triangles = reference.triangles;
		for( const ReadVertex &v : reference.vertices ) expected.positions.push_back( v.get< 0 >() );
		if( Reader.componentHasReadProperties( 1 , reference.flags ) ) for( const ReadVertex &v : reference.vertices ) expected.normals.push_back( v.get< 1 >() );
		else
		{
			expected.normals.assign( expected.positions.size() , Point3() );
			for( const TriangleIndex &t : expected.triangles )
			{
				const Point3 n = cross( expected.positions[ t[1] ] - expected.positions[ t[0] ] , expected.positions[ t[2] ] - expected.positions[ t[0] ] );
				for( int k=0 ; k<3 ; k++ ) expected.normals[ t[k] ] += n;
			}
		}
		EXPECT_EQ( m.fileType , expected.fileType );
		EXPECT_TRUE( SameBytes( m.positions , expected.positions ) );
		EXPECT_TRUE( SameBytes( m.normals , expected.normals ) );
		EXPECT_TRUE( SameBytes( m.triangles , expected.triangles ) );
	}

	// A mesh file in a given layout, written through the library: vertex and face property types, normals all, none or
	// only two, and optionally extra properties and elements around the ones the reader takes.
	struct MeshLayout
	{
		int fileType , coordinateType , normalType , countType , indexType;
		int normals;   // 3, 0 or 2 components
		bool extras;
	};

	void WriteLayout( const std::string &path , const MeshLayout &layout , const std::vector< std::array< double , 6 > > &vertices , const std::vector< std::vector< uint32_t > > &faces )
	{
		struct VertexRecord { double v[6] ; double quality ; unsigned char red; };
		struct FaceRecord { int n ; uint32_t *items ; int flags ; int texcoordCount ; float *texcoords; };
		std::vector< std::string > names = { "vertex" , "face" };
		if( layout.extras ) names = { "vertex" , "edge" , "face" , "material" };
		float version;
		std::unique_ptr< Vantrel::PlyFile > ply = Vantrel::PlyFile::Write( path , names , layout.fileType , version );
		ply->element_count( "vertex" , vertices.size() );
		const char *vertexNames[] = { "x" , "y" , "z" , "nx" , "ny" , "nz" };
		if( layout.extras ) ply->describe_property( "vertex" , Vantrel::PlyProperty( "quality" , Vantrel::PLY_FLOAT , Vantrel::PLY_DOUBLE , offsetof( VertexRecord , quality ) ) );
		for( int c=0 ; c<3+layout.normals ; c++ )
		{
			if( layout.extras && c==3 ) ply->describe_property( "vertex" , Vantrel::PlyProperty( "red" , Vantrel::PLY_UCHAR , Vantrel::PLY_UCHAR , offsetof( VertexRecord , red ) ) );
			ply->describe_property( "vertex" , Vantrel::PlyProperty( vertexNames[c] , c<3 ? layout.coordinateType : layout.normalType , Vantrel::PLY_DOUBLE , static_cast< int >( sizeof( double )*c ) ) );
		}
		if( layout.extras )
		{
			ply->element_count( "edge" , 2 );
			ply->describe_property( "edge" , Vantrel::PlyProperty( "vertex1" , Vantrel::PLY_INT , Vantrel::PLY_INT , 0 ) );
			ply->describe_property( "edge" , Vantrel::PlyProperty( "vertex2" , Vantrel::PLY_INT , Vantrel::PLY_INT , 4 ) );
			ply->element_count( "material" , 1 );
			ply->describe_property( "material" , Vantrel::PlyProperty( "ambient" , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , 0 ) );
		}
		ply->element_count( "face" , faces.size() );
		if( layout.extras ) ply->describe_property( "face" , Vantrel::PlyProperty( "flags" , Vantrel::PLY_INT , Vantrel::PLY_INT , offsetof( FaceRecord , flags ) ) );
		ply->describe_property( "face" , Vantrel::PlyProperty( "vertex_indices" , layout.indexType , Vantrel::PLY_UINT , offsetof( FaceRecord , items ) , 1 , layout.countType , Vantrel::PLY_INT , offsetof( FaceRecord , n ) ) );
		if( layout.extras ) ply->describe_property( "face" , Vantrel::PlyProperty( "texcoord" , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , offsetof( FaceRecord , texcoords ) , 1 , Vantrel::PLY_UCHAR , Vantrel::PLY_INT , offsetof( FaceRecord , texcoordCount ) ) );
		ply->header_complete();
		ply->put_element_setup( "vertex" );
		for( size_t i=0 ; i<vertices.size() ; i++ )
		{
			VertexRecord r;
			for( int c=0 ; c<6 ; c++ ) r.v[c] = vertices[i][c];
			r.quality = 0.5*i , r.red = static_cast< unsigned char >( i );
			ply->put_element( &r );
		}
		if( layout.extras )
		{
			ply->put_element_setup( "edge" );
			const int edges[2][2] = { { 0 , 1 } , { 1 , 2 } };
			for( const auto &e : edges ) ply->put_element( e );
		}
		ply->put_element_setup( "face" );
		float texcoords[6] = { 0.125f , 0.25f , 0.375f , 0.5f , 0.625f , 0.75f };
		for( size_t f=0 ; f<faces.size() ; f++ )
		{
			std::vector< uint32_t > items = faces[f];
			FaceRecord r{ static_cast< int >( items.size() ) , items.data() , static_cast< int >( f ) , static_cast< int >( f%4 ) , texcoords };
			ply->put_element( &r );
		}
		if( layout.extras )
		{
			ply->put_element_setup( "material" );
			const float ambient = 0.25f;
			ply->put_element( &ambient );
		}
	}

	// A random mesh: V vertices with positions and normals, F triangles with indices below V.
	void RandomMesh( std::mt19937 &rng , size_t V , size_t F , std::vector< std::array< double , 6 > > &vertices , std::vector< std::vector< uint32_t > > &faces )
	{
		std::uniform_real_distribution< double > value( -100 , 100 );
		vertices.resize( V );
		for( auto &v : vertices ) for( double &c : v ) c = value( rng );
		faces.assign( F , std::vector< uint32_t >( 3 ) );
		for( auto &f : faces ) for( uint32_t &i : f ) i = static_cast< uint32_t >( rng()%V );
	}
}

TEST_F( PlyMesh , DirectTrianglesEqualPolygonsOverEveryLayout )
{
	// The fixtures as they are.
	for( const char *name : { "plain.ply" , "plain_normals.ply" , "meshlab_binary_le.ply" , "open3d_ascii.ply" , "vtk_big_endian.ply" , "blender_crlf_ascii.ply" ,
		"sized_types_binary_le.ply" , "scanner_big_endian.ply" , "edges_materials_ascii.ply" , "vertex_index_ascii.ply" , "int_counts_binary_le.ply" } )
	{
		SCOPED_TRACE( name );
		const Outcome reference = ThroughPolygons( Fixture( name ) );
		EXPECT_EQ( reference.error , "" );
		ExpectSameOutcome( Direct( Fixture( name ) ) , reference );
		ExpectMeshOfOutcome( Fixture( name ) , reference );
	}

	// Generated meshes in each file type: every vertex property type, every integer count type with several index
	// types, normals whole, missing or partial, with and without extra properties and elements; then the same
	// meshes with faces that fail one check or both.
	std::mt19937 rng{ 0 };
	std::vector< std::array< double , 6 > > vertices;
	std::vector< std::vector< uint32_t > > faces;
	RandomMesh( rng , 300 , 1200 , vertices , faces );
	std::vector< MeshLayout > layouts;
	int n = 0;
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_BIG_ENDIAN , PLY::FILE_BINARY_LITTLE_ENDIAN } )
	{
		for( int t=1 ; t<=20 ; t++ , n++ ) layouts.push_back( { fileType , t , 21-t , Vantrel::PLY_UCHAR , Vantrel::PLY_INT , n%3==0 ? 3 : n%3==1 ? 0 : 2 , n%2==0 } );
		for( int c : { Vantrel::PLY_UCHAR , Vantrel::PLY_CHAR , Vantrel::PLY_USHORT , Vantrel::PLY_SHORT , Vantrel::PLY_INT , Vantrel::PLY_UINT , Vantrel::PLY_UINT_8 , Vantrel::PLY_INT_32 , Vantrel::PLY_FLOAT } )
			for( bool extras : { false , true } ) layouts.push_back( { fileType , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , c , Vantrel::PLY_INT , 3 , extras } );
		for( int i : { Vantrel::PLY_UINT , Vantrel::PLY_USHORT , Vantrel::PLY_INT_16 , Vantrel::PLY_FLOAT , Vantrel::PLY_DOUBLE } )
			for( bool extras : { false , true } ) layouts.push_back( { fileType , Vantrel::PLY_DOUBLE , Vantrel::PLY_FLOAT , Vantrel::PLY_UCHAR , i , 3 , extras } );
	}
	struct Variant { const char *what ; bool fails ; std::function< void ( std::vector< std::vector< uint32_t > > & ) > change; };
	const Variant variants[] =
	{
		{ "triangles" , false , []( std::vector< std::vector< uint32_t > > & ){} } ,
		{ "a quad" , true , []( std::vector< std::vector< uint32_t > > &f ){ f[900].push_back( 0 ); } } ,
		{ "a bad index before a quad" , true , []( std::vector< std::vector< uint32_t > > &f ){ f[3][1] = 300 ; f[1199] = { 1 , 2 } ; f[1000] = { 0 , 1 , 2 , 3 , 4 }; } } ,
		{ "a bad index" , true , []( std::vector< std::vector< uint32_t > > &f ){ f[1077][2] = 305; } } ,
		{ "an empty face" , true , []( std::vector< std::vector< uint32_t > > &f ){ f[0].clear(); } } ,
	};
	for( const MeshLayout &layout : layouts ) for( const Variant &variant : variants )
	{
		const std::string name = "layout_" + std::to_string( layout.fileType ) + "_" + std::to_string( layout.coordinateType ) + "_" + std::to_string( layout.countType ) + "_" + std::to_string( layout.indexType ) + ".ply";
		SCOPED_TRACE( name + ", " + variant.what );
		std::vector< std::vector< uint32_t > > changed = faces;
		variant.change( changed );
		WriteLayout( Path( name ) , layout , vertices , changed );
		const Outcome reference = ThroughPolygons( Path( name ) );
		ExpectSameOutcome( Direct( Path( name ) ) , reference );
		EXPECT_EQ( reference.error.empty() , !variant.fails ) << reference.error;
		ExpectMeshOfOutcome( Path( name ) , reference );
	}
}

TEST_F( PlyMesh , DirectTrianglesKeepTheOrderOfChecksAndFailures )
{
	const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	const std::string faces = "property list uchar int vertex_indices\n";
	struct Case { const char *what ; std::string text ; const char *error; };
	const Case cases[] =
	{
		// A later face element replaces the faces of the first, with its quad.
		{ "quad replaced" , "ply\nformat ascii 1.0\n" + vertices + "element face 2\n" + faces + "element face 1\n" + faces + "end_header\n" + records + "4 0 1 2 0\n3 0 1 2\n3 2 1 0\n" , "" } ,
		{ "quad replacing" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\n" + faces + "element face 2\n" + faces + "end_header\n" + records + "3 0 1 2\n3 2 1 0\n4 0 1 2 0\n" ,
			"Tolvane::PLY::ReadSimplices\nExpected polygon with 3 vertices: 4" } ,
		// The vertex count of the check is that of the last vertex element.
		{ "more vertices later" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\n" + faces + "element vertex 4\nproperty float x\nend_header\n" + records + "3 0 1 3\n1\n2\n3\n4\n" , "" } ,
		{ "fewer vertices later" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\n" + faces + "element vertex 2\nproperty float x\nend_header\n" + records + "3 0 1 2\n1\n2\n" ,
			"Tolvane::PLY::ReadSimplices\nFace 0 has vertex index 2, not below the vertex count 2" } ,
		// Checks come after the whole file is read: a conversion error in a later element comes first.
		{ "quad, then a bad word" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\n" + faces + "element stamp 1\nproperty int64 t\nend_header\n" + records + "4 0 1 2 0\nx\n" ,
			"Vantrel::PlyFile::_ascii_get_element\nRecord 0 of element 'stamp', property 't': \"x\" is not an int64 (a decimal integer from -9223372036854775808 to 9223372036854775807)" } ,
		{ "index 2^32-1 of a uint list" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\nproperty list uchar uint vertex_indices\nend_header\n" + records + "3 0 4294967295 2\n" ,
			"Tolvane::PLY::ReadSimplices\nFace 0 has vertex index 4294967295, not below the vertex count 3" } ,
		{ "the first of two quads" , "ply\nformat ascii 1.0\n" + vertices + "element face 3\n" + faces + "end_header\n" + records + "3 0 1 2\n5 0 1 2 0 1\n4 0 1 2 0\n" ,
			"Tolvane::PLY::ReadSimplices\nExpected polygon with 3 vertices: 5" } ,
	};
	const std::vector< TriangleIndex > before = { TriangleIndex( 7 , 8 , 9 ) };
	// Many faces, so that the two polygons that are no triangles lie far apart.
	std::string many = "ply\nformat ascii 1.0\n" + vertices + "element face 20000\n" + faces + "end_header\n" + records;
	for( int f=0 ; f<20000 ; f++ ) many += f==100 ? "5 0 1 2 0 1\n" : f==18000 ? "4 0 1 2 0\n" : "3 0 1 2\n";
	const Case manyCase = { "the first of two polygons far apart" , many , "Tolvane::PLY::ReadSimplices\nExpected polygon with 3 vertices: 5" };
	std::vector< Case > all( std::begin( cases ) , std::end( cases ) );
	all.push_back( manyCase );
	for( const Case &c : all )
	{
		SCOPED_TRACE( c.what );
		WriteFile( Path( "case.ply" ) , c.text );
		Outcome reference , direct;
		try{ reference = ThroughPolygons( Path( "case.ply" ) , {} , before ); }
		catch( const std::invalid_argument & ){ reference.error = "std::invalid_argument"; }
		try{ direct = Direct( Path( "case.ply" ) , {} , before ); }
		catch( const std::invalid_argument & ){ direct.error = "std::invalid_argument"; }
		EXPECT_EQ( reference.error , c.error );
		if( reference.error=="std::invalid_argument" ) EXPECT_EQ( direct.error , reference.error );
		else
		{
			ExpectSameOutcome( direct , reference );
			ExpectMeshOfOutcome( Path( "case.ply" ) , reference );
		}
		// Triangles given in are unchanged by a failed read.
		if( !reference.error.empty() && reference.error!="std::invalid_argument" ){ EXPECT_TRUE( SameBytes( direct.triangles , before ) ); }
	}
	// Without a vertex element with records, the check is against the vertex records the caller passed in, which stay.
	WriteFile( Path( "novertices.ply" ) , "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nelement face 1\n" + faces + "end_header\n3 0 1 4\n" );
	for( size_t given : { 5 , 4 } )
	{
		SCOPED_TRACE( given );
		ExpectSameOutcome( Direct( Path( "novertices.ply" ) , std::vector< ReadVertex >( given ) ) , ThroughPolygons( Path( "novertices.ply" ) , std::vector< ReadVertex >( given ) ) );
	}

	// A file cut anywhere fails as it would through the polygons, also after a quad.
	std::mt19937 rng{ 0 };
	std::vector< std::array< double , 6 > > mesh;
	std::vector< std::vector< uint32_t > > meshFaces;
	RandomMesh( rng , 100 , 6000 , mesh , meshFaces );
	meshFaces[10].push_back( 1 );
	for( bool extras : { false , true } )
	{
		WriteLayout( Path( "whole.ply" ) , { PLY::FILE_BINARY_LITTLE_ENDIAN , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , Vantrel::PLY_UCHAR , Vantrel::PLY_INT , 3 , extras } , mesh , meshFaces );
		const std::string whole = ReadFile( Path( "whole.ply" ) );
		const size_t body = whole.find( "end_header\n" ) + 11 , faceStart = body + 100*24 + ( extras ? 100*5 + 16 : 0 );
		for( size_t cut : { body + 1000 , faceStart + 60000 , whole.size()-1 } )
		{
			SCOPED_TRACE( "extras " + std::to_string( extras ) + ", cut at " + std::to_string( cut ) );
			WriteFile( Path( "cut.ply" ) , whole.substr( 0 , cut ) );
			const std::string fatal = "Vantrel::get_binary_item\nfread() failed -- aborting.";
			EXPECT_EQ( ThroughPolygons( Path( "cut.ply" ) ).error , fatal );
			EXPECT_EQ( Direct( Path( "cut.ply" ) ).error , fatal );
			EXPECT_ERROR( { ReadMesh( Path( "cut.ply" ) ) ; } , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "fread() failed -- aborting." ) );
		}
	}
	WriteFile( Path( "cut.ply" ) , "ply\nformat ascii 1.0\n" + vertices + "element face 3\n" + faces + "end_header\n" + records + "4 0 1 2 0\n3 0 1 2\n" );
	const std::string fatal = "Vantrel::PlyFile::_ascii_get_element\nUnexpected end of file";
	EXPECT_EQ( ThroughPolygons( Path( "cut.ply" ) ).error , fatal );
	EXPECT_EQ( Direct( Path( "cut.ply" ) ).error , fatal );
}

namespace
{
	// Runs the action in a child process and returns its peak resident memory in MB, or -1 when the child did not end
	// with status 0 (the action must return normally there).
	long PeakMegabytesOfChild( const std::function< void ( void ) > &action )
	{
		const pid_t pid = fork();
		if( pid==0 )
		{
			try{ action(); }
			catch( ... ){ _exit( 2 ); }
			_exit( 0 );
		}
		int status = 0;
		struct rusage usage;
		if( wait4( pid , &status , 0 , &usage )!=pid || !WIFEXITED( status ) || WEXITSTATUS( status )!=0 ) return -1;
		return usage.ru_maxrss / 1024;
	}

	// Feeds the bytes into a pipe from a thread and reads them as a mesh through /dev/fd, where the size is unknown.
	std::string ReadThroughPipe( const std::string &bytes )
	{
		int fds[2];
		if( pipe( fds )!=0 ) return "no pipe";
		std::thread writer( [&]( void ){ size_t done = 0 ; while( done<bytes.size() ){ ssize_t k = write( fds[1] , bytes.data()+done , bytes.size()-done ) ; if( k<=0 ) break ; done += k; } close( fds[1] ); } );
		std::string error;
		try{ ReadMesh( "/dev/fd/" + std::to_string( fds[0] ) ); }
		catch( const Exception &e ){ error = e.what(); }
		writer.join();
		close( fds[0] );
		return error;
	}
}

TEST_F( PlyMesh , PipeWithHugeCountsFailsWithoutSizingByTheCount )
{
	// Counts no stream of this size can hold: storage grows only with what arrives, so the read ends at the end of the
	// stream with the record error, in a few megabytes.
	const std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty double x\nproperty double y\nproperty double z\n"
		"element face 4000000000\nproperty list uchar int vertex_indices\nend_header\n" + std::string( 100 , 0 );
	const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
		"element face 4000000000\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
	const std::string binaryList = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
		"element face 1\nproperty list int int vertex_indices\nend_header\n" + std::string( 72 , 0 ) + std::string( "\xff\xff\xff\x7f" , 4 ) + std::string( 100 , 0 );
	const struct { const char *what ; const std::string &bytes ; const char *message; } cases[] =
	{
		{ "binary counts" , binary , "fread() failed -- aborting." } , { "ASCII face count" , ascii , "Unexpected end of file" } , { "binary list count" , binaryList , "fread() failed -- aborting." } ,
	};
	for( const auto &c : cases )
	{
		SCOPED_TRACE( c.what );
		EXPECT_NE( ReadThroughPipe( c.bytes ).find( c.message ) , std::string::npos );
		const long peak = PeakMegabytesOfChild( [&]( void ){ if( ReadThroughPipe( c.bytes ).find( c.message )==std::string::npos ) throw 1; } );
		EXPECT_GE( peak , 0 );
		EXPECT_LT( peak , 200 ) << "MB";
	}
}

TEST_F( PlyMesh , IgnoredElementsAreSkippedWithoutKeepingTheirRecords )
{
	// 200000 records of an element the reader has no use for, with a list each: nothing of them is kept.
	std::string text = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
		"element extra 200000\nproperty list uchar int ids\nproperty float w\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n";
	for( int i=0 ; i<200000 ; i++ ) text += "3 1 2 3 0.5\n";
	text += "3 0 1 2\n";
	WriteFile( Path( "extra.ply" ) , text );
	const Mesh m = ReadMesh( Path( "extra.ply" ) );
	EXPECT_EQ( m.triangles.size() , 1u );
	const long peak = PeakMegabytesOfChild( [&]( void ){ ReadMesh( Path( "extra.ply" ) ); } );
	EXPECT_GE( peak , 0 );
	// Kept whole the records took about 20 MB (two heap blocks each); skipped they take nothing beyond the process itself.
	EXPECT_LT( peak , 3*static_cast< long >( text.size()>>20 ) + 40 ) << "MB";
	// A bad word in an ignored element is still an error.
	text.replace( text.find( "3 1 2 3 0.5" ) , 11 , "3 1 x 3 0.5" );
	WriteFile( Path( "extra.ply" ) , text );
	EXPECT_ERROR( ReadMesh( Path( "extra.ply" ) ) , "Record 0 of element 'extra', property 'ids': \"x\" is not an int" );
}

TEST_F( PlyMesh , ReadsFromMemory )
{
	const std::string text = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
	WriteFile( Path( "m.ply" ) , text );
	Mesh fromMemory;
	PLY::ReadTriangleMeshFromMemory( text.data() , text.size() , "memory" , fromMemory.positions , fromMemory.normals , fromMemory.triangles , fromMemory.fileType );
	ExpectSameMesh( fromMemory , ReadMesh( Path( "m.ply" ) ) );
	EXPECT_ERROR( PLY::ReadTriangleMeshFromMemory( text.data() , text.find( "end_header" ) , "memory" , fromMemory.positions , fromMemory.normals , fromMemory.triangles , fromMemory.fileType ) , "the file ends before" );
}
