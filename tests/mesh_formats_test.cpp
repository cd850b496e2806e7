/*
 * Builds small meshes as strings in several text and binary encodings, reads them through the
 * library and checks the result. The fixture gives a test its own temporary directory, Write puts
 * a string there as a regular file, and Fifo sends the same bytes through a named pipe, so a
 * reader that depends on seeking or on a known file size is caught. Accepted input is compared
 * exactly with a reference mesh. Refused input is reduced by Reason to its message, which has to
 * match word for word, so a rewording in the library has to be repeated in the tables here.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tanfield/tanfield.h"

// OBJ, OFF and STL files, built here, read by tanfield::ReadMesh: the PLY reader's mesh for the same mesh in every
// format and encoding, and each bad input refused with a message naming the file and the line or record.

namespace
{
	// Forms the tail of the expected message in the four cases whose face does not have three
	// corners (quad.obj, line.obj, quad.off, quad.stl). It is compared in full, so it must equal
	// the library's text to the letter.
	const std::string Advice = "tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: Filters > Polygonal and Quad Mesh > Turn into a Pure-Triangular mesh; Blender: Edit Mode, Face > Triangulate Faces)";

	// An octahedron with one vertex pulled out, every coordinate exact in float (for STL); vertices numbered in the
	// order of their first corner, as welding numbers them.
	struct Octahedron
	{
		// Keep new coordinates exact in binary, like 1.25 or 0.125. A value such as 0.1 would come
		// back from the binary STL rounded to float and differ from the double in the PLY
		// reference.
		std::vector< std::array< double , 3 > > positions = { { 0 , 0 , 1.5 } , { 1 , 0 , 0 } , { 0 , 1.25 , 0 } , { -1 , 0 , 0.125 } , { 0 , -1 , 0.5 } , { 0.25 , 0 , -1 } };
		// The corners introduce the vertices in the order 0, 1, 2, then 3, 4 and last 5.
		// Reordering the triangles or their corners would make STL welding number the vertices
		// differently from the PLY file, and the exact comparison would fail.
		std::vector< std::array< unsigned int , 3 > > triangles = { { 0 , 1 , 2 } , { 0 , 2 , 3 } , { 0 , 3 , 4 } , { 0 , 4 , 1 } , { 5 , 2 , 1 } , { 5 , 3 , 2 } , { 5 , 4 , 3 } , { 5 , 1 , 4 } };
		// Normals written as the files' own (OBJ vn, PLY nx ny nz): any values, here the positions scaled.
		std::array< double , 3 > normal( size_t v ) const { return { 2*positions[v][0] , 2*positions[v][1] , 2*positions[v][2]+0.5 }; }
	};

	// Seventeen significant digits let a double survive the trip through text unchanged, which the
	// exact comparisons rely on. The longest result, with sign, point and a three-digit exponent,
	// is 24 characters, so 32 bytes hold it. Negative zero is written as "-0", which the welding
	// test needs.
	std::string Number( double x ){ char text[32] ; std::snprintf( text , sizeof( text ) , "%.17g" , x ) ; return text; }
	std::string Xyz( const std::array< double , 3 > &p ){ return Number( p[0] ) + " " + Number( p[1] ) + " " + Number( p[2] ); }

	// Makes the text behind both reference meshes. With normals, three more numbers follow the
	// position on the same vertex line, in the order in which the header declares the properties.
	std::string PlyText( const Octahedron &m , bool normals )
	{
		std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string( m.positions.size() ) + "\nproperty double x\nproperty double y\nproperty double z\n";
		if( normals ) text += "property double nx\nproperty double ny\nproperty double nz\n";
		text += "element face " + std::to_string( m.triangles.size() ) + "\nproperty list uchar int vertex_indices\nend_header\n";
		for( size_t v=0 ; v<m.positions.size() ; v++ ) text += Xyz( m.positions[v] ) + ( normals ? " " + Xyz( m.normal( v ) ) : std::string() ) + "\n";
		for( const auto &t : m.triangles ) text += "3 " + std::to_string( t[0] ) + " " + std::to_string( t[1] ) + " " + std::to_string( t[2] ) + "\n";
		return text;
	}

	// The ways a face corner can be written: v, v/vt, v//vn, v/vt/vn, and a negative index that
	// counts back from the last vertex.
	enum class ObjCorners { Plain , Texture , Normal , TextureNormal , Negative };

	// The octahedron as OBJ, with the statements a real file holds around it.
	std::string ObjText( const Octahedron &m , ObjCorners corners , const std::string &newline="\n" )
	{
		// The material file named here is not created by the test, so reading must succeed without
		// it.
		std::string text = "# made by a test" + newline + "mtllib none.mtl" + newline + "o octahedron" + newline;
		for( size_t v=0 ; v<m.positions.size() ; v++ )
		{
			// Position, normal and texture statements are interleaved vertex by vertex, so the
			// k-th vn and the k-th vt belong to the k-th v. That is why one index i can serve for
			// the three parts of a corner below.
			text += "v " + Xyz( m.positions[v] ) + newline;
			// The value is not of unit length: vertex 1 at (1, 0, 0) gets "vn 2 0 0.5". The PLY
			// text carries the same numbers, so both readers have to treat them alike.
			if( corners==ObjCorners::Normal || corners==ObjCorners::TextureNormal ) text += "vn " + Xyz( m.normal( v ) ) + newline;
			if( corners==ObjCorners::Texture || corners==ObjCorners::TextureNormal ) text += "vt 0.5 0.25" + newline;
		}
		text += "g faces" + newline + "usemtl grey" + newline + "s off" + newline + newline;
		const int V = static_cast< int >( m.positions.size() );
		for( const auto &t : m.triangles )
		{
			text += "f";
			for( unsigned int c : t )
			{
				// OBJ counts from 1, the triangle table from 0.
				const std::string i = std::to_string( c+1 );
				switch( corners )
				{
					case ObjCorners::Plain: text += " " + i ; break;
					case ObjCorners::Texture: text += " " + i + "/" + i ; break;
					case ObjCorners::Normal: text += " " + i + "//" + i ; break;
					case ObjCorners::TextureNormal: text += " " + i + "/" + i + "/" + i ; break;
					// With V = 6, vertex 0 becomes -6 and vertex 5 becomes -1. This holds because
					// the vertices are all written before the first face, so the count to go back
					// from is V throughout.
					case ObjCorners::Negative: text += " " + std::to_string( static_cast< int >( c ) - V ) ; break;
				}
			}
			// The trailing comment must not be taken for further corners of the face.
			text += "  # a triangle" + newline;
		}
		return text;
	}

	// The counts go either on the keyword's line or on a later line after a comment. Colours add
	// four numbers to a vertex line and three to a face line, which the reader has to skip, since
	// the expected mesh is the one without colours.
	std::string OffText( const Octahedron &m , bool countsOnKeywordLine , bool colours )
	{
		std::string text = colours ? "COFF" : "OFF";
		// The third count is the number of edges, 12 for an octahedron; for the default mesh the
		// line reads "6 8 12".
		const std::string counts = std::to_string( m.positions.size() ) + " " + std::to_string( m.triangles.size() ) + " 12";
		text += countsOnKeywordLine ? " " + counts + "\n" : "\n# the counts\n" + counts + "\n";
		for( const auto &p : m.positions ) text += Xyz( p ) + ( colours ? " 255 0 0 255" : "" ) + "\n";
		text += "\n";
		for( const auto &t : m.triangles ) text += "3 " + std::to_string( t[0] ) + " " + std::to_string( t[1] ) + " " + std::to_string( t[2] ) + ( colours ? " 0.5 0.5 0.5" : "" ) + "\n";
		return text;
	}

	std::string StlAscii( const Octahedron &m )
	{
		std::string text = "solid octahedron\n";
		for( const auto &t : m.triangles )
		{
			// The same normal is written for each facet although the faces point in different
			// directions. The expected normals are those of the PLY file without normals, so a
			// reader that used this line would fail.
			text += "  facet normal 0 0 1\n    outer loop\n";
			for( unsigned int c : t ) text += "      vertex " + Xyz( m.positions[c] ) + "\n";
			text += "    endloop\n  endfacet\n";
		}
		return text + "endsolid octahedron\n";
	}

	// Lowest byte first, as binary STL stores its numbers, whatever the byte order of the host: 8
	// becomes 08 00 00 00.
	void PutWord( std::string &out , uint32_t w ){ for( int k=0 ; k<4 ; k++ ) out += static_cast< char >( ( w>>( 8*k ) ) & 0xff ); }
	// Copies the float's bit pattern into an integer, so the sign of -0 is kept as well.
	void PutFloat( std::string &out , float f ){ uint32_t w ; std::memcpy( &w , &f , 4 ) ; PutWord( out , w ); }

	// A binary STL of the corners, record after record; header is padded to 80 bytes with spaces.
	std::string StlBinary( const std::vector< std::array< std::array< double , 3 > , 3 > > &facets , const std::string &header , uint32_t count )
	{
		// The header may have at most 80 characters. A longer one would wrap the unsigned
		// subtraction to a huge length and make the string constructor throw.
		std::string text = header + std::string( 80-header.size() , ' ' );
		// The count is written as given and not taken from the number of facets, so a test can
		// declare more triangles than it supplies.
		PutWord( text , count );
		for( const auto &f : facets )
		{
			// A record is 12 bytes of normal, 36 bytes of corners and 2 bytes of attributes, 50 in
			// all. Two facets therefore give 84 + 2 x 50 = 184 bytes, the size quoted in the
			// expected messages.
			for( int k=0 ; k<3 ; k++ ) PutFloat( text , 0.f );
			for( const auto &p : f ) for( double x : p ) PutFloat( text , static_cast< float >( x ) );
			text += std::string( 2 , '\0' );
		}
		return text;
	}

	// Drops the indexing: 8 triangles become 24 separate corners, from which the reader has to
	// recover the 6 shared vertices.
	std::vector< std::array< std::array< double , 3 > , 3 > > Facets( const Octahedron &m )
	{
		std::vector< std::array< std::array< double , 3 > , 3 > > facets;
		for( const auto &t : m.triangles ) facets.push_back( { m.positions[ t[0] ] , m.positions[ t[1] ] , m.positions[ t[2] ] } );
		return facets;
	}

	struct MeshFormats : public testing::Test
	{
		std::string dir;
		void SetUp( void ) override
		{
			// Must be a writable array, because mkdtemp replaces the X characters in place with
			// the name it chose.
			char pattern[] = "/tmp/tanfield_formats_XXXXXX";
			ASSERT_NE( mkdtemp( pattern ) , nullptr );
			dir = std::string( pattern ) + "/";
		}
		void TearDown( void ) override { std::system( ( "rm -rf '" + dir + "'" ).c_str() ); }
		std::string Write( const std::string &name , const std::string &text )
		{
			// The temporary stream is destroyed at the end of this statement, so the bytes are
			// flushed and the file is closed before the path is returned. Binary mode keeps line
			// ends as given. An existing file of the same name is overwritten.
			std::ofstream( dir + name , std::ios::binary ) << text;
			return dir + name;
		}
	};

	// The reason of the tanfield error the call throws ("" when it throws none, "other" for another exception).
	std::string Reason( const std::function< void( void ) > &call )
	{
		// Returns just the message, so callers that also care about the exception's type run the
		// read again under EXPECT_THROW. An allocation failure would come back as "other" and not
		// match an expected message.
		try{ call(); }
		catch( const tanfield::Exception &e ){ return e.reason(); }
		catch( ... ){ return "other"; }
		return "";
	}

	// The bytes written into a FIFO by a thread while the caller reads it.
	struct Fifo
	{
		std::string path;
		std::thread writer;
		Fifo( const std::string &name , const std::string &bytes ) : path( name )
		{
			// A reader that refuses its input may close the pipe before the last byte is written.
			// With SIGPIPE ignored, write then fails and the loop ends; by default the signal
			// would kill the test program. The setting applies to the whole process and is not
			// restored.
			std::signal( SIGPIPE , SIG_IGN );
			::unlink( path.c_str() );
			if( ::mkfifo( path.c_str() , 0600 ) ) throw std::runtime_error( "mkfifo " + path );
			// Opening a FIFO for writing blocks until a reader opens it, so this has to happen on
			// another thread than the read. The bytes are copied into the lambda, while path is
			// used through this, so the object has to stay in place while the thread runs.
			writer = std::thread( [this,bytes]( void )
			{
				const int fd = ::open( path.c_str() , O_WRONLY );
				if( fd<0 ) return;
				for( size_t done=0 ; done<bytes.size() ; )
				{
					// A write may accept fewer bytes than offered, so the loop goes on from where
					// the last one stopped.
					const ssize_t n = ::write( fd , bytes.data()+done , bytes.size()-done );
					if( n<=0 ) break;
					done += static_cast< size_t >( n );
				}
				::close( fd );
			} );
		}
		// Waits for the writer, which ends once a reader has opened the pipe and has either taken
		// the bytes or closed it. If path were not opened for reading at all, the join would block
		// forever.
		~Fifo( void ){ writer.join() ; ::unlink( path.c_str() ); }
	};

	void ExpectSameMesh( const tanfield::Mesh &got , const tanfield::Mesh &expected )
	{
		// The row counts are asserted first because Eigen requires equal sizes for the comparisons
		// below. A failed ASSERT leaves just this helper; the calling test carries on.
		ASSERT_EQ( got.vertices.rows() , expected.vertices.rows() );
		ASSERT_EQ( got.triangles.rows() , expected.triangles.rows() );
		ASSERT_EQ( got.normals.rows() , expected.normals.rows() );
		// Exact equality without a tolerance: the order of vertices and triangles counts, as does
		// the last bit of a coordinate.
		EXPECT_TRUE( got.vertices==expected.vertices ) << got.vertices;
		EXPECT_TRUE( got.triangles==expected.triangles ) << got.triangles;
		EXPECT_TRUE( got.normals==expected.normals ) << got.normals;
	}
}

TEST_F( MeshFormats , EveryFormatGivesThePlyReadersMesh )
{
	const Octahedron m;
	const tanfield::Mesh plain = tanfield::ReadPly( Write( "plain.ply" , PlyText( m , false ) ) );
	const tanfield::Mesh withNormals = tanfield::ReadPly( Write( "normals.ply" , PlyText( m , true ) ) );
	using F = tanfield::MeshFormat;
	// fileNormals is both the flag ReadMesh should report and the choice of reference mesh: with
	// the file's own normals or with computed ones.
	struct Case { const char *name ; std::string text ; F format ; bool fileNormals; };
	const Case cases[] =
	{
		{ "plain.obj" , ObjText( m , ObjCorners::Plain ) , F::Obj , false } ,
		{ "texture.obj" , ObjText( m , ObjCorners::Texture ) , F::Obj , false } ,
		{ "normal.obj" , ObjText( m , ObjCorners::Normal ) , F::Obj , true } ,
		{ "texture_normal.Obj" , ObjText( m , ObjCorners::TextureNormal ) , F::Obj , true } ,
		{ "negative.obj" , ObjText( m , ObjCorners::Negative ) , F::Obj , false } ,
		{ "crlf.OBJ" , ObjText( m , ObjCorners::Normal , "\r\n" ) , F::Obj , true } ,
		{ "plain.off" , OffText( m , false , false ) , F::Off , false } ,
		{ "one_line.OFF" , OffText( m , true , false ) , F::Off , false } ,
		{ "colours.off" , OffText( m , false , true ) , F::Off , false } ,
		{ "ascii.stl" , StlAscii( m ) , F::StlAscii , false } ,
		{ "binary.STL" , StlBinary( Facets( m ) , "made by a test" , 8 ) , F::StlBinary , false } ,
		// A binary file whose header starts with "solid" is told apart by its size.
		{ "solid_header.stl" , StlBinary( Facets( m ) , "solid octahedron" , 8 ) , F::StlBinary , false } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		// Both outputs start at a value the case does not expect, so the checks fail if ReadMesh
		// leaves one unset.
		tanfield::MeshFormat format = F::PlyAscii;
		bool fileNormals = !c.fileNormals;
		const tanfield::Mesh mesh = tanfield::ReadMesh( Write( c.name , c.text ) , &format , &fileNormals );
		EXPECT_EQ( format , c.format );
		EXPECT_EQ( fileNormals , c.fileNormals );
		ExpectSameMesh( mesh , c.fileNormals ? withNormals : plain );
		// The same bytes from a pipe give the same mesh.
		const Fifo fifo( dir + "pipe_" + c.name , c.text );
		ExpectSameMesh( tanfield::ReadMesh( fifo.path ) , c.fileNormals ? withNormals : plain );
	}
	// Any other name is a PLY file, read as ReadPly reads it.
	tanfield::MeshFormat format = tanfield::MeshFormat::Obj;
	ExpectSameMesh( tanfield::ReadMesh( dir + "plain" , &format ) , plain );
	EXPECT_EQ( format , tanfield::MeshFormat::PlyAscii );
}

// OBJ vn are used only when each vertex has exactly one normal; otherwise the area-weighted ones, as for PLY.
TEST_F( MeshFormats , ObjNormalsOnlyWhenEveryVertexHasOne )
{
	// The three possible sources can be told apart by their z value: 3 from the first vn, 2 from
	// the second, and 1 when the normal is computed from the triangles.
	const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 3\nvn 0 0 2\n";
	struct Case { const char *what ; std::string faces ; bool fileNormals; };
	const Case cases[] =
	{
		{ "one normal per vertex" , "f 1//1 2//1 3//1\nf 2//1 4//1 3//1\n" , true } ,
		{ "the same normal twice (an equal vn)" , "f 1//1 2//1 3//1\nf 2//1 4//1 3//1\nf 1//1 2//1 4//1\nvn 0 0 3\nf 3//3 2//1 4//1\n" , true } ,
		{ "a vertex with two normals" , "f 1//1 2//1 3//1\nf 2//2 4//1 3//1\n" , false } ,
		{ "a corner without one" , "f 1//1 2//1 3//1\nf 2//1 4 3//1\n" , false } ,
		{ "a vertex in no face" , "f 1//1 2//1 3//1\n" , false } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.what );
		bool fileNormals = !c.fileNormals;
		const tanfield::Mesh mesh = tanfield::ReadMesh( Write( "n.obj" , vertices + c.faces ) , nullptr , &fileNormals );
		EXPECT_EQ( fileNormals , c.fileNormals );
		// The length 3 is expected back, so a normal taken from the file is not scaled to unit
		// length.
		if( c.fileNormals ) for( Eigen::Index v=0 ; v<4 ; v++ ) EXPECT_EQ( mesh.normals( v , 2 ) , 3. );
		// The area-weighted normal of the unit triangles: twice the area, along +z.
		else EXPECT_EQ( mesh.normals( 0 , 2 ) , 1. );
	}
}

TEST_F( MeshFormats , StlCornersAreWeldedExactly )
{
	// Two triangles sharing an edge, once written as 0 and once as -0; a third corner one float step away from a
	// shared one stays a vertex of its own.
	const float next = std::nextafter( 1.f , 2.f );
	// The nine corners reduce to six vertices in order of first use: (0,0,0), (1,0,0), (0,1,0),
	// (1,1,0), (next,0,0) and (1,0,1). The second facet's (1,-0,0) falls on vertex 1 and its
	// (0,1,0) on vertex 2, which gives triangles 0 1 2, 1 3 2 and 4 3 5.
	const std::vector< std::array< std::array< double , 3 > , 3 > > facets =
	{
		{ { { 0 , 0 , 0 } , { 1 , 0 , 0 } , { 0 , 1 , -0. } } } ,
		{ { { 1 , -0. , 0 } , { 1 , 1 , 0 } , { 0 , 1 , 0 } } } ,
		{ { { next , 0 , 0 } , { 1 , 1 , 0 } , { 1 , 0 , 1 } } } ,
	};
	// The same facets go through the binary and the ASCII reader, which must weld alike.
	for( const std::string &name : { std::string( "weld.stl" ) , std::string( "weld_ascii.stl" ) } )
	{
		SCOPED_TRACE( name );
		std::string text;
		if( name=="weld.stl" ) text = StlBinary( facets , "" , 3 );
		else
		{
			text = "solid weld\n";
			for( const auto &f : facets )
			{
				text += "facet normal 0 0 0\nouter loop\n";
				for( const auto &p : f ) text += "vertex " + Xyz( p ) + "\n";
				text += "endloop\nendfacet\n";
			}
			text += "endsolid weld\n";
		}
		const tanfield::Mesh mesh = tanfield::ReadMesh( Write( name , text ) );
		ASSERT_EQ( mesh.vertices.rows() , 6 );
		const tanfield::TriangleArray expected = ( tanfield::TriangleArray( 3 , 3 ) << 0 , 1 , 2 , 1 , 3 , 2 , 4 , 3 , 5 ).finished();
		EXPECT_TRUE( mesh.triangles==expected ) << mesh.triangles;
		// The neighbouring float keeps its own value, 2^-23 above 1, so welding allows no distance
		// at all between corners.
		EXPECT_EQ( mesh.vertices( 4 , 0 ) , static_cast< double >( next ) );
		// The first corner's -0 is stored as 0.
		EXPECT_FALSE( std::signbit( mesh.vertices( 2 , 2 ) ) );
	}
}

TEST_F( MeshFormats , BadInputIsRefusedNamingTheLineOrRecord )
{
	const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
	const std::string off = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n";
	const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
	// A complete file of 184 bytes, which the cases cut short or lengthen.
	const std::string twoFacets = StlBinary( { { { { 0 , 0 , 0 } , { 1 , 0 , 0 } , { 0 , 1 , 0 } } } , { { { 0 , 0 , 0 } , { 0 , 1 , 0 } , { 0 , 0 , 1 } } } } , "" , 2 );
	struct Case { const char *name ; std::string text ; std::string reason; };
	// Lines are counted from 1, faces, facets and records from 0. In before.obj, index -4 with 3
	// vertices defined would land one before the first. In record.stl, 84 + 50 + 20 bytes leave
	// record 0 whole and record 1 with 20 of its 50 bytes.
	const Case cases[] =
	{
		{ "quad.obj" , tri + "v 1 1 0\nf 1 2 3\nf 1 2 4 3\n" , "quad.obj, line 6: face 1 has 4 corners, not 3; " + Advice } ,
		{ "line.obj" , tri + "f 1 2\n" , "line.obj, line 4: face 0 has 2 corners, not 3; " + Advice } ,
		{ "zero.obj" , tri + "f 0 1 2\n" , "zero.obj, line 4: face 0 has vertex index 0; OBJ indices start at 1 (negative ones count back from the last vertex)" } ,
		{ "beyond.obj" , tri + "f 1 2 9\n" , "beyond.obj, line 4: face 0 has vertex index 9, but 3 vertices are defined before it" } ,
		{ "before.obj" , tri + "f -4 1 2\n" , "before.obj, line 4: face 0 has vertex index -4, but 3 vertices are defined before it" } ,
		{ "later.obj" , "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n" , "later.obj, line 3: face 0 has vertex index 3, but 2 vertices are defined before it" } ,
		{ "normal.obj" , tri + "vn 0 0 1\nf 1//1 2//2 3//1\n" , "normal.obj, line 5: face 0 has normal index 2, but 1 normal is defined before it" } ,
		{ "fraction.obj" , tri + "f 1.5 2 3\n" , "fraction.obj, line 4: face 0 has corner \"1.5\", whose vertex index \"1.5\" is not a whole number" } ,
		{ "slashes.obj" , tri + "f 1/1/1/1 2 3\n" , "slashes.obj, line 4: face 0 has corner \"1/1/1/1\", not of the forms v, v/vt, v//vn or v/vt/vn" } ,
		{ "word.obj" , "v 0 0 0\nv 1 zero 0\n" , "word.obj, line 2: \"zero\" is not a number" } ,
		{ "short.obj" , "v 0 0\n" , "short.obj, line 1: a vertex (v) needs x, y and z (and at most 4 more numbers); got 2" } ,
		{ "keyword.off" , "3 1 0\n" , "keyword.off, line 1: \"3\" is not the keyword OFF that starts an OFF file" } ,
		{ "binary.off" , "OFF BINARY\n" , "binary.off, line 1: a binary OFF file, which tanfield does not read; save it as ASCII OFF, OBJ, STL or PLY" } ,
		{ "four.off" , "4OFF\n" , "four.off, line 1: \"4OFF\" is an OFF of another dimension than 3, which tanfield does not read" } ,
		{ "empty.off" , "" , "empty.off is empty: an OFF file starts with the keyword OFF" } ,
		{ "counts.off" , "OFF\n3 x 0\n" , "counts.off, line 2: \"x\" is not a count (a whole number, 0 or more)" } ,
		{ "vertices.off" , "OFF\n3 1 0\n0 0 0\n1 0 0\n" , "vertices.off: the file ends after 2 of its 3 vertices (line 4)" } ,
		{ "faces.off" , off , "faces.off: the file ends after 0 of its 1 faces (line 5)" } ,
		{ "index.off" , off + "3 0 1 3\n" , "index.off, line 6: face 0 has vertex index 3, not below the vertex count 3 (OFF indices start at 0)" } ,
		{ "quad.off" , off + "4 0 1 2 0\n" , "quad.off, line 6: face 0 has 4 corners, not 3; " + Advice } ,
		{ "vertex.off" , "OFF\n3 1 0\n0 0\n" , "vertex.off, line 3: vertex 0 needs x, y and z; got 2 numbers" } ,
		{ "quad.stl" , "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid q\n" , "quad.stl, line 8: facet 0 has 4 vertices, not 3; " + Advice } ,
		{ "cut.stl" , "solid c\n" + facet , "cut.stl: the file ends before \"endsolid\" (after 1 facet); the file is cut short: export or copy it again" } ,
		{ "inside.stl" , "solid c\n" + facet + "facet normal 0 0 1\nouter loop\nvertex 0 0" , "inside.stl, line 11: the file ends inside a vertex of facet 1; the file is cut short: export or copy it again" } ,
		{ "word.stl" , "solid w\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 O 0\n" , "word.stl, line 5: \"O\" in a vertex of facet 0 is not a number" } ,
		{ "keyword.stl" , "solid k\nfacet normal 0 0 1\nouter loops\n" , "keyword.stl, line 3: expected \"loop\" in facet 0, got \"loops\"" } ,
		{ "record.stl" , twoFacets.substr( 0 , 84+50+20 ) , "record.stl: the file ends inside triangle record 1 of its 2 (a binary STL of 2 triangles has 84 + 50 x 2 = 184 bytes); the file is cut short: export or copy it again" } ,
		{ "extra.stl" , twoFacets + "xy" , "extra.stl: the file holds more bytes after its 2 triangle records (a binary STL of 2 triangles has 84 + 50 x 2 = 184 bytes); it is no binary STL that tanfield can trust" } ,
		{ "header.stl" , "not solid" , "header.stl: 9 bytes, fewer than the 84 of a binary STL's header, and no ASCII STL (which starts with \"solid\")" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const std::string path = Write( c.name , c.text );
		// A reason begins with the bare file name, so putting the directory in front gives the
		// path as the message quotes it; for the pipe, "pipe_" goes between the two.
		EXPECT_EQ( Reason( [&]{ tanfield::ReadMesh( path ); } ) , dir + c.reason );
		EXPECT_THROW( tanfield::ReadMesh( path ) , tanfield::InvalidInputError );
		// A pipe of the same bytes gives the same message: nothing is judged by the file's size alone.
		const Fifo fifo( dir + "pipe_" + c.name , c.text );
		EXPECT_EQ( Reason( [&]{ tanfield::ReadMesh( fifo.path ); } ) , dir + "pipe_" + c.reason );
	}
}

TEST_F( MeshFormats , FilesThatCannotBeReadAreIOFailures )
{
	::mkdir( ( dir + "folder.stl" ).c_str() , 0700 );
	// A directory with a mesh extension has to be reported as a failure to open, with the system's
	// error text, and not as a malformed STL file.
	EXPECT_EQ( Reason( [&]{ tanfield::ReadMesh( dir + "folder.stl" ); } ) , "Failed to open file for reading: " + dir + "folder.stl (Is a directory)" );
	EXPECT_THROW( tanfield::ReadMesh( dir + "folder.stl" ) , tanfield::IOFailure );
	EXPECT_EQ( Reason( [&]{ tanfield::ReadMesh( dir + "missing.obj" ); } ) , "Failed to open file for reading: " + dir + "missing.obj (No such file or directory)" );
	EXPECT_THROW( tanfield::ReadMesh( dir + "missing.off" ) , tanfield::IOFailure );
}

// Counts no file of that size can hold reserve nothing they claim: the file ends at its first missing record, as a
// pipe of the same bytes does, instead of an allocation of hundreds of gigabytes.
TEST_F( MeshFormats , DeclaredCountsAreBoundedByTheFile )
{
	// One whole record, 134 bytes in total, under the largest count that 32 bits can hold. The
	// size in the expected message, 84 + 50 x 4294967295 = 214748364834, does not fit in 32 bits,
	// so the reader has to compute it in a wider type.
	const std::string oneFacet = StlBinary( { { { { 0 , 0 , 0 } , { 1 , 0 , 0 } , { 0 , 1 , 0 } } } } , "" , 4294967295u );
	struct Case { const char *name ; std::string text ; std::string reason; };
	const Case cases[] =
	{
		{ "huge.stl" , oneFacet , "huge.stl: the file ends inside triangle record 1 of its 4294967295 (a binary STL of 4294967295 triangles has 84 + 50 x 4294967295 = 214748364834 bytes); the file is cut short: export or copy it again" } ,
		{ "huge.off" , "OFF\n4000000000 4000000000 0\n0 0 0\n" , "huge.off: the file ends after 1 of its 4000000000 vertices (line 3)" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const std::string path = Write( c.name , c.text );
		EXPECT_EQ( Reason( [&]{ tanfield::ReadMesh( path ); } ) , dir + c.reason );
		// Also under an address-space limit of 2 GiB, so that no machine's memory lets a reservation by the counts pass.
		const pid_t child = ::fork();
		// The limit is set in a child process because it would otherwise stay in force for the
		// remaining tests. The Fifo is created after this step and joined at the end of the loop
		// body, so its writer thread is not running at the fork.
		if( child==0 )
		{
			// The cast comes before the shift because 2 << 30 overflows a 32-bit int. The value is
			// 2147483648 bytes, set as both the soft and the hard limit.
			const struct rlimit limit = { rlim_t( 2 ) << 30 , rlim_t( 2 ) << 30 };
			if( ::setrlimit( RLIMIT_AS , &limit ) ) _exit( 3 );
			// Uses _exit so that the child ends here without running the test program's exit
			// handlers or going on with the tests. A reservation sized by the declared count would
			// exceed the limit, give another reason and end in status 1.
			_exit( Reason( [&]{ tanfield::ReadMesh( path ); } )==dir + c.reason ? 0 : 1 );
		}
		int status = 0;
		ASSERT_EQ( ::waitpid( child , &status , 0 ) , child );
		// A child killed by a signal fails here too, since WIFEXITED is then false.
		EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status )==0 ) << "status " << status << " (1: another message, 3: setrlimit failed)";
		const Fifo fifo( dir + "pipe_" + c.name , c.text );
		EXPECT_EQ( Reason( [&]{ tanfield::ReadMesh( fifo.path ); } ) , dir + "pipe_" + c.reason );
	}
}
