/*
 * Runs the built tanfield program on small meshes and checks its exit status, its two output
 * streams and the files it leaves behind. The fixture gives a test its own folder, filled with one
 * curved patch in several PLY layouts and a two-record constraint file, and starts the program
 * inside that folder. File names passed as arguments are therefore relative, while names the test
 * opens itself need the folder's path in front. Expected values come from the patch kept in
 * memory, from a second run whose output must match, or from literal text. The vertex numbering
 * and face order of the patch are relied on across the tests, so changing them changes the
 * expected results too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "run_binary.h"

using TestSupport::ReadFile;
using TestSupport::RunTanfield;

namespace
{
	struct V3 { double x , y , z; };

	double Dot( V3 a , V3 b ) { return a.x*b.x + a.y*b.y + a.z*b.z; }

	// A curved 4 x 4 patch of z = 0.15 ( x^2 + y^2 ) with exact normals, 16 vertices, 18 triangles.
	struct Patch
	{
		// Parallel arrays: normals[v] belongs to positions[v]. PlyText reads both at the same
		// index even when it writes no normals, so a test that adds a vertex has to extend both.
		std::vector< V3 > positions , normals;
		// Zero-based indices into positions. The OBJ writer below adds 1 to them, while PLY and
		// OFF take them as they are.
		std::vector< std::array< unsigned int , 3 > > triangles;
		Patch( void )
		{
			// Vertices are numbered row by row, index = j*4 + i. Vertices 0 and 15, which c.txt
			// constrains, are thus opposite corners, and vertex 6 (j=1, i=2) lies in the interior.
			for( int j=0 ; j<4 ; j++ ) for( int i=0 ; i<4 ; i++ )
			{
				// The grid is centred on the origin with unit spacing. Vertex 0 is at x = y =
				// -1.5, giving z = 0.15 * 4.5 = 0.675.
				double x = i - 1.5 , y = j - 1.5 , z = 0.15*( x*x + y*y );
				positions.push_back( { x , y , z } );
				// The gradient of z - 0.15 ( x^2 + y^2 ) is ( -0.3x , -0.3y , 1 ), which points
				// upward. At vertex 0 that is ( 0.45 , 0.45 , 1 ), with length sqrt( 1.405 ),
				// about 1.185.
				V3 n{ -0.3*x , -0.3*y , 1 };
				double l = std::sqrt( Dot( n , n ) );
				normals.push_back( { n.x/l , n.y/l , n.z/l } );
			}
			for( unsigned int j=0 ; j<3 ; j++ ) for( unsigned int i=0 ; i<3 ; i++ )
			{
				// The cell's corner with the lowest index; a+1 is its neighbour in x, a+4 the one
				// in y and a+5 the opposite corner. Cell 0 gives the triangles 0 1 5 and 0 5 4,
				// counter-clockwise seen from above, so normals computed from the winding agree
				// with the upward ones stored here.
				unsigned int a = j*4 + i;
				triangles.push_back( { a , a+1 , a+5 } );
				triangles.push_back( { a , a+5 , a+4 } );
			}
		}
	};

	// The three PLY encodings PlyText can write; LITTLE is written as the bytes lie in memory, BIG
	// with the bytes of each number reversed.
	enum Format { ASCII , LITTLE , BIG };

	// Appends the raw bytes of a value. T is deduced from the argument, so the argument's type
	// decides how many bytes go out and must match the property type in the PLY header. The
	// reversal yields big-endian data on a little-endian machine, which these tests run on.
	template< typename T > void Put( std::string &out , T value , bool big )
	{
		char bytes[sizeof( T )];
		std::memcpy( bytes , &value , sizeof( T ) );
		// Swaps the outer bytes inward: the int 5, stored as 05 00 00 00, becomes 00 00 00 05. A
		// one-byte type runs the loop zero times.
		if( big ) for( size_t i=0 ; i<sizeof( T )/2 ; i++ ) std::swap( bytes[i] , bytes[sizeof( T )-1-i] );
		out.append( bytes , sizeof( T ) );
	}

	// Builds a whole PLY file in memory: the header as text, then the vertices, then the faces, in
	// the order the header declares them. Several tests edit the ASCII form by searching for
	// "end_header", "element vertex 16" or the first face line, so its layout is part of what they
	// depend on.
	std::string PlyText( const Patch &patch , Format format , bool withNormals )
	{
		std::stringstream header;
		header << "ply\nformat " << ( format==ASCII ? "ascii" : format==LITTLE ? "binary_little_endian" : "binary_big_endian" ) << " 1.0\n";
		header << "element vertex " << patch.positions.size() << "\nproperty double x\nproperty double y\nproperty double z\n";
		if( withNormals ) header << "property double nx\nproperty double ny\nproperty double nz\n";
		header << "element face " << patch.triangles.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
		std::string out = header.str();
		for( size_t v=0 ; v<patch.positions.size() ; v++ )
		{
			// Six values are gathered in the order of the header's properties; the loop stops
			// after three when the header declares no normals.
			double values[] = { patch.positions[v].x , patch.positions[v].y , patch.positions[v].z , patch.normals[v].x , patch.normals[v].y , patch.normals[v].z };
			for( int k=0 ; k<( withNormals ? 6 : 3 ) ; k++ )
			{
				// Seventeen significant digits are enough to read a double back unchanged, so the
				// ASCII file describes exactly the same mesh as the binary ones. The space after
				// each number also lets a test find where the first coordinate ends.
				if( format==ASCII ){ char b[64] ; snprintf( b , sizeof( b ) , "%.17g " , values[k] ) ; out += b; }
				else Put( out , values[k] , format==BIG );
			}
			if( format==ASCII ) out += "\n";
		}
		for( const auto &t : patch.triangles )
		{
			if( format==ASCII ) out += "3 " + std::to_string( t[0] ) + " " + std::to_string( t[1] ) + " " + std::to_string( t[2] ) + "\n";
			else
			{
				// The cast makes the corner count one byte, as "list uchar int" demands; a plain 3
				// would write four bytes and shift the rest of the data. One byte has no order, so
				// the flag is false in both encodings.
				Put( out , (unsigned char)3 , false );
				for( int k=0 ; k<3 ; k++ ) Put( out , (int)t[k] , format==BIG );
			}
		}
		return out;
	}

	// True for a folder as well as a file. stat follows links, so a link whose target is gone
	// counts as absent.
	bool Exists( const std::string &path ) { struct stat s ; return stat( path.c_str() , &s )==0; }

	// A fresh directory per test, with the patch in every layout and a constraint file.
	struct RunFlow : public testing::Test
	{
		// Ends with a slash, because file names are appended to it directly.
		std::string dir;
		Patch patch;
		void SetUp( void ) override
		{
			// The test's name and the process id keep the folders apart when test programs run at
			// the same time.
			dir = testing::TempDir() + "run_flow_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string( getpid() ) + "/";
			// Deleting first matters when an earlier process with the same id left its folder
			// behind: a stale output would otherwise satisfy a check that a file was written, or
			// break one that it was not.
			std::system( ( "rm -rf '" + dir + "' && mkdir -p '" + dir + "'" ).c_str() );
			Write( "ascii.ply" , PlyText( patch , ASCII , true ) );
			Write( "little.ply" , PlyText( patch , LITTLE , true ) );
			Write( "big.ply" , PlyText( patch , BIG , true ) );
			Write( "nonormals.ply" , PlyText( patch , ASCII , false ) );
			// Constrains the two opposite corners 0 and 15. Neither vector is tangent to the patch
			// there, so the program has to project both.
			Write( "c.txt" , "0 1 0 0\n15 0.3 1 2\n" );
		}
		// Removes the folder with everything the run left in it, also after a failed assertion,
		// since GoogleTest still calls TearDown then.
		void TearDown( void ) override { std::system( ( "rm -rf '" + dir + "'" ).c_str() ); }
		// Replaces the file if it exists. The temporary stream is closed at the end of the
		// statement, so the contents are complete before a following Run reads them. Binary mode
		// keeps line ends and byte-order marks as given.
		void Write( const std::string &name , const std::string &text ) { std::ofstream( dir + name , std::ios::binary ) << text; }
		/// Names of the hidden files of the folder (temporary outputs are ".<name>.tmp<pid>.<n>"), space-separated.
		std::string Leftovers( void )
		{
			// The directory iterator leaves out "." and "..", so an entry starting with a dot is a
			// real hidden file. The order of the names is unspecified; callers just compare the
			// result with the empty string.
			std::string names;
			for( const auto &entry : std::filesystem::directory_iterator( dir ) )
			{
				const std::string name = entry.path().filename().string();
				if( name[0]=='.' ) names += name + " ";
			}
			return names;
		}
		// Starts the program with the test's folder as its working directory. A crash shows up as
		// status -1, and a child that could not be set up or started as 127, so neither passes for
		// the program's own 0 or 1.
		TestSupport::RunResult Run( std::vector< std::string > args ) { return RunTanfield( args , dir ); }
	};

	// Field vectors from a text output file (strtod, so that "nan" reads too).
	std::vector< V3 > ReadTextField( const std::string &path )
	{
		// A file that is missing or empty gives an empty vector, and a last incomplete triple is
		// dropped. Callers check the size before they index into the result.
		std::ifstream in( path );
		std::vector< V3 > field;
		std::string x , y , z;
		while( in >> x >> y >> z ) field.push_back( { std::strtod( x.c_str() , nullptr ) , std::strtod( y.c_str() , nullptr ) , std::strtod( z.c_str() , nullptr ) } );
		return field;
	}

	// The nine doubles per vertex of a binary little-endian output file.
	std::vector< std::array< double , 9 > > ReadBinaryVertices( const std::string &text , size_t count )
	{
		// 11 is the length of "end_header\n", so start is the first byte of the vertex data.
		size_t start = text.find( "end_header\n" ) + 11;
		std::vector< std::array< double , 9 > > rows( count );
		// A row is nine doubles of 8 bytes, 72 in all: position, normal, field vector. Copying
		// avoids reading doubles in place, since the header's length leaves them at an arbitrary
		// alignment. The text must hold count whole rows.
		for( size_t v=0 ; v<count ; v++ ) std::memcpy( rows[v].data() , text.data() + start + 72*v , 72 );
		return rows;
	}

	bool Contains( const std::string &text , const std::string &part ) { return text.find( part )!=std::string::npos; }
}

TEST_F( RunFlow , ConstrainedVerticesKeepProjectedVectorsAndFreeOnesAreTangent )
{
	// The projection of the constraints must not depend on the energy, so the same expectations
	// are applied to the three of them.
	for( const char *energy : { "0" , "1" , "2" } )
	{
		auto r = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "field.txt" , "--energy" , energy } );
		ASSERT_EQ( r.status , 0 ) << r.err;
		// An ordinary run prints no warning, so an empty error stream is part of the expected
		// result.
		EXPECT_EQ( r.err , "" );
		std::vector< V3 > field = ReadTextField( dir + "field.txt" );
		ASSERT_EQ( field.size() , 16u );
		for( size_t v=0 ; v<16 ; v++ )
		{
			// The run normalises the file's normals again: do the same before projecting.
			V3 n = patch.normals[v];
			// Multiplying by the inverse length, rather than dividing by the length, can change
			// the last bit. The comparisons below are exact, so these steps have to mirror the
			// program's arithmetic.
			double inv = 1.0 / std::sqrt( n.x*n.x + n.y*n.y + n.z*n.z );
			n = { n.x*inv , n.y*inv , n.z*inv };
			if( v==0 || v==15 )
			{
				// The same vectors as in c.txt; change them together.
				V3 c = v==0 ? V3{ 1 , 0 , 0 } : V3{ 0.3 , 1 , 2 };
				// Takes away the part along the normal: c - n ( c . n ). At vertex 0, n is about (
				// 0.380 , 0.380 , 0.844 ) and c = ( 1 , 0 , 0 ), so d is 0.380 and the result is
				// about ( 0.856 , -0.144 , -0.320 ).
				double d = Dot( c , n );
				V3 expected{ c.x - n.x*d , c.y - n.y*d , c.z - n.z*d };
				// Exact equality checks two things at once: that the solve leaves constrained
				// vectors untouched, and that the text output has enough digits to restore a
				// double.
				EXPECT_EQ( field[v].x , expected.x ) << v;
				EXPECT_EQ( field[v].y , expected.y ) << v;
				EXPECT_EQ( field[v].z , expected.z ) << v;
			}
			else
			{
				// Free vectors come out of the solve, so tangency holds up to rounding.
				EXPECT_NEAR( Dot( field[v] , n ) , 0 , 1e-12 ) << v;
				// A squared length above 1e-6 means a length above 0.001. Without this an all-zero
				// field would pass the tangency check.
				EXPECT_GT( Dot( field[v] , field[v] ) , 1e-6 ) << v;
			}
		}
	}
}

TEST_F( RunFlow , OutputIsReproducibleAndIgnoresLoopIters )
{
	ASSERT_EQ( Run( { "--in" , "little.ply" , "c.txt" , "--out" , "a.ply" } ).status , 0 );
	// A negative count is a valid whole number for this option, and "-4" is read as its value
	// although it starts with a dash.
	ASSERT_EQ( Run( { "--in" , "little.ply" , "c.txt" , "--out" , "b.ply" , "--loopIters" , "-4" } ).status , 0 );
	EXPECT_EQ( ReadFile( dir + "a.ply" ) , ReadFile( dir + "b.ply" ) );
	// ReadFile returns an empty string for a missing file, so two absent outputs would compare
	// equal; this rules that out.
	EXPECT_FALSE( ReadFile( dir + "a.ply" ).empty() );
}

TEST_F( RunFlow , PlyOutputFollowsInputEncoding )
{
	ASSERT_EQ( Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "ascii_out.ply" } ).status , 0 );
	ASSERT_EQ( Run( { "--in" , "little.ply" , "c.txt" , "--out" , "little_out.ply" } ).status , 0 );
	ASSERT_EQ( Run( { "--in" , "big.ply" , "c.txt" , "--out" , "big_out.ply" } ).status , 0 );
	ASSERT_EQ( Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "field.txt" } ).status , 0 );

	std::string ascii = ReadFile( dir + "ascii_out.ply" ) , little = ReadFile( dir + "little_out.ply" ) , big = ReadFile( dir + "big_out.ply" );
	// The header lines after the format line are the same in the three encodings: the nine vertex
	// doubles, then the faces. Any normals of the input are followed by the field as vf_0 to vf_2.
	const std::string properties = "element vertex 16\nproperty double x\nproperty double y\nproperty double z\nproperty double nx\nproperty double ny\nproperty double nz\n"
		"property double vf_0\nproperty double vf_1\nproperty double vf_2\nelement face 18\nproperty list uchar int vertex_indices\nend_header\n";
	// 28 characters are "ply\n" (4), "format ascii 1.0\n" (17) and "element" (7), so no comment
	// line may stand between format and elements.
	EXPECT_EQ( ascii.substr( 0 , 28 ) , "ply\nformat ascii 1.0\nelement" );
	EXPECT_TRUE( Contains( ascii , "ply\nformat ascii 1.0\n" + properties ) );
	// 4 is the length of "ply\n" and 32 that of the binary format line. The expected name is the
	// byte order of the machine, so this holds on a little-endian one.
	EXPECT_EQ( little.substr( 0 , 4 + 32 + properties.size() ) , "ply\nformat binary_little_endian 1.0\n" + properties );
	// A big-endian input is the same mesh: the output is written in the machine's order, identically.
	EXPECT_EQ( little , big );
	// The exact size shows that nothing follows the faces: 16 vertices of 72 bytes make 1152, and
	// 18 faces of 1 + 3*4 = 13 bytes make 234.
	EXPECT_EQ( little.size() , 4 + 32 + properties.size() + 16*72 + 18*13 );

	// Every representation carries the same vectors, exactly.
	std::vector< V3 > text = ReadTextField( dir + "field.txt" );
	std::vector< std::array< double , 9 > > rows = ReadBinaryVertices( little , 16 );
	// Skips the header so that the stream starts at vertex 0; nine numbers are then taken per
	// vertex, in property order.
	std::istringstream asciiBody( ascii.substr( ascii.find( "end_header\n" ) + 11 ) );
	for( size_t v=0 ; v<16 ; v++ )
	{
		std::array< double , 9 > row;
		for( double &d : row ) asciiBody >> d;
		EXPECT_EQ( row[0] , patch.positions[v].x );
		// Columns 0 to 2 hold the position, 3 to 5 the normal and 6 to 8 the field vector.
		EXPECT_EQ( row[6] , text[v].x ) << v;
		EXPECT_EQ( row[7] , text[v].y ) << v;
		EXPECT_EQ( row[8] , text[v].z ) << v;
		EXPECT_EQ( rows[v][6] , text[v].x ) << v;
		EXPECT_EQ( rows[v][8] , text[v].z ) << v;
	}
}

// The patch as OBJ (with its normals as vn, or none) and OFF gives the PLY's field exactly, and a binary PLY output.
TEST_F( RunFlow , ObjAndOffInputGiveThePlyField )
{
	// Prints with the same 17 digits as PlyText, so the OBJ and OFF files parse to the same
	// doubles. The byte comparison of the fields further down depends on it.
	auto number = []( double x ){ char text[32] ; std::snprintf( text , sizeof( text ) , "%.17g" , x ) ; return std::string( text ); };
	std::string obj , objNormals , off = "OFF\n" + std::to_string( patch.positions.size() ) + " " + std::to_string( patch.triangles.size() ) + " 0\n";
	for( size_t v=0 ; v<patch.positions.size() ; v++ )
	{
		const V3 &p = patch.positions[v] , &n = patch.normals[v];
		const std::string xyz = number( p.x ) + " " + number( p.y ) + " " + number( p.z );
		obj += "v " + xyz + "\n" , off += xyz + "\n";
		// One vn follows each v, so a vertex and its normal have the same number, which is what
		// lets the faces below repeat the index.
		objNormals += "v " + xyz + "\nvn " + number( n.x ) + " " + number( n.y ) + " " + number( n.z ) + "\n";
	}
	for( const auto &t : patch.triangles )
	{
		// OBJ counts from 1, OFF from 0: the first triangle is "f 1 2 6" here and "3 0 1 5" there.
		obj += "f " + std::to_string( t[0]+1 ) + " " + std::to_string( t[1]+1 ) + " " + std::to_string( t[2]+1 ) + "\n";
		objNormals += "f";
		// Writes corners as vertex//normal with the texture index left empty; the first face
		// becomes "f 1//1 2//2 6//6".
		for( unsigned int c : t ) objNormals += " " + std::to_string( c+1 ) + "//" + std::to_string( c+1 );
		objNormals += "\n";
		off += "3 " + std::to_string( t[0] ) + " " + std::to_string( t[1] ) + " " + std::to_string( t[2] ) + "\n";
	}
	Write( "plain.obj" , obj );
	// The upper-case ending also checks that the mesh format is recognised whatever the case.
	Write( "normals.OBJ" , objNormals );
	Write( "plain.off" , off );
	struct Case { const char *input , *reference; };
	// The reference must have normals of the same origin. Files without normals are paired with
	// nonormals.ply, where the program computes them too, and the OBJ with vn lines with
	// ascii.ply.
	const Case cases[] = { { "plain.obj" , "nonormals.ply" } , { "normals.OBJ" , "ascii.ply" } , { "plain.off" , "nonormals.ply" } };
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.input );
		auto reference = Run( { "--in" , c.reference , "c.txt" , "--out" , "reference.txt" } );
		ASSERT_EQ( reference.status , 0 ) << reference.err;
		auto r = Run( { "--in" , c.input , "c.txt" , "--out" , "field.txt" } );
		ASSERT_EQ( r.status , 0 ) << r.err;
		EXPECT_EQ( r.err , "" );
		EXPECT_EQ( ReadFile( dir + "field.txt" ) , ReadFile( dir + "reference.txt" ) );
		// With --smoothest the program needs no constraint file, so --in is given the mesh alone.
		auto smoothest = Run( { "--in" , c.input , "--smoothest" , "--out" , "smoothest.ply" } );
		ASSERT_EQ( smoothest.status , 0 ) << smoothest.err;
		// 36 characters cover "ply\n" and the binary format line. OBJ and OFF are text, yet the
		// PLY written from them is binary, unlike that from an ASCII PLY.
		EXPECT_EQ( ReadFile( dir + "smoothest.ply" ).substr( 0 , 36 ) , "ply\nformat binary_little_endian 1.0\n" );
	}
}

// An STL's corners are welded into vertices, and its PLY output is binary.
TEST_F( RunFlow , StlInputIsWeldedAndWrittenAsBinaryPly )
{
	// Two facets list six corners, of which ( 0 , 0 , 0 ) and ( 1 , 1 , 0 ) occur twice, so
	// welding has to leave four vertices.
	Write( "square.stl" , "solid square\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
		"facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid square\n" );
	// --align-boundary lets the run go ahead without a constraint file.
	auto r = Run( { "--in" , "square.stl" , "--align-boundary" , "--out" , "square.ply" , "--verbose" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_TRUE( Contains( r.out , "Vertices / Simplices: 4 / 2\n" ) ) << r.out;
	const std::string ply = ReadFile( dir + "square.ply" );
	// 61 characters: 36 for the first two lines, 17 for "element vertex 4\n" and 8 for "property".
	EXPECT_EQ( ply.substr( 0 , 61 ) , "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty" );
	EXPECT_TRUE( Contains( ply , "element face 2\n" ) );
}

TEST_F( RunFlow , MeshWithoutNormalsGetsComputedNormals )
{
	auto r = Run( { "--in" , "nonormals.ply" , "c.txt" , "--out" , "f.ply" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	// The output is ASCII because the input is, so the vertex rows can be read with a text stream.
	std::istringstream body( ReadFile( dir + "f.ply" ).substr( ReadFile( dir + "f.ply" ).find( "end_header\n" ) + 11 ) );
	for( size_t v=0 ; v<16 ; v++ )
	{
		std::array< double , 9 > row;
		for( double &d : row ) body >> d;
		V3 n{ row[3] , row[4] , row[5] } , f{ row[6] , row[7] , row[8] };
		EXPECT_NEAR( Dot( n , n ) , 1 , 1e-14 ) << v;
		EXPECT_GT( n.z , 0.8 ) << v;   // the winding gives upward normals
		EXPECT_NEAR( Dot( n , f ) , 0 , 1e-12 ) << v;
	}
}

TEST_F( RunFlow , OutputNameDecidesFormat )
{
	// name is passed to --out and written is the file expected afterwards. They differ for an
	// ending such as .PLY or .Ply: PLY is written, but with ".ply" appended, so f.PLY becomes
	// f.PLY.ply. Names without a ply ending in last place get text.
	struct Case { std::string name , written ; bool ply; };
	const Case cases[] = {
		{ "f.ply" , "f.ply" , true } ,
		{ "f.PLY" , "f.PLY.ply" , true } ,
		{ "f.Ply" , "f.Ply.ply" , true } ,
		{ "f.v2.ply" , "f.v2.ply" , true } ,
		{ "f.ply.txt" , "f.ply.txt" , false } ,
		{ "f" , "f" , false } ,
		{ "f." , "f." , false } ,
		{ "fply" , "fply" , false } ,
	};
	for( const Case &c : cases )
	{
		auto r = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , c.name } );
		ASSERT_EQ( r.status , 0 ) << c.name << r.err;
		std::string text = ReadFile( dir + c.written );
		if( c.ply ) EXPECT_EQ( text.substr( 0 , 4 ) , "ply\n" ) << c.name;
		else EXPECT_EQ( ReadTextField( dir + c.written ).size() , 16u ) << c.name;
	}
}

TEST_F( RunFlow , VerboseReportsMeshConstraintsAndStages )
{
	// A single constraint makes the number of printed lines predictable: three summary lines, one
	// constraint, three stages and one METIS line, eight in total.
	Write( "c2.txt" , "5 0 0 1\n" );
	auto r = Run( { "--in" , "ascii.ply" , "c2.txt" , "--verbose" } );
	ASSERT_EQ( r.status , 0 ) << r.err;
	std::istringstream lines( r.out );
	std::string line;
	std::vector< std::string > all;
	while( std::getline( lines , line ) ) all.push_back( line );
	// Has to stop the test on failure, since the checks below index the lines up to all[7].
	ASSERT_EQ( all.size() , 8u ) << r.out;
	EXPECT_EQ( all[0] , "Vertices / Simplices: 16 / 18" );
	EXPECT_EQ( all[1] , "Normals: the mesh file's (nx ny nz)" );
	EXPECT_EQ( all[2] , "Constraints: 1" );
	EXPECT_EQ( all[3].substr( 0 , 7 ) , "\t5 : ( " );
	EXPECT_EQ( all[3].substr( all[3].size()-2 ) , " )" );
	const char *stages[] = { "Got system: " , "Factored system: " , "Solved system: " };
	for( int s=0 ; s<3 ; s++ )
	{
		// The time in between varies from run to run, so just the start of the line and its unit
		// are compared.
		EXPECT_EQ( all[4+s].substr( 0 , strlen( stages[s] ) ) , stages[s] );
		EXPECT_EQ( all[4+s].substr( all[4+s].size()-4 ) , " (s)" );
	}
	// Which way the ordering ran its METIS calls (concurrent on the private copy, or one at a time and why).
	EXPECT_TRUE( all[7].rfind( "METIS calls: concurrent, on the library's private copy of METIS (" , 0 )==0 || all[7].rfind( "METIS calls: one at a time, on the process's METIS: " , 0 )==0 ) << all[7];
	// No --out: nothing written, and no line says so.
	EXPECT_FALSE( Exists( dir + "field.txt" ) );
}

// --verbose names the normals' source and the file written, and lists at most 32 constraints, then the count of the rest.
TEST_F( RunFlow , VerboseNamesNormalsAndTheFileWrittenAndListsAFewConstraints )
{
	std::string many;
	// 40 records over 16 vertices, so vertices are named two or three times. The expected "32
	// listed and 8 more" therefore counts records, not distinct vertices.
	for( int i=0 ; i<40 ; i++ ) many += std::to_string( i%16 ) + " 1 0 0\n";
	Write( "many.txt" , many );
	struct Case { std::vector< std::string > args ; std::string normals ; size_t listed ; std::string rest ; std::string written; };
	const Case cases[] = {
		{ { "--in" , "nonormals.ply" , "c.txt" , "--out" , "f.txt" } , "Normals: area-weighted (the mesh file has none)" , 2 , "" , "Wrote f.txt" } ,
		{ { "--in" , "ascii.ply" , "many.txt" , "--out" , "f.PLY" } , "Normals: the mesh file's (nx ny nz)" , 32 , "\t... and 8 more" , "Wrote f.PLY.ply" } ,
		{ { "--in" , "little.ply" , "--smoothest" , "--out" , "s.vtp" } , "Normals: the mesh file's (nx ny nz)" , 0 , "" , "Wrote s.vtp" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.written );
		std::vector< std::string > args = c.args;
		args.push_back( "--verbose" );
		auto r = Run( args );
		ASSERT_EQ( r.status , 0 ) << r.err;
		std::istringstream lines( r.out );
		std::string line;
		std::vector< std::string > all;
		while( std::getline( lines , line ) ) all.push_back( line );
		// Guards the access to all[1] and all.back() when a run prints less than expected.
		ASSERT_GE( all.size() , 3u ) << r.out;
		EXPECT_EQ( all[1] , c.normals );
		size_t listed = 0;
		// A listed constraint starts with a tab and contains " : ( ". The "\t... and 8 more" line
		// also starts with a tab but lacks that part, so it is not counted.
		for( const std::string &l : all ) if( l.size()>1 && l[0]=='\t' && l.find( " : ( " )!=std::string::npos ) listed++;
		EXPECT_EQ( listed , c.listed ) << r.out;
		EXPECT_EQ( Contains( r.out , "\t... and " ) , !c.rest.empty() ) << r.out;
		if( !c.rest.empty() ){ EXPECT_TRUE( Contains( r.out , c.rest + "\n" ) ) << r.out; }
		EXPECT_EQ( all.back() , c.written );
		// Dropping the 6 characters of "Wrote " leaves the file name, which checks that the name
		// reported is the file really on disk, as with f.PLY.ply.
		EXPECT_TRUE( Exists( dir + c.written.substr( 6 ) ) );
	}
}

TEST_F( RunFlow , ErrorsStopWithStatusOneAndWriteNothing )
{
	Write( "empty.txt" , "" );
	Write( "header.txt" , "index x y z\n0 1 0 0\n" );
	// The patch has vertices 0 to 15, so 16 is the first index out of range. The valid record
	// before it makes the reported constraint number 1.
	Write( "bound.txt" , "0 1 0 0\n16 1 0 0\n" );
	Write( "negative.txt" , "-1 1 0 0\n" );
	// The second line has three numbers where a record needs four. The missing one must not be
	// taken from the next line, which would silently shift the later values.
	Write( "split.txt" , "# vertex x y z\n7 0 1\n9 0 1 0 0\n" );
	Write( "quads.ply" , "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n" );
	Write( "quads.obj" , "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n# a quad\nf 1 2 3\nf 1 2 3 4\n" );
	Write( "quads.off" , "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n" );
	Write( "points.ply" , "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n" );
	Write( "points.obj" , "v 0 0 0\nv 1 0 0\nv 0 1 0\n" );
	// Constrains vertex 0 alone, because the point cloud has three vertices and vertex 15 of c.txt
	// would be out of range for it.
	Write( "first.txt" , "0 1 0 0\n" );
	// Every string in parts must occur in the error output. The failure messages print args[1] and
	// args[2], so a case needs at least three arguments.
	struct Case { std::vector< std::string > args ; std::vector< std::string > parts; };
	// quads.OBJ is not written under that spelling, so its case also shows that --solver petsc is
	// refused by the mesh's name before the file is opened.
	const Case cases[] = {
		{ { "--in" , "quads.obj" , "c.txt" } , { "Tolvane::ReadObjMesh\n" , "quads.obj, line 7: face 1 has 4 corners, not 3; tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: Filters > Polygonal and Quad Mesh > Turn into a Pure-Triangular mesh; Blender: Edit Mode, Face > Triangulate Faces)\n" } } ,
		{ { "--in" , "quads.off" , "c.txt" } , { "quads.off, line 7: face 0 has 4 corners, not 3; tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: Filters > Polygonal and Quad Mesh > Turn into a Pure-Triangular mesh; Blender: Edit Mode, Face > Triangulate Faces)\n" } } ,
		{ { "--in" , "points.ply" , "first.txt" } , { "points.ply has 3 vertices and no triangle (a point cloud?): tanfield needs a triangle mesh; reconstruct a surface first (MeshLab: Filters > Remeshing, Simplification and Reconstruction > Surface Reconstruction: Screened Poisson)\n" } } ,
		{ { "--in" , "points.obj" , "--smoothest" } , { "points.obj has 3 vertices and no triangle (a point cloud?)" } } ,
		{ { "--in" , "quads.OBJ" , "c.txt" , "--solver" , "petsc" } , { "--solver petsc reads PLY meshes only: run without it (the cholmod solver reads .obj files), or convert quads.OBJ to PLY first\n" } } ,
		{ { "--in" , "ascii.ply" , "empty.txt" } , { "[ERROR] " , "main\n" , "Need at least one constraint vertex\n" } } ,
		{ { "--in" , "ascii.ply" , "missing.txt" } , { "Failed to open file for reading: missing.txt (No such file or directory)\n" } } ,
		{ { "--in" , "ascii.ply" , "." } , { "Failed to open file for reading: . (Is a directory)\n" } } ,
		{ { "--in" , "ascii.ply" , "header.txt" } , { "header.txt, line 1: \"index\" is not a vertex index (a record is a vertex index and three numbers, on one line; a line may hold several records; lines starting with # are comments)\n" } } ,
		{ { "--in" , "ascii.ply" , "split.txt" } , { "split.txt, line 2: the line holds 3 numbers (\"7 0 1\"), which do not make whole records: constraint 0 has 3 of its 4 numbers there (a record" } } ,
		{ { "--in" , "ascii.ply" , "bound.txt" } , { "main\n" , "        Constrain index 1 out of bounds: 16 >= 16\n" } } ,
		{ { "--in" , "ascii.ply" , "negative.txt" } , { "Constraint 0 has a negative vertex index: -1 (negative.txt, line 1)\n" } } ,
		{ { "--in" , "ascii.ply" , "c.txt" , "--qSamples" , "5" } , { "        Only quadrature samples in {1,3,6,12,24,32} supported\n" } } ,
		{ { "--in" , "ascii.ply" , "c.txt" , "--energy" , "3" } , { "Unrecognized energy type: 3 (expected connection, hodge or killing in any case, or 0, 1 or 2)\n" } } ,
		{ { "--in" , "missing.ply" , "c.txt" } , { "missing.ply" } } ,
		{ { "--in" , "quads.ply" , "c.txt" } , { "Face 0 has 4 corners, not 3; tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: Filters > Polygonal and Quad Mesh > Turn into a Pure-Triangular mesh; Blender: Edit Mode, Face > Triangulate Faces)\n" } } ,
	};
	for( const Case &c : cases )
	{
		std::vector< std::string > args = c.args;
		// Appended to every case: an output name, to see that no file appears, and --verbose, to
		// see from the output how far the run came.
		args.insert( args.end() , { "--out" , "out.ply" , "--verbose" } );
		auto r = Run( args );
		EXPECT_EQ( r.status , 1 ) << c.args[2] << r.err;
		for( const std::string &part : c.parts ) EXPECT_TRUE( Contains( r.err , part ) ) << "expected <" << part << "> in\n" << r.err;
		EXPECT_FALSE( Exists( dir + "out.ply" ) ) << c.args[1] << " " << c.args[2];
		// The output is prepared under a hidden temporary name, so a failed run must remove that
		// file as well.
		EXPECT_EQ( Leftovers() , "" );
		// Reports name their source relative to the source tree, never the build machine's folders.
		EXPECT_FALSE( Contains( r.err , TANFIELD_SOURCE_DIR ) ) << r.err;
		// Errors in the checks come before the verbose summary.
		EXPECT_FALSE( Contains( r.out , "Got system" ) ) << r.out;
	}
	// The index is checked before the mesh summary is printed, so even with --verbose the output
	// stays empty.
	auto bound = Run( { "--in" , "ascii.ply" , "bound.txt" , "--verbose" } );
	EXPECT_EQ( bound.out , "" );
}

TEST_F( RunFlow , ConstraintFileLayoutsThatHoldWholeRecordsGiveTheSameField )
{
	// Windows editors' byte-order mark and line ends, and two records on one line: the bytes of c.txt's run.
	Write( "bom.txt" , "\xEF\xBB\xBF" "0 1 0 0\r\n15 0.3 1 2\r\n" );
	// Also covers a comment line, wide gaps between records and a last line without a line end.
	Write( "oneline.txt" , "# both on one line\n0 1 0 0   15 0.3 1 2" );
	ASSERT_EQ( Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "plain.txt" } ).status , 0 );
	for( const char *name : { "bom.txt" , "oneline.txt" } )
	{
		auto r = Run( { "--in" , "ascii.ply" , name , "--out" , "f.txt" } );
		EXPECT_EQ( r.status , 0 ) << name << r.err;
		EXPECT_EQ( r.err , "" ) << name;
		// Compares bytes, so a layout that changed a single digit of the field would be noticed.
		EXPECT_EQ( ReadFile( dir + "f.txt" ) , ReadFile( dir + "plain.txt" ) ) << name;
	}
}

TEST_F( RunFlow , UnwritableOutputFailsBeforeTheWork )
{
	// One name for each output kind (text, PLY and VTP), since the early check has to hold for the
	// three writers alike.
	for( const char *name : { "no/such/dir/f.txt" , "no/such/dir/f.ply" , "no/such/dir/f.vtp" } )
	{
		auto r = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , name , "--verbose" } );
		EXPECT_EQ( r.status , 1 );
		EXPECT_TRUE( Contains( r.err , std::string( "Failed to open file for writing: " ) + name ) ) << r.err;
		// Opened before the mesh is read, so nothing of the run was done.
		EXPECT_EQ( r.out , "" ) << name;
	}
}

TEST_F( RunFlow , OutputThatIsALinkOrAFolderIsNeverRemoved )
{
	// A link keeps pointing to the file, which gets the field; a folder given as --out is an error and stays.
	Write( "real.txt" , "old\n" );
	// Renaming a finished temporary file onto this name would replace the link itself, so the
	// program has to write to the link's target instead.
	std::filesystem::create_symlink( dir + "real.txt" , dir + "link.txt" );
	auto r = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "link.txt" } );
	EXPECT_EQ( r.status , 0 ) << r.err;
	EXPECT_TRUE( std::filesystem::is_symlink( dir + "link.txt" ) );
	// The old text alone holds no complete triple, so 16 vectors show that the field arrived
	// through the link.
	EXPECT_EQ( ReadTextField( dir + "real.txt" ).size() , 16u );
	std::filesystem::create_directory( dir + "folder.txt" );
	auto f = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "folder.txt" } );
	EXPECT_EQ( f.status , 1 );
	EXPECT_TRUE( Contains( f.err , "--out folder.txt names a folder: give a file's name, such as folder.txt/field.ply" ) ) << f.err;
	EXPECT_TRUE( std::filesystem::is_directory( dir + "folder.txt" ) );
}

TEST_F( RunFlow , MeshNamesAreTakenAsGiven )
{
	// An upper-case ending is read as named; a name without the ending that names nothing falls back to name.ply.
	Write( "upper.PLY" , PlyText( patch , ASCII , true ) );
	auto upper = Run( { "--in" , "upper.PLY" , "c.txt" , "--out" , "u.txt" } );
	EXPECT_EQ( upper.status , 0 ) << upper.err;
	// Has to run before a file called "ascii" is created below: as long as none exists, the name
	// falls back to ascii.ply.
	auto fallback = Run( { "--in" , "ascii" , "c.txt" , "--out" , "a.txt" } );
	EXPECT_EQ( fallback.status , 0 ) << fallback.err;
	EXPECT_EQ( ReadTextField( dir + "u.txt" ) .size() , ReadTextField( dir + "a.txt" ).size() );
	// A name that exists is read even when name.ply exists too.
	Write( "ascii" , "not a mesh\n" );
	// An unreadable file that exists is reported under its own name. Falling back to the valid
	// ascii.ply would hide the mistake, and the run would end with 0.
	auto exact = Run( { "--in" , "ascii" , "c.txt" } );
	EXPECT_EQ( exact.status , 1 );
	EXPECT_TRUE( Contains( exact.err , "could not read ply file: ascii\n" ) ) << exact.err;
	auto missing = Run( { "--in" , "missing.PLY" , "c.txt" } );
	EXPECT_TRUE( Contains( missing.err , "Failed to open file for reading: missing.PLY (No such file or directory)" ) ) << missing.err;
}

TEST_F( RunFlow , UnconstrainedIsolatedVertexGetsZeroAndAWarning )
{
	std::string mesh = PlyText( patch , ASCII , true );
	// One more vertex that no triangle uses.
	mesh.replace( mesh.find( "element vertex 16" ) , 17 , "element vertex 17" );
	// "3 0 1 5" is the first face line, so the new line becomes the last vertex, number 16.
	// Vertices 0 to 15 keep their numbers, and the faces and c.txt stay valid.
	mesh.insert( mesh.find( "3 0 1 5" ) , "9 9 9 0 0 1\n" );
	Write( "isolated.ply" , mesh );
	auto r = Run( { "--in" , "isolated.ply" , "c.txt" , "--out" , "f.txt" } );
	EXPECT_EQ( r.status , 0 ) << r.err;
	// A vertex without triangles is a warning and not an error: the status stays 0 and the field
	// is still written.
	EXPECT_TRUE( Contains( r.err , "FitVF\n" ) && Contains( r.err , "1 of 17 vertices lies in no triangle; its vector is zero\n" ) ) << r.err;
	auto plain = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "plain.txt" } );
	ASSERT_EQ( plain.status , 0 ) << plain.err;
	const auto field = ReadTextField( dir + "f.txt" ) , reference = ReadTextField( dir + "plain.txt" );
	ASSERT_EQ( field.size() , 17u );
	ASSERT_EQ( reference.size() , 16u );
	// Exact equality: the extra vertex must not disturb the solution elsewhere, not even in the
	// last bit.
	for( size_t i=0 ; i<16 ; i++ ) EXPECT_TRUE( field[i].x==reference[i].x && field[i].y==reference[i].y && field[i].z==reference[i].z ) << i;
	EXPECT_TRUE( field[16].x==0. && field[16].y==0. && field[16].z==0. );
}

TEST_F( RunFlow , ZeroNormalVertexIsLeftOutAndFailsToFactorize )
{
	std::string mesh = PlyText( patch , ASCII , true );
	// Vertex 6 gets a zero normal: its triangles have no finite energy and are left out, so it is held by nothing.
	size_t body = mesh.find( "end_header\n" ) + 11;
	size_t line = body;
	// Steps over six vertex lines, 0 to 5, so that line ends up at the first character of vertex
	// 6.
	for( int v=0 ; v<6 ; v++ ) line = mesh.find( '\n' , line ) + 1;
	size_t end = mesh.find( '\n' , line );
	// Re-reads the coordinates as strings and puts them back unchanged, so the normal is the one
	// thing that differs from the patch. The line end lies outside the replaced range and stays.
	std::istringstream fields( mesh.substr( line , end-line ) );
	std::string x , y , z;
	fields >> x >> y >> z;
	mesh.replace( line , end-line , x + " " + y + " " + z + " 0 0 0" );
	Write( "zero.ply" , mesh );
	auto r = Run( { "--in" , "zero.ply" , "c.txt" , "--out" , "f.txt" } );
	EXPECT_EQ( r.status , 1 ) << r.err;
	// Vertex 6 is an interior vertex, where the split of the cells makes six triangles meet.
	EXPECT_TRUE( Contains( r.err , "Skipped 6 degenerate triangles" ) ) << r.err;
	// Leaving triangles out is a warning by itself. The run fails because vertex 6 is not
	// constrained by c.txt and no remaining triangle ties it to its neighbours, so its value is
	// undetermined.
	EXPECT_TRUE( Contains( r.err , "Failed to factorize system: free vertex 6 lies in no usable triangle" ) ) << r.err;
	EXPECT_FALSE( std::filesystem::exists( dir + "f.txt" ) );
}

// Counts in messages take their noun's form: one degenerate triangle, or two.
TEST_F( RunFlow , CountedMessagesTakeTheSingularForOne )
{
	struct Case { unsigned int repeated ; std::string warning; };
	const Case cases[] = {
		{ 1 , "Skipped 1 degenerate triangle (a repeated vertex, zero or non-finite area, or a non-finite energy, e.g. where the blended normal vanishes); it adds nothing to the energy\n" } ,
		{ 2 , "Skipped 2 degenerate triangles (a repeated vertex, zero or non-finite area, or a non-finite energy, e.g. where the blended normal vanishes); they add nothing to the energy\n" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.repeated );
		Patch degenerate;
		// Names vertex 5 twice, so the triangle has no area. The 18 proper triangles remain and
		// still hold vertices 5 and 6, which is why the run succeeds here, unlike with the zero
		// normal above.
		for( unsigned int k=0 ; k<c.repeated ; k++ ) degenerate.triangles.push_back( { 5 , 6 , 5 } );
		Write( "degenerate.ply" , PlyText( degenerate , ASCII , true ) );
		auto r = Run( { "--in" , "degenerate.ply" , "c.txt" , "--out" , "f.txt" } );
		EXPECT_EQ( r.status , 0 ) << r.err;
		EXPECT_TRUE( Contains( r.err , c.warning ) ) << r.err;
	}
}

TEST_F( RunFlow , NonFiniteInputIsAnErrorNamingIt )
{
	// A constraint that is not finite is named with its line; a position that is not finite with its vertex and face.
	Write( "n.txt" , "0 1 0 0\n15 0 nan 0\n" );
	auto r = Run( { "--in" , "ascii.ply" , "n.txt" , "--out" , "f.txt" } );
	EXPECT_EQ( r.status , 1 ) << r.err;
	EXPECT_TRUE( Contains( r.err , "n.txt, line 2: constraint 1 has a component that is not finite: nan\n" ) ) << r.err;
	std::string mesh = PlyText( patch , ASCII , false );
	const size_t body = mesh.find( "end_header\n" ) + 11;
	// Replaces the text up to the first space, which is the x coordinate of vertex 0, "-1.5".
	mesh.replace( body , mesh.find( ' ' , body )-body , "inf" );
	Write( "inf.ply" , mesh );
	auto p = Run( { "--in" , "inf.ply" , "c.txt" , "--out" , "f.txt" } );
	EXPECT_EQ( p.status , 1 ) << p.err;
	// The expected text stops after "0." so that it does not depend on how many digits of z the
	// message prints.
	EXPECT_TRUE( Contains( p.err , "Vertex 0 of face 0 has a non-finite position: (inf, -1.5, 0." ) ) << p.err;
	EXPECT_FALSE( Exists( dir + "f.txt" ) );
	EXPECT_EQ( Leftovers() , "" );
}

TEST_F( RunFlow , OutputIsByteIdenticalOnOneProcessorAndOnAll )
{
	// A 60 x 60 curved grid: thousands of triangles, so every loop is split over the threads.
	std::stringstream ply;
	// Gives 3600 vertices and 2 * 59 * 59 = 6962 triangles.
	const int n = 60;
	ply << "ply\nformat binary_little_endian 1.0\nelement vertex " << n*n << "\nproperty double x\nproperty double y\nproperty double z\n"
		<< "element face " << 2*( n-1 )*( n-1 ) << "\nproperty list uchar int vertex_indices\nend_header\n";
	std::string mesh = ply.str();
	for( int j=0 ; j<n ; j++ ) for( int i=0 ; i<n ; i++ )
	{
		double x = i*0.1 , y = j*0.1;
		// The arguments are doubles, matching the header's "property double"; a float here would
		// write 4 bytes and shift what follows.
		Put( mesh , x , false ) , Put( mesh , y , false ) , Put( mesh , 0.2*std::sin( x )*std::cos( y ) , false );
	}
	for( int j=0 ; j<n-1 ; j++ ) for( int i=0 ; i<n-1 ; i++ )
	{
		int a = j*n + i;
		// Splits a cell along the same diagonal as Patch does, with the row length n in place of
		// 4: cell 0 gives 0 1 61 and 0 61 60.
		int corners[2][3] = { { a , a+1 , a+n+1 } , { a , a+n+1 , a+n } };
		for( auto &c : corners ){ Put( mesh , (unsigned char)3 , false ) ; for( int k : c ) Put( mesh , k , false ); }
	}
	Write( "grid.ply" , mesh );
	// The first vertex, one in the middle (1830 = 30*60 + 30) and the last (3599 = 59*60 + 59).
	Write( "grid.txt" , "0 1 0 0\n1830 0 1 0\n3599 1 1 0\n" );
	for( const char *energy : { "0" , "2" } )
	{
		auto all = RunTanfield( { "--in" , "grid.ply" , "grid.txt" , "--out" , "all.ply" , "--energy" , energy } , dir );
		// The last argument restricts the child to the first processor. The restriction is set
		// before the program replaces the child and survives that step, so the program starts with
		// one processor available.
		auto one = RunTanfield( { "--in" , "grid.ply" , "grid.txt" , "--out" , "one.ply" , "--energy" , energy } , dir , 1 );
		ASSERT_EQ( all.status , 0 ) << all.err;
		ASSERT_EQ( one.status , 0 ) << one.err;
		std::string allText = ReadFile( dir + "all.ply" );
		// The vertex rows alone take 3600 * 72 = 259200 bytes, so a longer file rules out that two
		// empty or cut-off outputs are compared.
		EXPECT_GT( allText.size() , size_t( n*n*72 ) );
		// Comparing inside EXPECT_TRUE keeps a failure message short; EXPECT_EQ would print two
		// binary files of some 350 kilobytes.
		EXPECT_TRUE( allText==ReadFile( dir + "one.ply" ) ) << "energy " << energy;
	}
}

TEST_F( RunFlow , EnergyByNameInAnyCaseOrNumberAndNothingElse )
{
	// "02" shows that a leading zero is accepted. The last pair has to remain a killing one,
	// because the check after the loop compares the name.ply it leaves with a run at energy 0.
	const std::pair< const char * , const char * > same[] = { { "connection" , "0" } , { "Hodge" , "1" } , { "KILLING" , "2" } , { "killing" , "02" } };
	for( const auto &names : same )
	{
		SCOPED_TRACE( names.first );
		ASSERT_EQ( Run( { "--in" , "little.ply" , "c.txt" , "--out" , "name.ply" , "--energy" , names.first } ).status , 0 );
		ASSERT_EQ( Run( { "--in" , "little.ply" , "c.txt" , "--out" , "number.ply" , "--energy" , names.second } ).status , 0 );
		EXPECT_EQ( ReadFile( dir + "name.ply" ) , ReadFile( dir + "number.ply" ) );
	}
	// Killing is not Connection: the name is not silently read as 0.
	EXPECT_NE( ReadFile( dir + "name.ply" ) , ( Run( { "--in" , "little.ply" , "c.txt" , "--out" , "zero.ply" } ) , ReadFile( dir + "zero.ply" ) ) );
	// Covers a misspelt name, numbers outside 0 to 2, and text that merely starts with a valid
	// number: "2abc" must not be read as 2, nor "1.0" as 1.
	for( const char *bad : { "kiling" , "3" , "-1" , "2abc" , "" , "1.0" } )
	{
		SCOPED_TRACE( bad );
		auto r = Run( { "--in" , "little.ply" , "c.txt" , "--out" , "bad.ply" , "--energy" , bad , "--verbose" } );
		EXPECT_EQ( r.status , 1 );
		EXPECT_TRUE( Contains( r.err , std::string( "Unrecognized energy type: " ) + bad + " (expected connection, hodge or killing in any case, or 0, 1 or 2)\n" ) ) << r.err;
		// --verbose would print the mesh summary, so an empty output shows that the energy is
		// checked before that point.
		EXPECT_EQ( r.out , "" );
		EXPECT_FALSE( Exists( dir + "bad.ply" ) );
	}
}

TEST_F( RunFlow , CommandLineNotUnderstoodEndsBeforeTheWork )
{
	// A typo, a stray token, a short --in (also when an option follows it): the warnings, the usage, status 1, nothing run.
	struct Case { std::vector< std::string > args ; std::string report; };
	const Case cases[] =
	{
		{ { "--in" , "ascii.ply" , "c.txt" , "--outt" , "f.txt" } , "Invalid option: --outt (did you mean --out?)\n" } ,
		{ { "--in" , "ascii.ply" , "c.txt" , "--out" , "f.txt" , "--Verbose" } , "Invalid option: --Verbose (did you mean --verbose?)\n" } ,
		{ { "--in" , "ascii.ply" , "c.txt" , "--out=f.txt" , "--verbose=1" } , "--verbose takes no value: --verbose=1\n" } ,
		{ { "--in" , "ascii.ply" , "c.txt" , "f.txt" , "--out" , "f.txt" } , "Parameter name should be of the form --<name>: f.txt\n" } ,
		{ { "--in" , "ascii.ply" , "--out" , "f.txt" } , "--in needs two names, the mesh and the constraint file; got only ascii.ply\n" } ,
		{ { "--out" , "f.txt" , "--in" } , "--in needs two names, the mesh and the constraint file; got none\n" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.report );
		auto r = Run( c.args );
		EXPECT_EQ( r.status , 1 );
		EXPECT_TRUE( Contains( r.err , c.report ) ) << r.err;
		// rfind with position 0 can match at the very start only, so this demands that the usage
		// is the first thing on standard output.
		EXPECT_EQ( r.out.rfind( "Usage tanfield:\n" , 0 ) , 0u ) << r.out;
		EXPECT_FALSE( Exists( dir + "f.txt" ) );
	}
	// A token that begins with "--" is never a name of --in, so the option after a short --in is read as an option.
	auto r = Run( { "--in" , "ascii.ply" , "--qSamples" , "6" } );
	// The usage shows the current value of an option. The 6 in it proves that --qSamples was
	// parsed and not swallowed as the missing second name of --in.
	EXPECT_TRUE( Contains( r.out , "quadrature samples in {1,3,6,12,24,32}>=6]" ) ) << r.out;
}

// A value that is not of its option's kind, or an option that would be ignored, ends the run before any work with the
// option named (before, "abc" read as 0 and "6x" as 6, and --tolerance without --solver petsc did nothing).
TEST_F( RunFlow , OptionValuesAreReadStrictly )
{
	struct Case { std::vector< std::string > args ; std::string report; };
	// The "abc" case for --tolerance comes without --solver petsc and still gets the complaint
	// about the number, so the kind of a value is checked before its use. --loopIters is checked
	// as well, although its value does not affect the field.
	const Case cases[] =
	{
		{ { "--qSamples" , "6x" } , "--qSamples takes a whole number >= 0: \"6x\"\n" } ,
		{ { "--qSamples" , "abc" } , "--qSamples takes a whole number >= 0: \"abc\"\n" } ,
		{ { "--qSamples=-3" } , "--qSamples takes a whole number >= 0: \"-3\"\n" } ,
		{ { "--loopIters" , "ten" } , "--loopIters takes a whole number: \"ten\"\n" } ,
		{ { "--soft" , "abc" } , "--soft takes a number: \"abc\"\n" } ,
		{ { "--tolerance" , "abc" } , "--tolerance takes a number: \"abc\"\n" } ,
		{ { "--tolerance" , "1e-6" } , "--tolerance is the stopping rule of --solver petsc; the default solver (cholmod) factorises and solves exactly: add --solver petsc, or leave --tolerance out\n" } ,
		{ { "--tolerance=1e-6" , "--solver" , "cholmod" } , "--tolerance is the stopping rule of --solver petsc;" } ,
		{ { "--tolerance" , "0" , "--solver" , "petsc" } , "--tolerance takes a relative residual, a finite number > 0 (such as 1e-10): 0\n" } ,
		{ { "--tolerance" , "inf" , "--solver" , "petsc" } , "--tolerance takes a relative residual, a finite number > 0 (such as 1e-10): inf\n" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.report );
		std::vector< std::string > args = { "--in" , "ascii.ply" , "c.txt" , "--out" , "f.txt" , "--verbose" };
		// The case's options follow a command line that is valid by itself, so the error can come
		// from them alone.
		args.insert( args.end() , c.args.begin() , c.args.end() );
		auto r = Run( args );
		EXPECT_EQ( r.status , 1 );
		EXPECT_TRUE( Contains( r.err , "[ERROR] " ) ) << r.err;
		EXPECT_TRUE( Contains( r.err , c.report ) ) << r.err;
		EXPECT_EQ( r.out , "" );
		EXPECT_FALSE( Exists( dir + "f.txt" ) );
		EXPECT_EQ( Leftovers() , "" );
	}
	// The '=' form is the space form: the same bytes.
	ASSERT_EQ( Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "space.txt" , "--energy" , "killing" , "--qSamples" , "6" } ).status , 0 );
	// The '=' form carries one value, so the second name of --in follows as a token of its own.
	auto joined = Run( { "--in=ascii.ply" , "c.txt" , "--out=joined.txt" , "--energy=killing" , "--qSamples=6" } );
	EXPECT_EQ( joined.status , 0 ) << joined.err;
	EXPECT_EQ( joined.err , "" );
	EXPECT_EQ( ReadFile( dir + "joined.txt" ) , ReadFile( dir + "space.txt" ) );
	EXPECT_FALSE( ReadFile( dir + "space.txt" ).empty() );
}

TEST_F( RunFlow , OutputNamesOfMeshFormatsItDoesNotWriteAreAnError )
{
	// The mixed-case names check that the ending is compared without regard to case; f.vtp is
	// missing here because that format is written.
	for( const char *name : { "f.obj" , "f.STL" , "f.off" , "f.vtk" , "f.Vtu" , "f.gltf" , "f.GLB" } )
	{
		SCOPED_TRACE( name );
		auto r = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , name , "--verbose" } );
		EXPECT_EQ( r.status , 1 );
		// The search starts at " files" because the format named before it differs from case to
		// case; the check after the loop covers that part for .obj.
		EXPECT_TRUE( Contains( r.err , std::string( " files (--out " ) + name + "): it writes .ply (the mesh with normals and the field), .vtp (VTK XML PolyData) or, for any other name, text with one vector per line\n" ) ) << r.err;
		EXPECT_EQ( r.out , "" );
		EXPECT_FALSE( Exists( dir + name ) );
	}
	auto lower = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "f.OBJ" } );
	// The message gives the format in lower case but the file name as it was typed.
	EXPECT_TRUE( Contains( lower.err , "tanfield does not write .obj files (--out f.OBJ)" ) ) << lower.err;
}

TEST_F( RunFlow , PartWithoutConstraintsGetsTheZeroFieldAndOneWarning )
{
	// The curved patch, constrained, and beside it a flat copy without any constraint: the Connection energy holds
	// the flat copy's constant fields at no cost, so its system alone is singular.
	Patch flat;
	// The patch reaches from -1.5 to 1.5 in x, so the copy lies between 8.5 and 11.5 and the two
	// parts neither touch nor share a vertex.
	for( V3 &p : flat.positions ) p = { p.x + 10 , p.y , 0 };
	for( V3 &n : flat.normals ) n = { 0 , 0 , 1 };
	Patch both = patch;
	// Positions and normals are extended together, so the copy's vertices become 16 to 31.
	for( size_t v=0 ; v<16 ; v++ ) both.positions.push_back( flat.positions[v] ) , both.normals.push_back( flat.normals[v] );
	// Moves the indices to the copy's vertices: 0 1 5 becomes 16 17 21. Without the shift the copy
	// would be unused vertices beside a doubled patch.
	for( const auto &t : flat.triangles ) both.triangles.push_back( { t[0]+16 , t[1]+16 , t[2]+16 } );
	Write( "two.ply" , PlyText( both , ASCII , true ) );
	for( const char *energy : { "connection" , "killing" } )
	{
		SCOPED_TRACE( energy );
		auto one = Run( { "--in" , "ascii.ply" , "c.txt" , "--out" , "one.txt" , "--energy" , energy } );
		auto two = Run( { "--in" , "two.ply" , "c.txt" , "--out" , "two.txt" , "--energy" , energy } );
		ASSERT_EQ( one.status , 0 ) << one.err;
		ASSERT_EQ( two.status , 0 ) << two.err;
		EXPECT_EQ( one.err , "" );
		const std::string warning = "1 connected component of the mesh (16 vertices) without any constraint: the field there is zero\n";
		EXPECT_TRUE( Contains( two.err , "[WARNING] vectorfield/FieldSolver.cpp (Line " ) && Contains( two.err , warning ) ) << two.err;
		// The first and the last match are at the same place, so the warning appears exactly once.
		EXPECT_EQ( two.err.find( "[WARNING]" ) , two.err.rfind( "[WARNING]" ) ) << two.err;
		const std::vector< V3 > a = ReadTextField( dir + "one.txt" ) , b = ReadTextField( dir + "two.txt" );
		ASSERT_EQ( a.size() , 16u );
		ASSERT_EQ( b.size() , 32u );
		for( size_t v=0 ; v<16 ; v++ )
		{
			// The constrained part must come out as if it were alone. The joint run may round
			// differently, so 1e-12 is allowed.
			EXPECT_NEAR( b[v].x , a[v].x , 1e-12 ) << v;
			EXPECT_NEAR( b[v].y , a[v].y , 1e-12 ) << v;
			EXPECT_NEAR( b[v].z , a[v].z , 1e-12 ) << v;
			// Exactly zero, not just small: the part without constraints is set to zero rather
			// than solved for.
			EXPECT_TRUE( b[16+v].x==0 && b[16+v].y==0 && b[16+v].z==0 ) << 16+v;
		}
	}
}

#if !TANFIELD_HAS_PETSC
// Built without PETSc, the option says why it cannot run and what to install.
TEST( SolverOption , PetscNotCompiledInExplainsItself )
{
	// This test has no folder and prepares neither m.ply nor c.txt, so the refusal has to come
	// before the input files are opened.
	const TestSupport::RunResult r = RunTanfield( { "--in" , "m.ply" , "c.txt" , "--solver" , "petsc" } );
	EXPECT_EQ( r.status , 1 );
	EXPECT_NE( r.err.find( "This tanfield was built without PETSc, so --solver petsc is not available: install petsc-dev, libpetsc-real-dev and openmpi-bin" ) , std::string::npos ) << r.err;
}
#endif
