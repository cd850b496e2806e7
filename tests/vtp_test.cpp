/*
 * Writes small meshes with a vector field to VTP files and checks the result byte by byte. A VTP
 * file here is an XML header whose array declarations carry offsets into one raw section at the
 * end, where each block is an eight-byte size followed by its data. The helpers look up an array's
 * offset in the header, cut out the block it points to, and encode the expected values
 * independently of the writer. The later tests compare the public writers with the internal one,
 * and arrays with padded rows with packed ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geometry/Algebra.h"
#include "io/Vtp.h"
#include "tanfield/IO.h"
#include "util/Exceptions.h"
#include "ply_test_support.h"

using namespace Tolvane;
using namespace PlyTestSupport;

// The file's structure is read back by VTK itself in output_readers_test.py; these tests pin the bytes and the failures.

namespace
{
	typedef Point< double , 3 > Point3;
	// Vectors and triangles that the writer reads as rows where they are.
	struct Points : std::vector< Point3 >
	{
		using std::vector< Point3 >::vector;
		// A view of the vector's own memory, valid only while the vector lives and is not resized.
		// front() of an empty vector is undefined, hence the null pointer with a count of 0. The
		// view counts rows, not numbers, so the points must lie one after another as three doubles
		// each.
		operator Rows3< double >( void ) const { return Rows3< double >( empty() ? nullptr : &front()[0] , size() ); }
	};
	struct Triangles : std::vector< TriangleIndex >
	{
		using std::vector< TriangleIndex >::vector;
		// The same view for triangles, over three 32-bit indices per row. A Triangles temporary in
		// a call lasts until that call returns, which is long enough for the view.
		operator Rows3< uint32_t >( void ) const { return Rows3< uint32_t >( empty() ? nullptr : &front()[0] , size() ); }
	};

	// The appended block at the given offset (after the "_" marker): its UInt64 size and its bytes.
	struct Block { uint64_t size = 0 ; std::string bytes; };
	// Offsets count from the byte after the underscore, so offset 0 is the first block's size. A
	// file that ends before the eight size bytes yields an empty block; one that ends within the
	// data yields fewer bytes than size says, which is why callers compare both.
	Block AppendedBlock( const std::string &file , uint64_t offset )
	{
		const size_t start = file.find( "<AppendedData encoding=\"raw\">\n   _" );
		EXPECT_NE( start , std::string::npos );
		const size_t at = start + std::strlen( "<AppendedData encoding=\"raw\">\n   _" ) + offset;
		Block block;
		if( at+8>file.size() ) return block;
		// The lowest byte comes first: 0x60 followed by seven zeros is 96. Without the cast to
		// unsigned char, a byte of 0x80 or more could be sign-extended and fill the higher bits.
		for( int b=0 ; b<8 ; b++ ) block.size |= uint64_t( static_cast< unsigned char >( file[at+b] ) )<<( 8*b );
		block.bytes = file.substr( at+8 , block.size );
		return block;
	}

	std::string LittleEndian( const std::vector< double > &values )
	{
		std::string out;
		// memcpy takes the double's exact bits, so NaN, -0.0 and denormals survive. Shifting the
		// integer, instead of copying its bytes, gives the same order on a host of either
		// endianness.
		for( double d : values ){ uint64_t w ; std::memcpy( &w , &d , 8 ) ; for( int b=0 ; b<8 ; b++ ) out += static_cast< char >( ( w>>( 8*b ) ) & 0xff ); }
		return out;
	}
	std::string LittleEndian( const std::vector< int64_t > &values )
	{
		std::string out;
		for( int64_t v : values ) for( int b=0 ; b<8 ; b++ ) out += static_cast< char >( ( uint64_t( v )>>( 8*b ) ) & 0xff );
		return out;
	}

	// Matches the whole attribute, so "field" finds the array's own declaration and not the
	// Vectors="field" attribute before it. The first offset attribute after the name belongs to
	// the same element; 8 is the length of its text up to the opening quote.
	uint64_t OffsetOf( const std::string &file , const std::string &name )
	{
		const size_t at = file.find( "Name=\"" + name + "\"" );
		EXPECT_NE( at , std::string::npos ) << name;
		const size_t value = file.find( "offset=\"" , at ) + 8;
		return std::stoull( file.substr( value , file.find( '"' , value )-value ) );
	}
}

class Vtp : public ScratchTest {};

TEST_F( Vtp , WritesExactLittleEndianArraysWithActiveVectorsAndNormals )
{
	// The values are ones that rounding, or a passage through decimal text, could change: the
	// smallest denormal, -0.0, 1e300, 1e-300, NaN, and 0.1+0.2, which differs from 0.3 in its last
	// bits.
	const double tiny = std::numeric_limits< double >::denorm_min();
	const Points positions = { Point3( 0.1 , 0.2 , 0.3 ) , Point3( 1 , -0.0 , 1e300 ) , Point3( -1.0/3 , tiny , 7 ) , Point3( 2 , 2 , 2 ) };
	const Points normals = { Point3( 0 , 0 , 1 ) , Point3( 0 , 1 , 0 ) , Point3( 1 , 0 , 0 ) , Point3( 0.6 , 0.8 , 0 ) };
	const Points field = { Point3( 1e-300 , 0.5 , -2 ) , Point3( 3 , 4 , 5 ) , Point3( std::numeric_limits< double >::quiet_NaN() , 0 , 0 ) , Point3( 0.1+0.2 , 0 , 1 ) };
	const Triangles triangles = { TriangleIndex( 0 , 1 , 2 ) , TriangleIndex( 3 , 2 , 1 ) };
	VTK::WriteVtp( Path( "f.vtp" ) , positions , normals , triangles , field );
	const std::string file = ReadFile( Path( "f.vtp" ) );

	EXPECT_EQ( file.rfind( "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n" , 0 ) , 0u );
	EXPECT_NE( file.find( "<Piece NumberOfPoints=\"4\" NumberOfVerts=\"0\" NumberOfLines=\"0\" NumberOfStrips=\"0\" NumberOfPolys=\"2\">" ) , std::string::npos );
	EXPECT_NE( file.find( "<PointData Vectors=\"field\" Normals=\"normals\">" ) , std::string::npos );
	// 30 is the length of these closing tags with their line breaks; the file size checks rely on
	// the same number.
	EXPECT_EQ( file.substr( file.size()-30 ) , "\n  </AppendedData>\n</VTKFile>\n" );

	auto flatten = []( const Points &points ){ std::vector< double > v ; for( const Point3 &p : points ) v.insert( v.end() , { p[0] , p[1] , p[2] } ) ; return v; };
	// Listed in the order the blocks must have in the file, as the loop below adds up their sizes.
	// The connectivity is widened from 32 to 64 bits. Each entry of offsets is where a triangle
	// ends in the connectivity, so two triangles give 3 and 6.
	const struct { const char *name ; std::string bytes; } arrays[] =
	{
		{ "field" , LittleEndian( flatten( field ) ) } ,
		{ "normals" , LittleEndian( flatten( normals ) ) } ,
		{ "Points" , LittleEndian( flatten( positions ) ) } ,
		{ "connectivity" , LittleEndian( std::vector< int64_t >{ 0 , 1 , 2 , 3 , 2 , 1 } ) } ,
		{ "offsets" , LittleEndian( std::vector< int64_t >{ 3 , 6 } ) } ,
	};
	// Four points take 4*3*8 = 96 bytes, plus 8 for the size, so the first three blocks start at
	// 0, 104 and 208. The connectivity starts at 312 with 48 bytes, offsets at 368 with 16, and
	// the data ends at 392.
	uint64_t expectedOffset = 0;
	for( const auto &a : arrays )
	{
		SCOPED_TRACE( a.name );
		EXPECT_EQ( OffsetOf( file , a.name ) , expectedOffset );
		const Block block = AppendedBlock( file , OffsetOf( file , a.name ) );
		EXPECT_EQ( block.size , a.bytes.size() );
		// Compared as a boolean, so that a failure does not print the raw bytes.
		EXPECT_TRUE( block.bytes==a.bytes );
		expectedOffset += 8 + a.bytes.size();
	}
	// Nothing between the last block and the closing tags.
	EXPECT_EQ( file.size() , file.find( "   _" )+4 + expectedOffset + 30 );
}

// The cell array comes after the other blocks, which keep their offsets, and is the active scalars; without it the
// file has no cell data at all.
TEST_F( Vtp , CellIndexIsTheLastBlockAndTheActiveScalars )
{
	// The positions serve as the field too: only the layout matters here, and both files get the
	// same input apart from the index.
	const Points positions = { Point3( 0 , 0 , 0 ) , Point3( 1 , 0 , 0 ) , Point3( 0 , 1 , 0 ) , Point3( 1 , 1 , 0 ) };
	const Points normals( 4 , Point3( 0 , 0 , 1 ) );
	const Triangles triangles = { TriangleIndex( 0 , 1 , 3 ) , TriangleIndex( 0 , 3 , 2 ) };
	const std::vector< double > index = { 1. , std::numeric_limits< double >::quiet_NaN() };
	VTK::WriteVtp( Path( "plain.vtp" ) , positions , normals , triangles , positions );
	VTK::WriteVtp( Path( "index.vtp" ) , positions , normals , triangles , positions , &index );
	const std::string plain = ReadFile( Path( "plain.vtp" ) ) , file = ReadFile( Path( "index.vtp" ) );
	EXPECT_EQ( plain.find( "CellData" ) , std::string::npos );
	// Pins the place as well as the text: the cell data follows directly after the point data.
	EXPECT_NE( file.find( "      </PointData>\n      <CellData Scalars=\"index\">\n        <DataArray type=\"Float64\" Name=\"index\" format=\"appended\" offset=\"" ) , std::string::npos );
	for( const char *name : { "field" , "normals" , "Points" , "connectivity" , "offsets" } )
	{
		EXPECT_EQ( OffsetOf( file , name ) , OffsetOf( plain , name ) ) << name;
		EXPECT_TRUE( AppendedBlock( file , OffsetOf( file , name ) ).bytes==AppendedBlock( plain , OffsetOf( plain , name ) ).bytes ) << name;
	}
	const uint64_t offsets = OffsetOf( file , "offsets" );
	// The offsets block has an eight-byte size and two 64-bit entries, so the index block begins
	// 24 bytes after it: at 392 when offsets is at 368.
	EXPECT_EQ( OffsetOf( file , "index" ) , offsets + 8 + 16 );
	const Block block = AppendedBlock( file , OffsetOf( file , "index" ) );
	EXPECT_TRUE( block.bytes==LittleEndian( index ) );
	// The index block, 8 bytes of size and two doubles, is followed by nothing but the 30 bytes of
	// closing tags.
	EXPECT_EQ( file.size() , file.find( "   _" )+4 + OffsetOf( file , "index" ) + 8 + 16 + 30 );
}

// Without points or triangles the five arrays are still declared, each with an offset that can be
// looked up.
TEST_F( Vtp , EmptyMeshIsAValidFileWithEmptyBlocks )
{
	VTK::WriteVtp( Path( "e.vtp" ) , {} , {} , {} , {} );
	const std::string file = ReadFile( Path( "e.vtp" ) );
	EXPECT_NE( file.find( "NumberOfPoints=\"0\"" ) , std::string::npos );
	for( const char *name : { "field" , "normals" , "Points" , "connectivity" , "offsets" } ) EXPECT_EQ( AppendedBlock( file , OffsetOf( file , name ) ).size , 0u ) << name;
}

TEST_F( Vtp , BadInputThrowsAndLeavesNoFile )
{
	const Points three( 3 ) , two( 2 );
	// The cast of a pointer gives null, not an exception, when the error is of another kind; a
	// derived type counts as a match.
	const auto input = []( const Exception &e ){ return dynamic_cast< const InvalidInputError * >( &e )!=nullptr; };
	const auto index = []( const Exception &e ){ return dynamic_cast< const IndexOutOfRangeError * >( &e )!=nullptr; };
	const auto io = []( const Exception &e ){ return dynamic_cast< const IOFailure * >( &e )!=nullptr; };
	// Each case has a call that must throw, the message and the kind of error. The last two ignore
	// the name they are given: one path cannot be opened, while /dev/full opens on Linux but
	// refuses data as a full disk would, so the failure of the write itself is reached. In the
	// index case the second triangle, number 1, holds 3, the first value out of range for three
	// vertices.
	const struct { const char *what ; std::function< void ( const std::string & ) > write ; std::string message ; std::function< bool ( const Exception & ) > kind; } cases[] =
	{
		{ "too few normals" , [&]( const std::string &name ){ VTK::WriteVtp( name , three , two , Triangles{ TriangleIndex( 0 , 1 , 2 ) } , three ); } ,
			"Need one normal and one field vector per vertex: 3 positions, 2 normals, 3 vectors" , input } ,
		{ "too few vectors" , [&]( const std::string &name ){ VTK::WriteVtp( name , three , three , Triangles{ TriangleIndex( 0 , 1 , 2 ) } , two ); } ,
			"Need one normal and one field vector per vertex: 3 positions, 3 normals, 2 vectors" , input } ,
		{ "too few indices" , [&]( const std::string &name ){ const std::vector< double > one( 1 ) ; VTK::WriteVtp( name , three , three , Triangles{ TriangleIndex( 0 , 1 , 2 ) , TriangleIndex( 0 , 2 , 1 ) } , three , &one ); } ,
			"Need one index per triangle: 2 triangles, 1 index" , input } ,
		{ "index not below the vertex count" , [&]( const std::string &name ){ VTK::WriteVtp( name , three , three , Triangles{ TriangleIndex( 0 , 1 , 2 ) , TriangleIndex( 2 , 3 , 0 ) } , three ); } ,
			"Triangle 1 has vertex index 3, not below the vertex count 3" , index } ,
		{ "directory missing" , [&]( const std::string & ){ VTK::WriteVtp( Path( "missing/x.vtp" ) , three , three , {} , three ); } ,
			"Failed to open file for writing: " + Path( "missing/x.vtp" ) , io } ,
		{ "write fails" , [&]( const std::string & ){ VTK::WriteVtp( "/dev/full" , three , three , {} , three ); } , "Failed to write file: /dev/full" , io } ,
	};
	for( const auto &c : cases )
	{
		SCOPED_TRACE( c.what );
		const std::string name = Path( "bad.vtp" );
		try
		{
			c.write( name );
			// Not fatal, so the remaining cases still run.
			ADD_FAILURE() << "no exception";
		}
		catch( const Exception &e )
		{
			const std::string text = e.what();
			// The text must begin with the error mark, then name the source file, then the
			// function and the message on indented lines of their own. The line number in the
			// source is left open, so edits to the writer do not break the test.
			EXPECT_EQ( text.rfind( "[ERROR] " , 0 ) , 0u ) << text;
			EXPECT_NE( text.find( "Vtp.cpp (Line " ) , std::string::npos ) << text;
			EXPECT_NE( text.find( "\n        Tolvane::VTK::WriteVtp\n        " + c.message ) , std::string::npos ) << text;
			EXPECT_TRUE( c.kind( e ) ) << text;
		}
		// A rejected call must leave nothing at the target, not even a partial file.
		EXPECT_FALSE( std::filesystem::exists( name ) );
	}
}

TEST_F( Vtp , PublicWriterWritesTheSameFileAndChecksItsArrays )
{
	tanfield::VectorArray vertices( 4 , 3 ) , normals( 4 , 3 ) , field( 4 , 3 );
	vertices << 0 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 0 , 0.1 , 0.2 , 0.3;
	normals << 0 , 0 , 1 , 0 , 0 , 1 , 0 , 0 , 1 , 0.6 , 0 , 0.8;
	field << 1 , 0 , 0 , 0 , 1 , 0 , 1e-300 , -0.0 , 1.0/3 , 2 , 3 , 4;
	tanfield::TriangleArray triangles( 2 , 3 );
	// Both triangles contain vertex 2, so its one vector is enough to leave both of them without
	// an index.
	triangles << 0 , 1 , 2 , 1 , 3 , 2;
	tanfield::WriteVtp( Path( "api.vtp" ) , vertices , triangles , normals , field );
	// Copies the rows into the packed points that the internal writer takes. The copies made in
	// the call below last until it returns.
	auto points = []( const tanfield::VectorArray &a ){ Points p ; for( Eigen::Index i=0 ; i<a.rows() ; i++ ) p.emplace_back( a( i , 0 ) , a( i , 1 ) , a( i , 2 ) ) ; return p; };
	// The public writer adds the field's singularities: vertex 2's vector is zero in its tangent plane, so both are NaN.
	const std::vector< double > index( 2 , std::numeric_limits< double >::quiet_NaN() );
	VTK::WriteVtp( Path( "internal.vtp" ) , points( vertices ) , points( normals ) , Triangles{ TriangleIndex( 0 , 1 , 2 ) , TriangleIndex( 1 , 3 , 2 ) } , points( field ) , &index );
	EXPECT_TRUE( ReadFile( Path( "api.vtp" ) )==ReadFile( Path( "internal.vtp" ) ) );

	// Three normals for four vertices: the sizes must agree.
	EXPECT_THROW( tanfield::WriteVtp( Path( "rows.vtp" ) , vertices , triangles , normals.topRows( 3 ) , field ) , tanfield::InvalidInputError );
	tanfield::TriangleArray bad = triangles;
	// With four vertices, 3 is the largest valid index and 4 the first one refused. The change is
	// made to a copy, as the valid triangles are needed again below.
	bad( 1 , 2 ) = 4;
	EXPECT_THROW( tanfield::WriteVtp( Path( "index.vtp" ) , vertices , bad , normals , field ) , tanfield::IndexOutOfRangeError );
	EXPECT_THROW( tanfield::WriteVtp( Path( "no/such/dir.vtp" ) , vertices , triangles , normals , field ) , tanfield::IOFailure );
	for( const char *name : { "rows.vtp" , "index.vtp" } ) EXPECT_FALSE( std::filesystem::exists( Path( name ) ) ) << name;
}

// Rows of wider arrays (outer stride 5, the rest NaN) are written where they are: the bytes of packed arrays, in
// every public format.
TEST_F( Vtp , PublicWritersReadRowsOfWiderArrays )
{
	tanfield::VectorArray vertices( 4 , 3 ) , normals( 4 , 3 ) , field( 4 , 3 );
	vertices << 0 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 0 , 0.1 , 0.2 , 0.3;
	normals << 0 , 0 , 1 , 0 , 0 , 1 , 0 , 0 , 1 , 0.6 , 0 , 0.8;
	field << 1 , 0 , 0 , 0 , 1 , 0 , 0.5 , -0.0 , 1.0/3 , 2 , 3 , 4;
	tanfield::TriangleArray triangles( 2 , 3 );
	triangles << 0 , 1 , 2 , 1 , 3 , 2;
	// Row-major with five columns: the first three of a row lie together, and the next row starts
	// five values on. A writer that assumed packed rows would run into the padding after the first
	// row.
	typedef Eigen::Matrix< double , Eigen::Dynamic , 5 , Eigen::RowMajor > Wide;
	typedef Eigen::Matrix< uint32_t , Eigen::Dynamic , 5 , Eigen::RowMajor > WideTriangles;
	Wide wide[3];
	for( Wide &w : wide ) w = Wide::Constant( 4 , 5 , std::numeric_limits< double >::quiet_NaN() );
	wide[0].leftCols( 3 ) = vertices , wide[1].leftCols( 3 ) = normals , wide[2].leftCols( 3 ) = field;
	// 7u<<28 is 1879048192, far above the four vertices, so a padding column read as an index
	// would be out of range. NaN does the same service in the arrays of doubles, where it would
	// change the written bytes.
	WideTriangles wideTriangles = WideTriangles::Constant( 2 , 5 , 7u<<28 );
	wideTriangles.leftCols( 3 ) = triangles;
	const Eigen::Ref< const tanfield::VectorArray > v( wide[0].leftCols( 3 ) ) , n( wide[1].leftCols( 3 ) ) , f( wide[2].leftCols( 3 ) );
	const Eigen::Ref< const tanfield::TriangleArray > t( wideTriangles.leftCols( 3 ) );
	// A Ref to const copies its source when the layout does not fit. Equal addresses prove that
	// the writers get the wide memory itself; with a packed copy the comparison below would show
	// nothing about strides.
	ASSERT_EQ( v.data() , wide[0].data() );
	ASSERT_EQ( t.data() , wideTriangles.data() );

	// Named by their extensions (the PLY writer adds ".ply" to a name without one).
	const std::vector< std::pair< std::string , std::function< void ( const std::string & , bool ) > > > writers =
	{
		{ "binary.ply" , [&]( const std::string &name , bool w ){ w ? tanfield::WritePly( name , v , t , n , f ) : tanfield::WritePly( name , vertices , triangles , normals , field ); } } ,
		{ "ascii.ply" , [&]( const std::string &name , bool w ){ w ? tanfield::WritePly( name , v , t , n , f , false ) : tanfield::WritePly( name , vertices , triangles , normals , field , false ); } } ,
		{ "field.vtp" , [&]( const std::string &name , bool w ){ w ? tanfield::WriteVtp( name , v , t , n , f ) : tanfield::WriteVtp( name , vertices , triangles , normals , field ); } } ,
		{ "field.txt" , [&]( const std::string &name , bool w ){ w ? tanfield::WriteText( name , f ) : tanfield::WriteText( name , field ); } } ,
	};
	for( const auto &writer : writers )
	{
		// The flag picks the arrays: false writes the packed ones, true the views of the wide
		// ones, with the same writer and options.
		writer.second( Path( "packed_" + writer.first ) , false );
		writer.second( Path( "wide_" + writer.first ) , true );
		const std::string packed = ReadFile( Path( "packed_" + writer.first ) );
		// Two empty files would compare equal, so the packed one must have content for the next
		// check to mean anything.
		EXPECT_FALSE( packed.empty() ) << writer.first;
		EXPECT_TRUE( ReadFile( Path( "wide_" + writer.first ) )==packed ) << writer.first;
	}
}
