/*
 * Exercises PLY mesh output and input with exact expectations on bytes, values, error texts and
 * peak memory. The writing side goes from vertex arrays through strided columns to
 * PLY::WritePolygons, or through WriteLayout, which builds a header of chosen property types step
 * by step. The reading side holds two paths against each other: Direct runs PLY::ReadTriangleMesh,
 * while ThroughPolygons rebuilds the same result from whole columns and serves as the reference.
 * ExpectMeshOfOutcome then derives from that reference what ReadMesh must return, with one normal
 * per vertex. The same bytes may also arrive through a pipe, where a thread has to write while the
 * test reads, and memory limits are measured in a forked child.
 */
#include <gtest/gtest.h>

#include "expect_error.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api/ReadMesh.h"
#include "io/LineWords.h"
#include "ply/Ply.h"
#include "ply_test_support.h"

using namespace Tolvane;
using namespace PlyTestSupport;

namespace
{
	typedef Point< double , 3 > Point3;

	// The nine values the tool writes per vertex: position, normal, vector.
	typedef std::array< double , 9 > WriteVertex;
	// The order must match that of MakeVertex: Columns pairs the c-th name with the c-th value of
	// a vertex, and ReadBack puts the column read under the c-th name back into slot c.
	const std::vector< std::string > WriteNames = { "x" , "y" , "z" , "nx" , "ny" , "nz" , "vf_0" , "vf_1" , "vf_2" };

	WriteVertex MakeVertex( const Point3 &p , const Point3 &n , const Point3 &v ){ return { p[0] , p[1] , p[2] , n[0] , n[1] , n[2] , v[0] , v[1] , v[2] }; }

	// The columns are views into the vertices, not copies: a start pointer and a step of 9 doubles
	// from one vertex to the next. Column 4 (ny) of vertex 2 is thus the double at 4+2*9 = 22. The
	// vector must outlive the columns and must not be resized while they are in use.
	std::vector< Vantrel::PlyColumn > Columns( const std::vector< WriteVertex > &vertices )
	{
		std::vector< Vantrel::PlyColumn > columns;
		// An empty vector has no vertices[0] to take an address from, so its nine columns carry a
		// null pointer; the writer is then given a vertex count of 0.
		for( size_t c=0 ; c<9 ; c++ ) columns.push_back( { vertices.empty() ? nullptr : vertices[0].data() + c , 9 } );
		return columns;
	}

	// The tool's output mesh: the nine columns and the triangles.
	void WriteTriangles( const std::string &path , const std::vector< WriteVertex > &vertices , const std::vector< TriangleIndex > &triangles , int fileType )
	{
		Vantrel::PlyListColumn faces;
		// One fixed length of 3 stands in for an offsets array. The cast reads the triangles as a
		// flat run of 32-bit indices, so TriangleIndex has to be exactly three packed 32-bit
		// values, 12 bytes, as the byte comparisons further down also take it to be.
		faces.items = reinterpret_cast< const uint32_t * >( triangles.data() ) , faces.length = 3;
		PLY::WritePolygons( path , WriteNames , Columns( vertices ) , vertices.size() , faces , triangles.size() , fileType );
	}

	// Writes faces of differing lengths by flattening them into one item array with offsets, where
	// face f spans items offsets[f] up to but not including offsets[f+1]. Faces { 0 , 1 , 2 } and
	// { 3 , 4 , 5 , 6 } give the offsets 0, 3, 7: one entry more than there are faces, starting
	// with the 0 put in at construction.
	void WritePolygons( const std::string &path , const std::vector< WriteVertex > &vertices , const std::vector< std::vector< uint32_t > > &polygons , int fileType )
	{
		std::vector< uint32_t > items;
		std::vector< uint64_t > offsets( 1 , 0 );
		for( const std::vector< uint32_t > &p : polygons ) items.insert( items.end() , p.begin() , p.end() ) , offsets.push_back( items.size() );
		Vantrel::PlyListColumn faces;
		// The item and offset pointers refer to the local vectors above, so they are taken only
		// after the last insertion, which could have moved the storage.
		faces.items = items.data() , faces.offsets = offsets.data();
		PLY::WritePolygons( path , WriteNames , Columns( vertices ) , vertices.size() , faces , polygons.size() , fileType );
	}

	// All nine vertex columns of a written file, vertex by vertex, and its face lists.
	int ReadBack( const std::string &path , std::vector< WriteVertex > &vertices , std::vector< std::vector< uint32_t > > &polygons )
	{
		// Opened without a fallback for errors: a file that cannot be read throws out of the
		// helper and fails the test that called it.
		std::unique_ptr< Vantrel::PlyFile > ply = PLY::OpenPly( path );
		Vantrel::PlyColumns v , f;
		v.names = WriteNames , f.list = "vertex_indices";
		ply->read_columns( "vertex" , v );
		ply->read_columns( "face" , f );
		// Takes element 0 to be the vertex element, which holds for files from the two writers
		// above. Slots are created first because the values arrive column by column and are turned
		// back into one array per vertex.
		vertices.assign( ply->elements[0].count , WriteVertex() );
		for( size_t c=0 ; c<9 ; c++ ) for( size_t i=0 ; i<vertices.size() ; i++ ) vertices[i][c] = v.values[c][i];
		polygons.clear();
		// Comparing r+1 with the size, instead of r with size-1, keeps the loop from running when
		// the offsets are empty, where the unsigned subtraction would wrap round to a huge bound.
		for( size_t r=0 ; r+1<f.offsets.size() ; r++ ) polygons.emplace_back( f.items.begin() + f.offsets[r] , f.items.begin() + f.offsets[r+1] );
		return ply->file_type;
	}

	// The action must throw InvalidInputError (what IO.h promises for content that cannot be used) from the named
	// function of Ply.h with exactly this message.
	void ExpectPlyException( const std::function< void ( void ) > &action , const std::string &function , const std::string &message )
	{
		// An exception of another type is not caught here; it leaves the helper and makes the
		// surrounding test fail, so the type is checked along with the text.
		try
		{
			action();
			ADD_FAILURE() << "no exception; expected " << message;
		}
		catch( const InvalidInputError &e )
		{
			const std::string text = e.what();
			// A search backwards from position 0 can match only at the start, so this is a prefix
			// test. The line number after the prefix is left open, so that moving code in the
			// header does not break the tests.
			EXPECT_EQ( text.rfind( "[ERROR] ply/Ply.h (Line " , 0 ) , 0u ) << text;
			// The report ends with the function and the message, each on a line of its own behind
			// eight spaces. Comparing the whole tail pins down both, and the size test before
			// compare() keeps the start position from wrapping on a shorter text.
			const std::string tail = "\n        " + function + "\n        " + message;
			EXPECT_TRUE( text.size()>=tail.size() && text.compare( text.size()-tail.size() , tail.size() , tail )==0 ) << text;
		}
	}

	// What the mesh reader gives: after a good read normals holds one entry per position, either
	// from the file or computed from the triangles. fileType is the format of the file read.
	struct Mesh
	{
		std::vector< Point3 > positions , normals;
		std::vector< TriangleIndex > triangles;
		int fileType = 0;
	};

	// Goes through the outermost mesh reader, which also fills in missing normals. Its exceptions
	// pass through to the caller, and the error tests rely on that.
	Mesh ReadMesh( const std::string &path )
	{
		Mesh m;
		tanfield::detail::ReadPlyMesh( path , m.positions , m.normals , m.triangles , m.fileType );
		return m;
	}

	// Compares the geometry only; a caller that cares about fileType checks it separately. The
	// sizes are asserted first since the loops index b by the size of a, and a failed assertion
	// leaves just this helper, not the test that called it.
	void ExpectSameMesh( const Mesh &a , const Mesh &b )
	{
		ASSERT_EQ( a.positions.size() , b.positions.size() );
		ASSERT_EQ( a.normals.size() , b.normals.size() );
		ASSERT_EQ( a.triangles.size() , b.triangles.size() );
		for( size_t i=0 ; i<a.positions.size() ; i++ ) EXPECT_EQ( a.positions[i] , b.positions[i] ) << "vertex " << i;
		for( size_t i=0 ; i<a.normals.size() ; i++ ) EXPECT_EQ( a.normals[i] , b.normals[i] ) << "normal " << i;
		for( size_t i=0 ; i<a.triangles.size() ; i++ ) for( int k=0 ; k<3 ; k++ ) EXPECT_EQ( a.triangles[i][k] , b.triangles[i][k] ) << "triangle " << i;
	}

	// The explicit size keeps zero bytes, at which a conversion from a C string would stop.
	std::string Raw( const void *data , size_t size ){ return std::string( static_cast< const char * >( data ) , size ); }
}

// The fixture shares its name with PLY::PlyMesh, the library's flat mesh struct used from Outcome
// onwards; the two are unrelated types.
class PlyMesh : public ScratchTest {};

TEST_F( PlyMesh , AsciiOutputIsExact )
{
	// The values each probe a case of number printing: 1.2345678 needs eight digits, 1e22 and
	// 1e-07 come out with an exponent, and -0.0 has to keep its sign as "-0".
	const std::vector< WriteVertex > vertices =
	{
		MakeVertex( Point3( 0.1 , 0.2 , 0.3 ) , Point3( 0 , 0 , 1 ) , Point3( 1 , 0.5 , 1e-07 ) ) ,
		MakeVertex( Point3( 1.2345678 , -2 , 1e22 ) , Point3( 0 , -0.0 , -1 ) , Point3( 0 , 0 , 0 ) ) ,
		MakeVertex( Point3( 0 , 1 , 0 ) , Point3( 0.6 , 0.8 , 0 ) , Point3( 3 , 2 , 1 ) ) ,
	};
	const std::vector< TriangleIndex > triangles = { TriangleIndex( 0 , 1 , 2 ) , TriangleIndex( 2 , 1 , 0 ) };
	// The expected text below also fixes the space that ends each record line, so a writer that
	// trims it would fail here.
	WriteTriangles( Path( "out.ply" ) , vertices , triangles , PLY::FILE_ASCII );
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
	// The fixture serves only for its format: none of its vertices or faces reach the output.
	EXPECT_EQ( input.fileType , PLY::FILE_BINARY_BIG_ENDIAN );
	// The rule under test: ASCII input gives ASCII output and everything else gives the host's
	// binary order, so big-endian input is not written back as big-endian. The path has no ending
	// here, while the result is read from "out.ply" below, so the writer must add it.
	WriteTriangles( Path( "out" ) , vertices , triangles , input.fileType==PLY::FILE_ASCII ? PLY::FILE_ASCII : PLY::FILE_BINARY_NATIVE );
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
	// Nine doubles of 8 bytes make 72. The vertex arrays are copied as they lie in memory, so the
	// records must follow each other without padding, and the header above, which names
	// little-endian, fits a little-endian host.
	for( const WriteVertex &v : vertices ) expected += Raw( v.data() , 72 );
	const uint8_t count = 3;
	// A triangle is one count byte and three 4-byte indices, 13 bytes in all. With the three
	// vertices the body comes to 3*72+13 = 229 bytes.
	expected += Raw( &count , 1 ) + Raw( &triangles[0] , 12 );
	const std::string written = ReadFile( Path( "out.ply" ) );
	EXPECT_EQ( written.size() , expected.size() );
	// Compared inside EXPECT_TRUE, so a mismatch does not print binary data; the size check before
	// it gives the readable hint.
	EXPECT_TRUE( written==expected );
}

TEST_F( PlyMesh , WriteAndReadBackExactlyInEveryFormat )
{
	// A fixed seed makes the same mesh on each run, so a failure can be repeated.
	std::mt19937 rng{ 0 };
	std::uniform_real_distribution< double > coordinate( -10 , 10 );
	std::vector< WriteVertex > vertices( 200 );
	// Three magnitudes per vertex: positions within 10, normals within 1e-8 and vectors within
	// 1e13. Printed with a fixed number of decimals or with too few digits, at least one of the
	// groups would not come back exactly.
	for( WriteVertex &v : vertices ) for( int c=0 ; c<3 ; c++ ) v[c] = coordinate( rng ) , v[3+c] = coordinate( rng )*1e-9 , v[6+c] = coordinate( rng )*1e12;
	std::vector< std::vector< uint32_t > > polygons( 150 );
	for( std::vector< uint32_t > &p : polygons )
	{
		// The remainder is 0 to 4, so the polygons have 3 to 7 corners and the offsets cannot be
		// mistaken for multiples of 3.
		p.resize( 3 + rng()%5 );
		for( uint32_t &i : p ) i = static_cast< uint32_t >( rng()%vertices.size() );
	}
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_BIG_ENDIAN , PLY::FILE_BINARY_LITTLE_ENDIAN , PLY::FILE_BINARY_NATIVE } )
	{
		SCOPED_TRACE( fileType );
		WritePolygons( Path( "poly.ply" ) , vertices , polygons , fileType );
		std::vector< WriteVertex > readVertices;
		std::vector< std::vector< uint32_t > > readPolygons;
		// A file does not record that it was written as native, only the byte order, so native
		// reads back as little-endian on the host these tests expect.
		EXPECT_EQ( ReadBack( Path( "poly.ply" ) , readVertices , readPolygons ) , fileType==PLY::FILE_BINARY_NATIVE ? PLY::FILE_BINARY_LITTLE_ENDIAN : fileType );
		// Doubles are compared for equality, without a tolerance: the ASCII text too must carry
		// enough digits to restore each value.
		EXPECT_TRUE( readVertices==vertices );
		EXPECT_EQ( readPolygons , polygons );
		// The polygon reader gives the same.
		std::vector< double > positions;
		std::vector< uint32_t > items;
		std::vector< uint64_t > offsets;
		// Here positions is flat, three doubles per vertex, and the normals and vectors of the
		// file are not asked for; offsets has one entry more than there are polygons.
		PLY::ReadPolygons( Path( "poly.ply" ) , positions , items , offsets );
		ASSERT_EQ( positions.size() , 3*vertices.size() );
		for( size_t i=0 ; i<vertices.size() ; i++ ) for( int c=0 ; c<3 ; c++ ) EXPECT_EQ( positions[3*i+c] , vertices[i][c] );
		ASSERT_EQ( offsets.size() , polygons.size()+1 );
		for( size_t f=0 ; f<polygons.size() ; f++ ) EXPECT_EQ( std::vector< uint32_t >( items.begin() + offsets[f] , items.begin() + offsets[f+1] ) , polygons[f] );
	}
	// Triangles through the triangle writer and the mesh reader.
	std::vector< TriangleIndex > triangles( 100 );
	// The bound 200 is the number of vertices made above; an index of 200 or more would make
	// ReadMesh throw.
	for( TriangleIndex &t : triangles ) t = TriangleIndex( rng()%200 , rng()%200 , rng()%200 );
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_NATIVE } )
	{
		// The name goes in without an ending and the file is read as "tri.ply", so the appended
		// ending is covered in both formats.
		WriteTriangles( Path( "tri" ) , vertices , triangles , fileType );
		const Mesh m = ReadMesh( Path( "tri.ply" ) );
		ASSERT_EQ( m.positions.size() , vertices.size() );
		for( size_t i=0 ; i<vertices.size() ; i++ ) EXPECT_EQ( m.positions[i] , Point3( vertices[i][0] , vertices[i][1] , vertices[i][2] ) );
		for( size_t i=0 ; i<vertices.size() ; i++ ) EXPECT_EQ( m.normals[i] , Point3( vertices[i][3] , vertices[i][4] , vertices[i][5] ) );
		ASSERT_EQ( m.triangles.size() , triangles.size() );
		for( size_t t=0 ; t<triangles.size() ; t++ ) EXPECT_EQ( std::memcmp( &m.triangles[t] , &triangles[t] , 12 ) , 0 );
	}
}

TEST_F( PlyMesh , PolygonOfMoreThan255CornersKeepsAnIntCount )
{
	// A byte count holds 255 corners; one more needs the wider count, for every face of the file.
	const std::vector< WriteVertex > vertices( 300 , WriteVertex() );
	// The two sizes sit on either side of the limit of a byte: 255 is the largest count it holds,
	// 256 would wrap to 0.
	for( size_t corners : { size_t( 255 ) , size_t( 256 ) } )
	{
		SCOPED_TRACE( corners );
		// The triangle beside the large polygon shows that the count type belongs to the whole
		// element: with 256 corners its count of 3 takes four bytes too.
		std::vector< std::vector< uint32_t > > polygons = { { 0 , 1 , 2 } , std::vector< uint32_t >( corners ) };
		for( size_t k=0 ; k<corners ; k++ ) polygons[1][k] = static_cast< uint32_t >( k );
		const std::string header = std::string( "property list " ) + ( corners>255 ? "int" : "uchar" ) + " int vertex_indices\n";
		for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_NATIVE } )
		{
			WritePolygons( Path( "big.ply" ) , vertices , polygons , fileType );
			const std::string written = ReadFile( Path( "big.ply" ) );
			EXPECT_NE( written.find( "element face 2\n" + header + "end_header\n" ) , std::string::npos ) << written.substr( 0 , 400 );
			// Two counts plus 3+corners indices of 4 bytes. For 255 corners that is 1*2+4*258 =
			// 1034 bytes, for 256 it is 4*2+4*259 = 1044.
			const size_t faceBytes = ( corners>255 ? 4 : 1 )*2 + 4*( 3+corners );
			// The body starts 11 characters after the start of "end_header\n", the length of that
			// line with its newline, and holds 300 vertices of 72 bytes before the faces. ASCII
			// sizes depend on the digits, so only the binary file is measured.
			if( fileType!=PLY::FILE_ASCII ){ EXPECT_EQ( written.size() , written.find( "end_header\n" )+11 + 300*72 + faceBytes ); }
			std::vector< WriteVertex > readVertices;
			std::vector< std::vector< uint32_t > > readPolygons;
			ReadBack( Path( "big.ply" ) , readVertices , readPolygons );
			EXPECT_EQ( readPolygons , polygons );
		}
	}
}

TEST_F( PlyMesh , UpperCaseEndingGetsPlyAppendedWhenWritten )
{
	// The ending is matched by case when writing: ".PLY" does not count as ".ply". One vertex and
	// no triangles are enough, as the test is about names only.
	WriteTriangles( Path( "mesh.PLY" ) , std::vector< WriteVertex >( 1 , WriteVertex() ) , {} , PLY::FILE_ASCII );
	EXPECT_TRUE( std::filesystem::exists( Path( "mesh.PLY.ply" ) ) );
	EXPECT_FALSE( std::filesystem::exists( Path( "mesh.PLY" ) ) );
	// Reading takes the name as given: mesh.PLY is not rewritten to mesh.PLY.ply.
	EXPECT_EQ( ReadMesh( Path( "mesh.PLY.ply" ) ).positions.size() , 1u );
	// At this point only mesh.PLY.ply exists, so success here would mean that the reader had added
	// the ending by itself.
	EXPECT_THROW( ReadMesh( Path( "mesh.PLY" ) ) , IOFailure );
	std::filesystem::rename( Path( "mesh.PLY.ply" ) , Path( "mesh.PLY" ) );
	EXPECT_EQ( ReadMesh( Path( "mesh.PLY" ) ).positions.size() , 1u );
}

TEST_F( PlyMesh , NormalsFromTheFileOrAreaWeighted )
{
	// Two triangles in the z=0 plane sharing the edge 1-2: cross products ( 0 , 0 , 2 ) and ( 0 , 0 , 7 ).
	const std::string positions = "0 0 0\n2 0 0\n0 1 0\n3 3 0\n";
	// The second face is wound 1 3 2, so its normal points the same way as the first: ( 1 , 3 , 0
	// ) x ( -2 , 1 , 0 ) has z = 1*1+3*2 = 7. With the opposite winding the two would partly
	// cancel at the shared vertices.
	const std::string faces = "3 0 1 2\n3 1 3 2\n";
	const std::string header = "ply\nformat ascii 1.0\nelement vertex 4\n";
	const std::string faceHeader = "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
	WriteFile( Path( "none.ply" ) , header + "property float x\nproperty float y\nproperty float z\n" + faceHeader + positions + faces );
	// nx and ny without nz do not make a normal. The fives in the records must be dropped, and the
	// result must equal that of the file without normals.
	WriteFile( Path( "partial.ply" ) , header + "property float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n" + faceHeader +
		"0 0 0 5 5\n2 0 0 5 5\n0 1 0 5 5\n3 3 0 5 5\n" + faces );
	// nz is declared first and apart from nx and ny, so the components have to be found by name.
	// The record "3 0 0 0 1 2" is nz=3, position ( 0 , 0 , 0 ), nx=1, ny=2, which gives the normal
	// ( 1 , 2 , 3 ).
	WriteFile( Path( "full.ply" ) , header + "property double nz\nproperty double x\nproperty double y\nproperty double z\nproperty double nx\nproperty double ny\n" + faceHeader +
		"3 0 0 0 1 2\n0 2 0 0 0.5 0\n-1 0 1 0 0 0\n0 3 3 0 0 0\n" + faces );
	// Each vertex holds the plain sum over its faces: vertex 0 lies in the first only (2),
	// vertices 1 and 2 in both (2+7 = 9), vertex 3 in the second only (7). The sums are neither
	// averaged nor scaled to unit length.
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
	// The last normal is zero and has to stay zero: a normal present in the file is not replaced
	// by a computed one, even when it has no direction.
	const std::vector< Point3 > given = { Point3( 1 , 2 , 3 ) , Point3( 0.5 , 0 , 0 ) , Point3( 0 , 0 , -1 ) , Point3( 0 , 0 , 0 ) };
	ASSERT_EQ( m.normals.size() , 4u );
	for( int i=0 ; i<4 ; i++ ) EXPECT_EQ( m.normals[i] , given[i] ) << i;
	EXPECT_EQ( m.positions[1] , Point3( 2 , 0 , 0 ) );
}

TEST_F( PlyMesh , RealFileLayoutsReadAsTheirPlainTwin )
{
	// The twins hold the same mesh in the simplest layout. Spot checks on them come first, because
	// the fixtures below are compared only with what these two reads returned.
	const Mesh plain = ReadMesh( Fixture( "plain.ply" ) );
	const Mesh plainNormals = ReadMesh( Fixture( "plain_normals.ply" ) );
	ASSERT_EQ( plain.positions.size() , 6u );
	ASSERT_EQ( plain.triangles.size() , 8u );
	EXPECT_EQ( plain.positions[2] , Point3( 0 , 2.25 , -0.125 ) );
	EXPECT_EQ( plain.triangles[7][2] , 5u );
	EXPECT_EQ( plainNormals.normals[5] , Point3( 0.25 , -0.5 , -1 ) );
	// Without normals in the file both twins differ only in the normals.
	for( size_t i=0 ; i<plain.positions.size() ; i++ ) EXPECT_EQ( plain.positions[i] , plainNormals.positions[i] );

	// normals tells which twin applies: the one whose normals come from the file, or the one for
	// which the reader computes them from the faces.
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
		// For a layout without normals this compares computed normals on both sides, exactly, so
		// the positions and the order of the faces have to agree as well.
		ExpectSameMesh( m , c.normals ? plainNormals : plain );
	}
}

TEST_F( PlyMesh , MalformedMeshesThrow )
{
	const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	// The three vertices have the indices 0 to 2, so index 3 is the first that is out of range.
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	struct Case { const char *what ; std::string text ; std::string function ; std::string message; };
	// Each text has one fault, and the function named differs with the stage that finds it: the
	// layout faults come from ReadPolygons, the checks of corners and indices from ReadSimplices.
	// Face numbers count from 0, so the second face is "Face 1".
	const Case cases[] =
	{
		{ "quad" , "ply\nformat ascii 1.0\n" + vertices + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 1 2\n4 0 1 2 0\n" ,
			"Tolvane::PLY::ReadSimplices" , std::string( "Face 1 has 4 corners, not 3; " ) + Tolvane::TriangulateAdvice } ,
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
		// A message in the table that ends with a space stops just before the file name, which is
		// known only at run time; it is completed with the path below.
		const bool namesFile = c.message.back()==' ';
		// Holds back what is written to stderr during the read. The captured text is thrown away,
		// as only the exception is checked, but the capture has to be ended in each round before
		// the next one starts.
		testing::internal::CaptureStderr();
		ExpectPlyException( [&]( void ){ ReadMesh( passed ); } , c.function , c.message + ( namesFile ? Path( "bad.ply" ) : "" ) );
		testing::internal::GetCapturedStderr();
	}
	// An index of 2^31 in a binary uint list is shown as the file holds it, not as a negative int.
	{
		// Binary and declared as uint, so that the index is held as an unsigned 32-bit value in
		// the file; the same bits read as int would be -2147483648.
		std::string binary = "ply\nformat binary_little_endian 1.0\n" + vertices + "element face 1\nproperty list uchar uint vertex_indices\nend_header\n";
		const float coordinates[9] = { 0 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 0 };
		binary.append( reinterpret_cast< const char * >( coordinates ) , sizeof( coordinates ) );
		const uint32_t indices[3] = { 0 , 2147483648u , 2 };
		// The single count byte with the value 3, matching the uchar in the header.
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
	// The vertex element declares x alone, and both counts are 0. A file without records is still
	// a valid, empty mesh, and its format is reported.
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
	// The second layout lists z, y, x, so its record "0 0 1" is the point ( 1 , 0 , 0 ). Columns
	// positions kept from the first element would give ( 0 , 0 , 1 ) instead.
	EXPECT_EQ( twice.positions[0] , Point3( 1 , 0 , 0 ) );
	EXPECT_EQ( twice.positions[2] , Point3( 0 , 0 , 1 ) );
	// The second element has no normals: they are area-weighted.
	EXPECT_EQ( twice.normals[0] , Point3( 1 , 1 , 1 ) );
}

TEST_F( PlyMesh , TruncatedRecordsAreFatal )
{
	WriteFile( Path( "cut.ply" ) , "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n" );
	// Records count from 0: two of three lines are there, so the first missing one is record 2,
	// and the error names the vertex element although the faces are missing as well.
	EXPECT_ERROR( ReadMesh( Path( "cut.ply" ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file at record 2 of element 'vertex' (the header declares 3 records)" ) );
	std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
	// A record is three doubles, 24 bytes. The 40 bytes hold record 0 and 16 bytes of record 1, so
	// the file ends inside a record and not between two.
	binary += std::string( 40 , 0 );
	WriteFile( Path( "cut2.ply" ) , binary );
	EXPECT_ERROR( ReadMesh( Path( "cut2.ply" ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "Unexpected end of file at record 1 of element 'vertex' (the header declares 2 records)" ) );
	// A count that no file of this size can hold is not sized by: the records there are read, and the first missing named.
	WriteFile( Path( "huge.ply" ) , "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty double x\nend_header\n" + std::string( 64 , 0 ) );
	// 64 bytes are eight records of one double, numbered 0 to 7, so record 8 is the first that is
	// missing.
	EXPECT_ERROR( ReadMesh( Path( "huge.ply" ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "Unexpected end of file at record 8 of element 'vertex' (the header declares 4000000000 records)" ) );
}

TEST_F( PlyMesh , ConversionErrorsPropagateAndFreeWhatWasRead )
{
	// The 64-bit word after each list is no number: the error comes after the list's array was allocated.
	const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	WriteFile( Path( "face.ply" ) , header + "element face 1\nproperty list uchar int vertex_indices\nproperty longlong stamp\nend_header\n" + records + "3 0 1 2 x\n" );
	EXPECT_THROW( ReadMesh( Path( "face.ply" ) ) , InvalidInputError );
	// The bad value sits in the second record, after a first one that reads well, and is a number
	// too large: 99999999999999999999 is above 2^64-1 = 18446744073709551615. The element is one
	// the mesh does not use, yet its words are converted.
	WriteFile( Path( "other.ply" ) , header + "element tag 2\nproperty list uchar int ids\nproperty uint64 stamp\nend_header\n" + records + "2 0 1 5\n1 2 99999999999999999999\n" );
	EXPECT_THROW( ReadMesh( Path( "other.ply" ) ) , InvalidInputError );
	WriteFile( Path( "count.ply" ) , header + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + records + "3 0 1 2\n" );
	std::string text = ReadFile( Path( "count.ply" ) );
	// Swaps the count for a letter; 16 is the length of "element vertex 3". The rest of the file
	// stays valid, so the error can only come from the count in the header.
	text.replace( text.find( "element vertex 3" ) , 16 , "element vertex z" );
	WriteFile( Path( "count.ply" ) , text );
	EXPECT_THROW( ReadMesh( Path( "count.ply" ) ) , InvalidInputError );
}

namespace
{
	// What a read gives: the mesh, or the function and message of the Exception thrown.
	struct Outcome
	{
		// After a failed read this is still the mesh that was passed in as the starting value, so
		// comparing two outcomes also compares what a failure leaves behind.
		PLY::PlyMesh mesh;
		// Empty stands for success; the tests use that to tell the two cases apart.
		std::string error;
	};

	// "function\nmessage" of an Exception's report (its lines after the location, without their indentation).
	std::string FunctionAndMessage( const Exception &e )
	{
		// The first line, which holds the location, is dropped by starting at the first newline. A
		// report "place\n        f\n        m" gives "f\nm", so errors can be compared without
		// regard to the line that raised them.
		std::string text = e.what() , out;
		size_t line = text.find( '\n' );
		while( line!=std::string::npos )
		{
			// The search for the first non-space skips the indentation; end is the next newline,
			// or npos on the last line, which is then taken to its end and finishes the loop.
			const size_t start = text.find_first_not_of( ' ' , line+1 ) , end = text.find( '\n' , line+1 );
			if( !out.empty() ) out += "\n";
			out += text.substr( start , end==std::string::npos ? std::string::npos : end-start );
			line = end;
		}
		return out;
	}

	// The triangle mesh by its definition, on the plain reader: every list read whole into columns, then the first
	// polygon that is no triangle, then the first index not below the vertex count; the mesh is set only when both
	// checks pass.
	Outcome ThroughPolygons( const std::string &path , const PLY::PlyMesh &before={} )
	{
		// The mesh starts as the one given in and is overwritten only in the last step of the try
		// block, so each way of failing leaves it as it was.
		Outcome o;
		o.mesh = before;
		try
		{
			std::unique_ptr< Vantrel::PlyFile > ply = PLY::OpenPly( path );
			Vantrel::PlyColumns vertices , faces;
			vertices.names = { "x" , "y" , "z" , "nx" , "ny" , "nz" };
			uint64_t vertexCount = 0;
			bool unsignedList = false;
			for( const Vantrel::PlyElement &e : ply->elements )
			{
				// Elements with a count of 0 are passed over before their properties are looked
				// at, so an empty element without properties is no error, and vertexCount stays 0
				// when no vertex record exists.
				if( !e.count ) continue;
				// Faults found here are thrown as strings already in the "function\nmessage" form
				// that FunctionAndMessage makes from the library's exceptions, so both end up in
				// o.error alike.
				if( e.properties.empty() ) throw std::string( "Tolvane::PLY::ReadPolygons\ncould not get element description for: " + e.name );
				// A later vertex element overwrites the columns and the count of an earlier one;
				// the index check after the loop therefore uses the last count.
				if( e.name=="vertex" ){ ply->read_columns( e.name , vertices ) ; vertexCount = e.count; }
				else if( e.name=="face" )
				{
					// Cleared so that a second face element picks its list by its own properties
					// and does not keep the name found in the first.
					faces.list.clear();
					// The outer loop runs over the names, so "vertex_indices" wins over
					// "vertex_index" whatever their order in the file. The empty test stops at the
					// first hit, and the comma puts the signedness, needed for the error text,
					// under the same condition.
					for( const char *name : { "vertex_indices" , "vertex_index" } ) for( const Vantrel::PlyProperty &p : e.properties ) if( faces.list.empty() && p.name==name ) faces.list = name , unsignedList = !Vantrel::ply_type_is_signed( p.disk_type );
					ply->read_columns( e.name , faces );
				}
				else ply->skip_records( e.name );
			}
			// The corner check covers all faces before any index is looked at. That order decides
			// which error is reported, and it makes k/3 below the right face number, since by then
			// each face has exactly three items. Without faces the offsets are empty and the loop
			// does not run.
			for( size_t f=0 ; f+1<faces.offsets.size() ; f++ ) if( faces.offsets[f+1]-faces.offsets[f]!=3 )
				throw std::string( "Tolvane::PLY::ReadSimplices\nFace " + std::to_string( f ) + " has " + std::to_string( faces.offsets[f+1]-faces.offsets[f] ) + ( faces.offsets[f+1]-faces.offsets[f]==1 ? " corner" : " corners" ) + ", not 3; " + Tolvane::TriangulateAdvice );
			// A bad index is shown as the file holds it: unsigned for an unsigned list type.
			for( size_t k=0 ; k<faces.items.size() ; k++ ) if( faces.items[k]>=vertexCount )
				throw std::string( "Tolvane::PLY::ReadSimplices\nFace " + std::to_string( k/3 ) + " has vertex index " + ( unsignedList ? std::to_string( faces.items[k] ) : std::to_string( static_cast< int32_t >( faces.items[k] ) ) ) + ", not below the vertex count " + std::to_string( vertexCount ) );
			PLY::PlyMesh m;
			m.fileType = ply->file_type;
			// Starts from zeros because a coordinate missing from the file is no error: a vertex
			// element with only x gives points ( x , 0 , 0 ).
			m.positions.assign( 3*vertexCount , 0. );
			for( size_t c=0 ; c<3 ; c++ ) if( vertices.found[c] ) for( size_t v=0 ; v<vertexCount ; v++ ) m.positions[3*v+c] = vertices.values[c][v];
			// Normals count only when all three components are present. Otherwise the vector stays
			// empty, which tells ExpectMeshOfOutcome to expect computed ones.
			if( vertices.found[3] && vertices.found[4] && vertices.found[5] )
			{
				m.normals.assign( 3*vertexCount , 0. );
				for( size_t c=0 ; c<3 ; c++ ) for( size_t v=0 ; v<vertexCount ; v++ ) m.normals[3*v+c] = vertices.values[3+c][v];
			}
			m.triangles = faces.items;
			o.mesh = m;
		}
		catch( const Exception &e ){ o.error = FunctionAndMessage( e ); }
		catch( const std::string &s ){ o.error = s; }
		return o;
	}

	// Runs the reader under test and puts its result in the form of the reference. The mesh is
	// filled with before first and handed over directly, so a reader that changes it and then
	// fails is noticed. Only exceptions derived from Exception are turned into text.
	Outcome Direct( const std::string &path , const PLY::PlyMesh &before={} )
	{
		Outcome o;
		o.mesh = before;
		try{ PLY::ReadTriangleMesh( path , o.mesh ); }
		catch( const Exception &e ){ o.error = FunctionAndMessage( e ); }
		return o;
	}

	// Compares bits, not values: 0 and -0 differ here, and a NaN equals itself, both unlike ==.
	// Empty vectors are handled first because their data() may be null, which memcmp must not be
	// given even for a length of 0.
	template< typename T > bool SameBytes( const std::vector< T > &a , const std::vector< T > &b ){ return a.size()==b.size() && ( a.empty() || std::memcmp( a.data() , b.data() , a.size()*sizeof( T ) )==0 ); }

	// The meshes are compared after failures too, so both paths must leave the same mesh behind,
	// not merely report the same error.
	void ExpectSameOutcome( const Outcome &direct , const Outcome &reference )
	{
		EXPECT_EQ( direct.error , reference.error );
		EXPECT_EQ( direct.mesh.fileType , reference.mesh.fileType );
		EXPECT_TRUE( SameBytes( direct.mesh.positions , reference.mesh.positions ) );
		EXPECT_TRUE( SameBytes( direct.mesh.normals , reference.mesh.normals ) );
		EXPECT_TRUE( SameBytes( direct.mesh.triangles , reference.mesh.triangles ) );
	}

	// The mesh with one normal per vertex against its definition on top of the reference outcome: the file's normals
	// when it has all three components, else area-weighted.
	void ExpectMeshOfOutcome( const std::string &path , const Outcome &reference )
	{
		Mesh m;
		std::string error;
		try{ m = ReadMesh( path ); }
		catch( const Exception &e ){ error = FunctionAndMessage( e ); }
		EXPECT_EQ( error , reference.error );
		// A failed read gives no mesh to compare; the agreement of the two errors has been checked
		// by now.
		if( !reference.error.empty() ) return;
		const PLY::PlyMesh &r = reference.mesh;
		// Converts the flat arrays of the reference into points and triangles, three entries to
		// one, so that the comparison at the end can run over the types the reader returns.
		Mesh expected;
		expected.fileType = r.fileType;
		for( size_t v=0 ; v<r.positions.size()/3 ; v++ ) expected.positions.push_back( Point3( r.positions[3*v] , r.positions[3*v+1] , r.positions[3*v+2] ) );
		for( size_t t=0 ; t<r.triangles.size()/3 ; t++ ) expected.triangles.push_back( TriangleIndex( r.triangles[3*t] , r.triangles[3*t+1] , r.triangles[3*t+2] ) );
		if( !r.normals.empty() ) for( size_t v=0 ; v<r.normals.size()/3 ; v++ ) expected.normals.push_back( Point3( r.normals[3*v] , r.normals[3*v+1] , r.normals[3*v+2] ) );
		else
		{
			// Summed in file order and unnormalised. The order matters because the result is
			// compared bit by bit and floating-point sums change with the order of their terms.
			expected.normals.assign( expected.positions.size() , Point3() );
			for( const TriangleIndex &t : expected.triangles )
			{
				// The length of the cross product is twice the triangle's area, so adding it
				// unscaled to the three corners weights each face by its size.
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
		// All but the first are type codes of Vantrel; countType and indexType describe the list
		// of the face element.
		int fileType , coordinateType , normalType , countType , indexType;
		int normals;   // 3, 0 or 2 components
		// Adds scalars around the coordinates, an edge element before the faces, a material
		// element after them, and a scalar and a second list beside the indices, so the reader has
		// to step over data in each of these places.
		bool extras;
	};

	// The value nearest v that a property of the type holds, so that the writer takes it.
	double Representable( int type , double v )
	{
		// Values that do not fit the type are adapted before writing, so that the file holds
		// exactly what was put in. For -57.8 a float gives the nearest float, a signed integer -57
		// and an unsigned one 57. The fraction is cut off, and the range of the integer type is
		// not checked: the values have to stay small enough for it.
		if( type==Vantrel::PLY_FLOAT || type==Vantrel::PLY_FLOAT_32 ) return static_cast< float >( v );
		if( type==Vantrel::PLY_DOUBLE || type==Vantrel::PLY_FLOAT_64 ) return v;
		const double t = std::trunc( v );
		return Vantrel::ply_type_is_signed( type ) ? t : std::fabs( t );
	}

	void WriteLayout( const std::string &path , const MeshLayout &layout , const std::vector< std::array< double , 6 > > &vertices , const std::vector< std::vector< uint32_t > > &faces )
	{
		std::vector< std::string > names = { "vertex" , "face" };
		// The order of the names is the order of the elements in the file, and the put calls below
		// follow it. The edges lie between vertices and faces and the material comes last.
		if( layout.extras ) names = { "vertex" , "edge" , "face" , "material" };
		float version;
		std::unique_ptr< Vantrel::PlyFile > ply = Vantrel::PlyFile::Write( path , names , layout.fileType , version );
		const size_t V = vertices.size() , F = faces.size();
		// Vertex columns in header order: quality, x, y, z, red, normals (quality and red only with extras).
		std::vector< std::vector< double > > values;
		ply->element_count( "vertex" , V );
		const char *vertexNames[] = { "x" , "y" , "z" , "nx" , "ny" , "nz" };
		// Declares one property and stores its values in the same step, so the order of the calls
		// is the order of both the header and the columns.
		auto column = [&]( const std::string &name , int type , const std::function< double ( size_t ) > &value )
		{
			ply->describe_property( "vertex" , Vantrel::PlyProperty( name , type ) );
			values.emplace_back( V );
			for( size_t i=0 ; i<V ; i++ ) values.back()[i] = Representable( type , value( i ) );
		};
		if( layout.extras ) column( "quality" , Vantrel::PLY_FLOAT , []( size_t i ){ return 0.5*i; } );
		// normals is the number of components written: 3 gives nx, ny, nz, 2 stops after ny and 0
		// ends the loop after z.
		for( int c=0 ; c<3+layout.normals ; c++ )
		{
			// Put just before nx, which separates the normals from the coordinates by a single
			// byte. Without normals c does not reach 3, so such a layout has no red column, even
			// with extras.
			if( layout.extras && c==3 ) column( "red" , Vantrel::PLY_UCHAR , []( size_t i ){ return static_cast< double >( i%256 ); } );
			column( vertexNames[c] , c<3 ? layout.coordinateType : layout.normalType , [&]( size_t i ){ return vertices[i][c]; } );
		}
		// Two edges stored as pairs, 0-1 and 1-2. The two columns start at entries 0 and 1 and
		// step by 2.
		const std::vector< double > edges = { 0 , 1 , 1 , 2 } , ambient = { 0.25 };
		if( layout.extras )
		{
			ply->element_count( "edge" , 2 );
			ply->describe_property( "edge" , Vantrel::PlyProperty( "vertex1" , Vantrel::PLY_INT ) );
			ply->describe_property( "edge" , Vantrel::PlyProperty( "vertex2" , Vantrel::PLY_INT ) );
			ply->element_count( "material" , 1 );
			ply->describe_property( "material" , Vantrel::PlyProperty( "ambient" , Vantrel::PLY_FLOAT ) );
		}
		ply->element_count( "face" , F );
		// An int ahead of the index list and a list of varying length behind it: neither the start
		// of the indices nor the size of a face record can be taken as fixed.
		if( layout.extras ) ply->describe_property( "face" , Vantrel::PlyProperty( "flags" , Vantrel::PLY_INT ) );
		ply->describe_property( "face" , Vantrel::PlyProperty( "vertex_indices" , layout.indexType , 1 , layout.countType ) );
		if( layout.extras ) ply->describe_property( "face" , Vantrel::PlyProperty( "texcoord" , Vantrel::PLY_FLOAT , 1 , Vantrel::PLY_UCHAR ) );
		// Ends the header, so each element has to be counted and described before this call; the
		// records follow element by element.
		ply->header_complete();
		ply->put_element_setup( "vertex" );
		std::vector< Vantrel::PlyColumn > columns;
		// The values of a property lie next to each other here, hence the step of 1. The pointers
		// are taken after the last column was added.
		for( const std::vector< double > &c : values ) columns.push_back( { c.data() , 1 } );
		ply->put_columns( columns );
		if( layout.extras )
		{
			ply->put_element_setup( "edge" );
			ply->put_columns( { { edges.data() , 2 } , { edges.data()+1 , 2 } } );
		}
		ply->put_element_setup( "face" );
		std::vector< uint32_t > items , texcoords;
		std::vector< uint64_t > offsets( 1 , 0 ) , texcoordOffsets( 1 , 0 );
		std::vector< double > flags( F );
		for( size_t f=0 ; f<F ; f++ )
		{
			items.insert( items.end() , faces[f].begin() , faces[f].end() ) , offsets.push_back( items.size() );
			// The length runs through 0, 1, 2, 3 with the face number: face 6 gets the two values
			// 1 and 2, face 8 an empty list.
			for( size_t k=0 ; k<f%4 ; k++ ) texcoords.push_back( static_cast< uint32_t >( k+1 ) );
			texcoordOffsets.push_back( texcoords.size() );
			flags[f] = static_cast< double >( f );
		}
		Vantrel::PlyListColumn indexList , texcoordList;
		indexList.items = items.data() , indexList.offsets = offsets.data();
		texcoordList.items = texcoords.data() , texcoordList.offsets = texcoordOffsets.data();
		// Scalar columns and list columns are separate arguments, each in the order of their own
		// declarations, while the header mixes them as flags, indices, texcoord.
		if( layout.extras ) ply->put_columns( { { flags.data() , 1 } } , { indexList , texcoordList } );
		else ply->put_columns( {} , { indexList } );
		if( layout.extras )
		{
			ply->put_element_setup( "material" );
			ply->put_columns( { { ambient.data() , 1 } } );
		}
		ply->finish_write();
	}

	// A random mesh: V vertices with positions and normals, F triangles with indices below V.
	void RandomMesh( std::mt19937 &rng , size_t V , size_t F , std::vector< std::array< double , 6 > > &vertices , std::vector< std::vector< uint32_t > > &faces )
	{
		// The bound of 100 lets the truncated values fit even a signed byte, which holds -128 to
		// 127, so the same mesh can be written with each of the property types.
		std::uniform_real_distribution< double > value( -100 , 100 );
		vertices.resize( V );
		for( auto &v : vertices ) for( double &c : v ) c = value( rng );
		faces.assign( F , std::vector< uint32_t >( 3 ) );
		// V must not be 0, as it is the divisor. The generator comes in by reference, so its state
		// moves on from call to call.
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
		// The fixtures are valid meshes, so a reference that fails is a failure of the test
		// itself; without this check both paths could agree on an error.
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
	// Runs on over the file types instead of starting again, which shifts the choice of normals: a
	// given t meets n, n+20 and n+40, whose remainders by 3 all differ, so it is written with
	// whole, missing and partial normals once each.
	int n = 0;
	for( int fileType : { PLY::FILE_ASCII , PLY::FILE_BINARY_BIG_ENDIAN , PLY::FILE_BINARY_LITTLE_ENDIAN } )
	{
		// Type codes 1 to 20, with the normals taking them in reverse, so each code is used for
		// coordinates and for normals: t=1 pairs 1 with 20, t=20 pairs 20 with 1.
		for( int t=1 ; t<=20 ; t++ , n++ ) layouts.push_back( { fileType , t , 21-t , Vantrel::PLY_UCHAR , Vantrel::PLY_INT , n%3==0 ? 3 : n%3==1 ? 0 : 2 , n%2==0 } );
		for( int c : { Vantrel::PLY_UCHAR , Vantrel::PLY_CHAR , Vantrel::PLY_USHORT , Vantrel::PLY_SHORT , Vantrel::PLY_INT , Vantrel::PLY_UINT , Vantrel::PLY_UINT_8 , Vantrel::PLY_INT_32 , Vantrel::PLY_FLOAT } )
			for( bool extras : { false , true } ) layouts.push_back( { fileType , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , c , Vantrel::PLY_INT , 3 , extras } );
		// The index types listed hold at least 16 bits or are floating point, since the indices go
		// up to 305 in the faulty variants and would not fit a byte.
		for( int i : { Vantrel::PLY_UINT , Vantrel::PLY_USHORT , Vantrel::PLY_INT_16 , Vantrel::PLY_FLOAT , Vantrel::PLY_DOUBLE } )
			for( bool extras : { false , true } ) layouts.push_back( { fileType , Vantrel::PLY_DOUBLE , Vantrel::PLY_FLOAT , Vantrel::PLY_UCHAR , i , 3 , extras } );
	}
	// fails states whether the changed faces must be refused; it is held against the reference,
	// while change edits a copy of the valid faces.
	struct Variant { const char *what ; bool fails ; std::function< void ( std::vector< std::vector< uint32_t > > & ) > change; };
	// With 300 vertices, 300 is the smallest bad index. In the third variant face 3 has a bad
	// index, face 1000 five corners and face 1199 two: the error has to name face 1000, because
	// the corner check goes first and takes the lowest face.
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
		// Normals and extras are not part of the name, so several layouts share a file. That works
		// because each file is written and read before the next one replaces it.
		const std::string name = "layout_" + std::to_string( layout.fileType ) + "_" + std::to_string( layout.coordinateType ) + "_" + std::to_string( layout.countType ) + "_" + std::to_string( layout.indexType ) + ".ply";
		SCOPED_TRACE( name + ", " + variant.what );
		// Copied anew for each variant; changes to the shared faces would pile up from one variant
		// to the next.
		std::vector< std::vector< uint32_t > > changed = faces;
		variant.change( changed );
		WriteLayout( Path( name ) , layout , vertices , changed );
		const Outcome reference = ThroughPolygons( Path( name ) );
		ExpectSameOutcome( Direct( Path( name ) ) , reference );
		// Keeps the comparison meaningful: if both paths accepted a faulty file or refused a good
		// one in the same way, only this check would notice.
		EXPECT_EQ( reference.error.empty() , !variant.fails ) << reference.error;
		ExpectMeshOfOutcome( Path( name ) , reference );
	}
}

TEST_F( PlyMesh , DirectTrianglesKeepTheOrderOfChecksAndFailures )
{
	const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
	const std::string records = "0 0 0\n1 0 0\n0 1 0\n";
	const std::string faces = "property list uchar int vertex_indices\n" , Advice = Tolvane::TriangulateAdvice;
	struct Case { const char *what ; std::string text ; std::string error; };
	// The faults are placed so that the order of the steps shows: first the whole file is read,
	// with later elements replacing earlier ones, then the corners are checked, then the indices
	// against the final vertex count. An empty error means that the file must read.
	const Case cases[] =
	{
		// A later face element replaces the faces of the first, with its quad.
		{ "quad replaced" , "ply\nformat ascii 1.0\n" + vertices + "element face 2\n" + faces + "element face 1\n" + faces + "end_header\n" + records + "4 0 1 2 0\n3 0 1 2\n3 2 1 0\n" , "" } ,
		{ "quad replacing" , "ply\nformat ascii 1.0\n" + vertices + "element face 1\n" + faces + "element face 2\n" + faces + "end_header\n" + records + "3 0 1 2\n3 2 1 0\n4 0 1 2 0\n" ,
			"Tolvane::PLY::ReadSimplices\nFace 1 has 4 corners, not 3; " + Advice } ,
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
			"Tolvane::PLY::ReadSimplices\nFace 1 has 5 corners, not 3; " + Advice } ,
		// Without a vertex element with records every index is out of range.
		{ "no vertices" , "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nelement face 1\n" + faces + "end_header\n3 0 1 4\n" ,
			"Tolvane::PLY::ReadSimplices\nFace 0 has vertex index 0, not below the vertex count 0" } ,
	};
	PLY::PlyMesh before;
	// Values that none of the files contains, so a mesh that a failed read cleared or partly
	// filled can be told from one left alone.
	before.positions = { 1 , 2 , 3 } , before.triangles = { 7 , 8 , 9 } , before.fileType = 5;
	// Many faces, so that the two polygons that are no triangles lie far apart.
	std::string many = "ply\nformat ascii 1.0\n" + vertices + "element face 20000\n" + faces + "end_header\n" + records;
	// Faces 100 and 18000 are the odd ones. The report must name face 100 even if the faces are
	// worked through in separate stretches.
	for( int f=0 ; f<20000 ; f++ ) many += f==100 ? "5 0 1 2 0 1\n" : f==18000 ? "4 0 1 2 0\n" : "3 0 1 2\n";
	const Case manyCase = { "the first of two polygons far apart" , many , "Tolvane::PLY::ReadSimplices\nFace 100 has 5 corners, not 3; " + Advice };
	std::vector< Case > all( std::begin( cases ) , std::end( cases ) );
	all.push_back( manyCase );
	for( const Case &c : all )
	{
		SCOPED_TRACE( c.what );
		WriteFile( Path( "case.ply" ) , c.text );
		// Both paths start from the same earlier mesh, which on success must be fully replaced and
		// on failure kept.
		const Outcome reference = ThroughPolygons( Path( "case.ply" ) , before ) , direct = Direct( Path( "case.ply" ) , before );
		EXPECT_EQ( reference.error , c.error );
		ExpectSameOutcome( direct , reference );
		ExpectMeshOfOutcome( Path( "case.ply" ) , reference );
		// A mesh given in is unchanged by a failed read.
		if( !reference.error.empty() ){ EXPECT_TRUE( SameBytes( direct.mesh.triangles , before.triangles ) && SameBytes( direct.mesh.positions , before.positions ) && direct.mesh.fileType==5 ); }
	}

	// A file cut anywhere fails as it would through the polygons, also after a quad.
	std::mt19937 rng{ 0 };
	std::vector< std::array< double , 6 > > mesh;
	std::vector< std::vector< uint32_t > > meshFaces;
	RandomMesh( rng , 100 , 6000 , mesh , meshFaces );
	// A quad near the start of the faces. In an uncut file it would be the error; in a cut one the
	// missing data has to win, as the corners are checked only after reading to the end.
	meshFaces[10].push_back( 1 );
	for( bool extras : { false , true } )
	{
		WriteLayout( Path( "whole.ply" ) , { PLY::FILE_BINARY_LITTLE_ENDIAN , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , Vantrel::PLY_UCHAR , Vantrel::PLY_INT , 3 , extras } , mesh , meshFaces );
		const std::string whole = ReadFile( Path( "whole.ply" ) );
		// A vertex is six floats, 24 bytes. The extras add 5 bytes to each (a float and a uchar)
		// and 16 bytes for two edges of two ints, so faceStart is the first byte of the face
		// records in both layouts.
		const size_t body = whole.find( "end_header\n" ) + 11 , faceStart = body + 100*24 + ( extras ? 100*5 + 16 : 0 );
		// The cuts fall in the vertices, in the faces and one byte before the end. With extras the
		// last element is the material with its one float, so that cut is reported for an element
		// the mesh does not use.
		for( size_t cut : { body + 1000 , faceStart + 60000 , whole.size()-1 } )
		{
			SCOPED_TRACE( "extras " + std::to_string( extras ) + ", cut at " + std::to_string( cut ) );
			WriteFile( Path( "cut.ply" ) , whole.substr( 0 , cut ) );
			// The record named is the first the cut leaves incomplete, the same on every path.
			const std::string fatal = ThroughPolygons( Path( "cut.ply" ) ).error;
			EXPECT_TRUE( std::regex_match( fatal , std::regex( "Vantrel::get_binary_item\nUnexpected end of file at record [0-9]+ of element '[a-z]+' \\(the header declares [0-9]+ records?\\)" ) ) ) << fatal;
			// 24-byte vertex records without the extras: the cut 1000 bytes in leaves record 41 incomplete.
			if( cut==body + 1000 && !extras ){ EXPECT_EQ( fatal , "Vantrel::get_binary_item\nUnexpected end of file at record 41 of element 'vertex' (the header declares 100 records)" ); }
			EXPECT_EQ( Direct( Path( "cut.ply" ) ).error , fatal );
			EXPECT_ERROR( { ReadMesh( Path( "cut.ply" ) ) ; } , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , fatal.substr( fatal.find( '\n' )+1 ) ) );
		}
	}
	WriteFile( Path( "cut.ply" ) , "ply\nformat ascii 1.0\n" + vertices + "element face 3\n" + faces + "end_header\n" + records + "4 0 1 2 0\n3 0 1 2\n" );
	// The quad is record 0 and two of three records are there, so the missing record 2 is reported
	// and the quad is not.
	const std::string fatal = "Vantrel::PlyFile::_ascii_get_element\nUnexpected end of file at record 2 of element 'face' (the header declares 3 records)";
	EXPECT_EQ( ThroughPolygons( Path( "cut.ply" ) ).error , fatal );
	EXPECT_EQ( Direct( Path( "cut.ply" ) ).error , fatal );
}

namespace
{
	// Runs the action in a child process and returns its peak resident memory in MB, or -1 when the child did not end
	// with status 0 (the action must return normally there).
	long PeakMegabytesOfChild( const std::function< void ( void ) > &action )
	{
		// The peak of a process only rises, so a measurement in the test process would include
		// what earlier tests used. The child gives each action a figure of its own, on top of the
		// memory it takes over from the parent.
		const pid_t pid = fork();
		if( pid==0 )
		{
			// An exception must not travel up into the child's copy of the test runner, which
			// would go on running tests there. _exit ends the child at once, without exit handlers
			// and without writing out the parent's buffered output a second time.
			try{ action(); }
			catch( ... ){ _exit( 2 ); }
			_exit( 0 );
		}
		int status = 0;
		struct rusage usage;
		// wait4 returns the usage of this one child. An exit status other than 0 or an end by a
		// signal gives -1, which callers catch by requiring a peak of at least 0.
		if( wait4( pid , &status , 0 , &usage )!=pid || !WIFEXITED( status ) || WEXITSTATUS( status )!=0 ) return -1;
		// Linux gives ru_maxrss in kilobytes.
		return usage.ru_maxrss / 1024;
	}

	// Feeds the bytes into a pipe from a thread and reads them as a mesh through /dev/fd, where the size is unknown.
	std::string ReadThroughPipe( const std::string &bytes )
	{
		int fds[2];
		if( pipe( fds )!=0 ) return "no pipe";
		// A pipe holds a limited amount, so writing everything before reading would block on
		// longer inputs; hence the thread. write() may take only part of the bytes, so the loop
		// goes on from done. Closing the write end is what gives the reader its end of file.
		std::thread writer( [&]( void ){ size_t done = 0 ; while( done<bytes.size() ){ ssize_t k = write( fds[1] , bytes.data()+done , bytes.size()-done ) ; if( k<=0 ) break ; done += k; } close( fds[1] ); } );
		std::string error;
		// The path opens the pipe a second time, and fds[0] stays open until the writer is done,
		// so a reader that stops early does not leave the writer with a broken pipe. The bytes
		// must then fit the pipe or be read to the end, or join() would not return.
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
	// Three vertices of 24 zero bytes, then the list count 2147483647 as a little-endian int,
	// followed by 100 bytes, room for 25 indices. Sizing by the count would ask for about 8 GB.
	const std::string binaryList = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
		"element face 1\nproperty list int int vertex_indices\nend_header\n" + std::string( 72 , 0 ) + std::string( "\xff\xff\xff\x7f" , 4 ) + std::string( 100 , 0 );
	// The record numbers follow from the bytes: 100 bytes hold four vertices of 24 bytes, so
	// record 4 is the first incomplete one; the ASCII text has one face, so record 1 is missing;
	// the long list breaks off inside record 0.
	const struct { const char *what ; const std::string &bytes ; const char *message; } cases[] =
	{
		{ "binary counts" , binary , "Unexpected end of file at record 4 of element 'vertex' (the header declares 4000000000 records)" } ,
		{ "ASCII face count" , ascii , "Unexpected end of file at record 1 of element 'face' (the header declares 4000000000 records)" } ,
		{ "binary list count" , binaryList , "Unexpected end of file at record 0 of element 'face' (the header declares 1 record)" } ,
	};
	for( const auto &c : cases )
	{
		SCOPED_TRACE( c.what );
		EXPECT_NE( ReadThroughPipe( c.bytes ).find( c.message ) , std::string::npos );
		// The read is repeated in a child for its memory alone. A wrong message there is thrown,
		// ends the child with status 2 and shows up as -1, so the peak counts only when the read
		// failed in the expected way.
		const long peak = PeakMegabytesOfChild( [&]( void ){ if( ReadThroughPipe( c.bytes ).find( c.message )==std::string::npos ) throw 1; } );
		EXPECT_GE( peak , 0 );
		EXPECT_LT( peak , 200 ) << "MB";
	}
}

// A file too short for the counts its header declares is read as a pipe of the same bytes is: the report is the pipe's
// (the first record that is not whole), never a bare end of file before any record is read.
TEST_F( PlyMesh , FileTooShortForItsCountsReportsWhatAPipeReports )
{
	const std::string header = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
		"element face 2\nproperty list uchar int vertex_indices\nend_header\n";
	const std::string binaryHeader = "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
	// Two kinds of ending: inside a record and between two. ASCII tells them apart, with "Too few
	// words" for a started line, while binary reports the end of the file in both cases. The
	// 3*12+5 bytes are three whole vertices and part of record 3.
	const struct { const char *what ; std::string bytes ; std::string message; } cases[] =
	{
		{ "ASCII vertex cut inside" , header + "0 0 0\n1 0 0\n0 1 0\n1 1" , "Too few words (2) in record 3 of element 'vertex'" } ,
		{ "ASCII vertices missing" , header + "0 0 0\n1 0 0\n" , "Unexpected end of file at record 2 of element 'vertex' (the header declares 4 records)" } ,
		{ "ASCII face cut inside" , header + "0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 0" , "Too few words (2) in record 1 of element 'face'" } ,
		{ "binary vertex cut inside" , binaryHeader + std::string( 3*12 + 5 , '\0' ) , "Unexpected end of file at record 3 of element 'vertex' (the header declares 4 records)" } ,
		{ "binary vertices missing" , binaryHeader + std::string( 2*12 , '\0' ) , "Unexpected end of file at record 2 of element 'vertex' (the header declares 4 records)" } ,
	};
	for( const auto &c : cases )
	{
		SCOPED_TRACE( c.what );
		WriteFile( Path( "short.ply" ) , c.bytes );
		std::string fromFile;
		try{ ReadMesh( Path( "short.ply" ) ); }
		catch( const Exception &e ){ fromFile = e.what(); }
		// The whole reports are compared, location included, so file and pipe have to fail at the
		// same place in the code and not only with the same words.
		EXPECT_EQ( fromFile , ReadThroughPipe( c.bytes ) );
		// The message is what follows the last newline with its eight spaces, nine characters in
		// all.
		EXPECT_EQ( fromFile.substr( fromFile.rfind( "\n        " )+9 ) , c.message ) << fromFile;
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
	// Read again in a child, which holds its own copy of the text, so the limit below has to allow
	// for that.
	const long peak = PeakMegabytesOfChild( [&]( void ){ ReadMesh( Path( "extra.ply" ) ); } );
	EXPECT_GE( peak , 0 );
	// Kept whole the records took about 20 MB (two heap blocks each); skipped they take nothing beyond the process itself
	// (which AddressSanitizer's shadow memory and quarantine about double).
#if defined( __SANITIZE_ADDRESS__ )
	const long process = 80;
#else
	const long process = 40;
#endif
	// The text is about 2.4 million bytes, 200000 lines of 12, which the shift turns into 2. The
	// limit is thus 3*2+40 = 46 MB, or 86 MB with AddressSanitizer: a few copies of the text plus
	// the process.
	EXPECT_LT( peak , 3*static_cast< long >( text.size()>>20 ) + process ) << "MB";
	// A bad word in an ignored element is still an error.
	text.replace( text.find( "3 1 2 3 0.5" ) , 11 , "3 1 x 3 0.5" );
	WriteFile( Path( "extra.ply" ) , text );
	// Skipping saves the storage, not the conversion: the words are still checked against the
	// declared types, and the error names the record and the property as for an element that is
	// kept.
	EXPECT_ERROR( ReadMesh( Path( "extra.ply" ) ) , "Record 0 of element 'extra', property 'ids': \"x\" is not an int" );
}

TEST_F( PlyMesh , ReadsFromMemory )
{
	const std::string text = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
	WriteFile( Path( "m.ply" ) , text );
	PLY::PlyMesh fromMemory , fromFile;
	// The text is given by pointer and length, and the result has to equal that of the same bytes
	// read from a file.
	PLY::ReadTriangleMeshFromMemory( text.data() , text.size() , "memory" , fromMemory );
	PLY::ReadTriangleMesh( Path( "m.ply" ) , fromFile );
	EXPECT_EQ( fromMemory.positions , fromFile.positions );
	EXPECT_EQ( fromMemory.positions , std::vector< double >( { 0 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 0 } ) );
	EXPECT_EQ( fromMemory.triangles , fromFile.triangles );
	EXPECT_EQ( fromMemory.triangles , std::vector< uint32_t >( { 0 , 1 , 2 } ) );
	// This reader leaves the normals empty when the file has none; computing them is left to the
	// layer that ReadMesh goes through.
	EXPECT_TRUE( fromMemory.normals.empty() );
	EXPECT_EQ( fromMemory.fileType , PLY::FILE_ASCII );
	// The length stops just before "end_header". The buffer goes on with the rest of the file, so
	// the error also shows that the reader keeps to the length given.
	EXPECT_ERROR( PLY::ReadTriangleMeshFromMemory( text.data() , text.find( "end_header" ) , "memory" , fromMemory ) , "the file ends before" );
}

TEST_F( PlyMesh , MeshesOfManyBlocksReadAsOneWhole )
{
	// More vertices and faces than the reader takes at a time, from a file (storage reserved or sized at once) and from
	// a pipe (storage growing with the blocks): the whole mesh, and the first failure, as the plain reader gives them.
	// Count types of every width with 32-bit items, in both byte orders.
	std::mt19937 rng{ 0 };
	std::vector< std::array< double , 6 > > vertices;
	std::vector< std::vector< uint32_t > > faces;
	RandomMesh( rng , 10000 , 40000 , vertices , faces );
	// Only one ASCII layout, since the widths of counts and the byte orders matter for binary
	// files alone. With the two loops below this makes 1+2*6 = 13 layouts, each written in four
	// variants.
	std::vector< MeshLayout > layouts = { { PLY::FILE_ASCII , Vantrel::PLY_FLOAT , Vantrel::PLY_FLOAT , Vantrel::PLY_UCHAR , Vantrel::PLY_INT , 3 , false } };
	for( int fileType : { PLY::FILE_BINARY_BIG_ENDIAN , PLY::FILE_BINARY_LITTLE_ENDIAN } )
		for( int c : { Vantrel::PLY_UCHAR , Vantrel::PLY_SHORT , Vantrel::PLY_UINT , Vantrel::PLY_LONGLONG , Vantrel::PLY_UINT_64 , Vantrel::PLY_DOUBLE } )
			layouts.push_back( { fileType , Vantrel::PLY_DOUBLE , Vantrel::PLY_FLOAT , c , c==Vantrel::PLY_UINT ? Vantrel::PLY_UINT : Vantrel::PLY_INT , c==Vantrel::PLY_SHORT ? 2 : 3 , false } );
	struct Variant { const char *what ; std::function< void ( std::vector< std::vector< uint32_t > > & ) > change; };
	// 10000 is the first index out of range for 10000 vertices. In the last variant the bad index
	// comes at face 20000, long before the face with two corners at 39999, yet the latter is the
	// error: the corner check has to cover the whole mesh before an index may be reported.
	const Variant variants[] =
	{
		{ "triangles" , []( std::vector< std::vector< uint32_t > > & ){} } ,
		{ "a quad in a later block" , []( std::vector< std::vector< uint32_t > > &f ){ f[30000].push_back( 0 ); } } ,
		{ "a bad index in a later block" , []( std::vector< std::vector< uint32_t > > &f ){ f[33000][1] = 10000; } } ,
		{ "a bad index, then a quad in the last block" , []( std::vector< std::vector< uint32_t > > &f ){ f[20000][2] = 12345 ; f[39999] = { 1 , 2 }; } } ,
	};
	for( const MeshLayout &layout : layouts ) for( const Variant &variant : variants )
	{
		SCOPED_TRACE( "file type " + std::to_string( layout.fileType ) + ", count type " + std::to_string( layout.countType ) + ", " + variant.what );
		std::vector< std::vector< uint32_t > > changed = faces;
		variant.change( changed );
		WriteLayout( Path( "blocks.ply" ) , layout , vertices , changed );
		const Outcome reference = ThroughPolygons( Path( "blocks.ply" ) );
		ExpectSameOutcome( Direct( Path( "blocks.ply" ) ) , reference );
		ExpectMeshOfOutcome( Path( "blocks.ply" ) , reference );
		// Every variant is read to its end, so the writer of the pipe always finishes.
		int fds[2];
		// Asserted, as the descriptors are used right after. Each round closes both ends again,
		// the write end in the thread and the read end below, so the many rounds do not run out of
		// descriptors.
		ASSERT_EQ( pipe( fds ) , 0 );
		const std::string bytes = ReadFile( Path( "blocks.ply" ) );
		// 40000 faces of at least 13 bytes in the binary layouts come to more than 500 kB, far
		// beyond what a pipe usually holds, so writer and reader have to run at the same time.
		std::thread writer( [&]( void ){ size_t done = 0 ; while( done<bytes.size() ){ ssize_t k = write( fds[1] , bytes.data()+done , bytes.size()-done ) ; if( k<=0 ) break ; done += k; } close( fds[1] ); } );
		const Outcome piped = Direct( "/dev/fd/" + std::to_string( fds[0] ) );
		writer.join();
		close( fds[0] );
		// The size of a pipe is unknown to the reader, and still mesh, file type and error must be
		// the same as for the file.
		ExpectSameOutcome( piped , reference );
	}
}
