/*
 * Checks the PLY reader and writer against exact bytes, exact values and exact error reports. A
 * writing test opens a file with PlyFile::Write, declares counts and properties, calls
 * header_complete, then for an element put_element_setup and put_columns, and ends with
 * finish_write or by destroying the object; that order matters because the header goes out before
 * the records it describes. A reading test writes a text or byte string to a scratch file, opens
 * it and takes elements in file order through read_columns, read_triangles or skip_records. Many
 * of them then read a small element placed behind the tested one, whose known value shows that
 * exactly the right bytes were consumed.
 */
#include <gtest/gtest.h>

#include "expect_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ply/PlyFile.h"
#include "ply_test_support.h"
#include "util/ThreadPool.h"

using namespace Vantrel;
using namespace PlyTestSupport;

namespace
{
	// The cast lets byte values above 127 such as 0xAB be listed as plain ints, and appending one
	// char at a time keeps zero bytes, which a string built from a C literal would end at.
	std::string Bytes( std::initializer_list< int > values ){ std::string s ; for( int v : values ) s += static_cast< char >( v ) ; return s; }

	// Everything past "end_header\n".
	std::string Body( const std::string &file ){ size_t p = file.find( "end_header\n" ) ; return p==std::string::npos ? "" : file.substr( p+11 ); }

	// Uses EXPECT and not ASSERT because gtest's fatal assertions work only in functions returning
	// void. A failed read is therefore recorded but null is still returned, so a test that goes on
	// to dereference the result needs its own ASSERT_TRUE.
	std::unique_ptr< PlyFile > ReadOrFail( const std::string &path )
	{
		std::vector< std::string > names;
		int fileType = 0;
		float version = 0;
		std::unique_ptr< PlyFile > ply = PlyFile::Read( path , names , fileType , version );
		EXPECT_TRUE( ply ) << path;
		return ply;
	}

	// A one-line summary of a parsed header: type, version, elements with properties, comments, obj_infos.
	std::string Summary( const PlyFile &ply )
	{
		// std::to_string prints a float with six decimals, so cutting to four characters turns
		// 1.000000 into "1.00" and 2.500000 into "2.50". This form fits versions from 0 up to
		// below 10.
		std::string s = "type=" + std::to_string( ply.file_type ) + " version=" + std::to_string( ply.version ).substr( 0 , 4 );
		for( const PlyElement &e : ply.elements )
		{
			s += " | " + e.name + " " + std::to_string( e.count ) + ":";
			// A scalar becomes name:type and a list name(count type,item type), in type codes.
			// "x:9" is a float x, and "vertex_indices(5,3)" a list with a uchar count and int
			// items. The codes keep float (9) and float32 (19) apart.
			for( const PlyProperty &p : e.properties ) s += " " + p.name + ( p.is_list ? "(" + std::to_string( p.count_disk_type ) + "," + std::to_string( p.disk_type ) + ")" : ":" + std::to_string( p.disk_type ) );
		}
		for( const std::string &c : ply.comments ) s += " | comment[" + c + "]";
		for( const std::string &o : ply.obj_infos ) s += " | obj_info[" + o + "]";
		return s;
	}

	// Each machine float type has two codes, one per spelling, so a check against PLY_FLOAT and
	// PLY_DOUBLE alone would miss float32 and float64 properties.
	bool IsReal( int type ){ return type==PLY_FLOAT || type==PLY_DOUBLE || type==PLY_FLOAT_32 || type==PLY_FLOAT_64; }

	// The bytes of an item of the given type holding the value (integers narrowed to the type's width) in the given
	// binary order.
	std::string Encoded( int type , long long value , int fileType )
	{
		// The string is sized from the type, so the branches below fill exactly that many bytes,
		// least significant first. Integer bytes come from shifting the value, and negative values
		// work because the cast to unsigned gives two's complement: -2 as a char is the single
		// byte 0xFE.
		std::string s( ply_type_size( type ) , 0 );
		if( type==PLY_FLOAT || type==PLY_FLOAT_32 ){ const float f = static_cast< float >( value ) ; std::memcpy( &s[0] , &f , 4 ); }
		else if( type==PLY_DOUBLE || type==PLY_FLOAT_64 ){ const double d = static_cast< double >( value ) ; std::memcpy( &s[0] , &d , 8 ); }
		else for( size_t k=0 ; k<s.size() ; k++ ) s[k] = static_cast< char >( static_cast< unsigned long long >( value )>>( 8*k ) );
		// Both the shifts and the memcpy leave little-endian bytes, the latter because the host is
		// little-endian, as the PlyTypes test asserts. Big-endian output is then a plain reversal:
		// 77 as an int goes from 77 0 0 0 to 0 0 0 77.
		if( fileType!=FILE_BINARY_LITTLE_ENDIAN ) std::reverse( s.begin() , s.end() );
		return s;
	}

	// Takes the low eight bits of one draw per byte. Callers seed the generator with a constant
	// and the standard fixes the sequence of mt19937, so a failing file is the same on each run.
	std::string RandomBytes( std::mt19937 &rng , size_t n ){ std::string s( n , 0 ) ; for( char &c : s ) c = static_cast< char >( rng() ) ; return s; }

	// Indexed directly by the file type code. The empty entry at 0 is there because the codes
	// start at 1 for ASCII, followed by 2 for big-endian and 3 for little-endian.
	const char *const FormatLines[] = { "" , "format ascii 1.0\n" , "format binary_big_endian 1.0\n" , "format binary_little_endian 1.0\n" };

	// Every scalar of the element and its first list, as columns.
	PlyColumns AllColumns( const PlyElement &e )
	{
		PlyColumns columns;
		for( const PlyProperty &p : e.properties )
		{
			// Names are collected in header order, so column k of the result is the k-th scalar
			// property. A second list is left out of the request, which makes the reader step over
			// it; several malformed-record cases depend on such a dropped list.
			if( !p.is_list ) columns.names.push_back( p.name );
			else if( columns.list.empty() ) columns.list = p.name;
		}
		return columns;
	}

	// Sets the calling thread's loop thread count while alive.
	struct Threads
	{
		// The member initializer runs before the constructor body, so this holds the old count by
		// the time the body overwrites it. The destructor puts it back even when an ASSERT returns
		// from the test early, so later tests see the usual count.
		unsigned int saved = Tolvane::ThreadPool::NumThreads;
		explicit Threads( unsigned int n ){ Tolvane::ThreadPool::NumThreads = n; }
		~Threads( void ){ Tolvane::ThreadPool::NumThreads = saved; }
	};

	// Compares representations instead of values: a NaN equals a NaN of the same bits, and -0
	// differs from 0, both unlike operator==. The emptiness test comes first because data() of an
	// empty vector may be null, which memcmp must not be given.
	template< typename T > bool SameBytes( const std::vector< T > &a , const std::vector< T > &b ){ return a.size()==b.size() && ( a.empty() || std::memcmp( a.data() , b.data() , a.size()*sizeof( T ) )==0 ); }
}

// Pins the numbering of the type codes as well as the names, since tests here index tables by code
// and loop from 1 to 20. Inserting or reordering a code has to break this test first.
TEST( PlyTypes , NamesSizesAndLookup )
{
	const char *names[] = { "char" , "short" , "int" , "longlong" , "uchar" , "ushort" , "uint" , "ulonglong" , "float" , "double" ,
		"int8" , "uint8" , "int16" , "uint16" , "int32" , "uint32" , "int64" , "uint64" , "float32" , "float64" };
	const int sizes[] = { 1 , 2 , 4 , 8 , 1 , 2 , 4 , 8 , 4 , 8 , 1 , 1 , 2 , 2 , 4 , 4 , 8 , 8 , 4 , 8 };
	// Codes start at 1 while the arrays start at 0, hence code-1: code 9 is names[8], "float",
	// with size 4. Name to code and code to name are both checked, so the two lookups cannot drift
	// apart.
	for( int code=1 ; code<=20 ; code++ )
	{
		EXPECT_STREQ( PlyTypeNames[code] , names[code-1] );
		EXPECT_EQ( find_type_code( names[code-1] ) , code );
		EXPECT_EQ( ply_type_size( code ) , sizes[code-1] ) << code;
	}
	// The second ten are the first ten's machine types under other names.
	const int twins[][2] = { { 1 , 11 } , { 2 , 13 } , { 3 , 15 } , { 4 , 17 } , { 5 , 12 } , { 6 , 14 } , { 7 , 16 } , { 8 , 18 } , { 9 , 19 } , { 10 , 20 } };
	for( const auto &t : twins ) EXPECT_EQ( ply_type_size( t[0] ) , ply_type_size( t[1] ) );
	// Codes just outside 1 to 20 have size 0 instead of reading beyond the table. Code 0 is also
	// what find_type_code returns for a name it does not know, so an unknown name leads to a size
	// of 0.
	EXPECT_EQ( ply_type_size( 0 ) , 0 );
	EXPECT_EQ( ply_type_size( 21 ) , 0 );
	// The lookup is an exact match: "Float" fails on case and "uint " on its trailing blank, and
	// neither a prefix nor an empty name finds a type.
	for( const char *unknown : { "float16" , "Float" , "invalid" , "" , "uint " } ) EXPECT_EQ( find_type_code( unknown ) , 0 ) << unknown;
	// This ties the suite to a little-endian host. Expected bytes elsewhere are made by copying
	// native values with memcpy, and the file written as FILE_BINARY_NATIVE is compared with the
	// little-endian one.
	EXPECT_EQ( native_binary_type() , FILE_BINARY_LITTLE_ENDIAN );
}

TEST( PlyWords , WordsGiveTheirValueAndBits )
{
	// One parse yields two results: the value as a double and its 64-bit integer pattern. A
	// negative integer is sign-extended to 64 bits whatever its type, so "-5" as a short gives
	// 0-5ull, which is 18446744073709551611.
	struct Case { const char *word ; int type ; double real ; uint64_t bits; };
	const Case cases[] =
	{
		{ "12" , PLY_INT , 12 , 12 } ,
		{ "+12" , PLY_INT , 12 , 12 } ,
		{ "-5" , PLY_SHORT , -5 , 0-5ull } ,
		{ "255" , PLY_UCHAR , 255 , 255 } ,
		{ "-0" , PLY_UCHAR , 0 , 0 } ,
		{ "-128" , PLY_CHAR , -128 , 0-128ull } ,
		{ "4294967295" , PLY_UINT , 4294967295.0 , 4294967295ull } ,
		{ "4294967295" , PLY_UINT_32 , 4294967295.0 , 4294967295ull } ,
		{ "-3.75" , PLY_FLOAT , -3.75 , 0-3ull } ,   // a float word's value as strtod reads it (not narrowed), its bits truncated toward zero
		{ "0.1" , PLY_FLOAT , 0.1 , 0 } ,
		{ "1e-07" , PLY_DOUBLE , 1e-07 , 0 } ,
		{ "0.30000000000000004" , PLY_FLOAT_64 , 0.30000000000000004 , 0 } ,
		{ "1e20" , PLY_DOUBLE , 1e20 , 9223372036854775807ull } ,   // saturated, no undefined conversion
		{ "nan" , PLY_DOUBLE , std::numeric_limits< double >::quiet_NaN() , 0 } ,
		{ "-9223372036854775808" , PLY_LONGLONG , -9223372036854775808.0 , 9223372036854775808ull } ,
		{ "18446744073709551615" , PLY_UINT_64 , 18446744073709551615.0 , 18446744073709551615ull } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( std::string( c.word ) + " as " + PlyTypeNames[c.type] );
		// Both outputs start at 7, a result none of the cases expects, so a parse that returns
		// true without storing one of them is noticed.
		double real = 7;
		uint64_t bits = 7;
		ASSERT_TRUE( parse_ascii_item( c.word , c.word + std::strlen( c.word ) , c.type , real , bits ) );
		// NaN compares unequal to itself, so EXPECT_EQ would fail here even for a correct result.
		if( std::isnan( c.real ) ) EXPECT_TRUE( std::isnan( real ) );
		else EXPECT_EQ( real , c.real );
		EXPECT_EQ( bits , c.bits );
	}
}

TEST( PlyWords , AsciiWordsAreReadWholeOrRejected )
{
	// Words of every shape a file may hold, against the C functions the conversions are defined by: the int types take
	// strtol, "uint" strtoul, the 64-bit types strtoll and strtoull with their errors, the float types strtod (bit for bit).
	std::vector< std::string > words = { "0" , "-0" , "+5" , " 7" , "\v8" , "\f-9" , "-" , "." , "-." , ".5" , "-.5" , "5." , "1e" , "1e+" , "1e-" , "1E5" , "1.5e-3x" ,
		"0x1p3" , "-0X1A" , "0x" , "inf" , "-Infinity" , "nan" , "-nan(123)" , "NAN" , "1e400" , "-1e400" , "1e-400" , "-1e-400" , "2.4703282292062327e-324" ,
		"2.4703282292062328e-324" , "1.7976931348623159e308" , "4294967295" , "4294967296" , "-4294967296" , "2147483648" , "-2147483649" ,
		"9223372036854775807" , "9223372036854775808" , "-9223372036854775808" , "-9223372036854775809" , "18446744073709551615" , "18446744073709551616" ,
		"99999999999999999999" , "00000000000000000000000012" , "12ab" , "abc" , "1_000" , "3,5" };
	// The fixed seed makes the generated words the same on each run. The trace below quotes the
	// word and the type, which is enough to repeat a failure alone.
	std::mt19937_64 rng{ 0 };
	char text[128];
	// Each pass adds five words of different shapes, 20000 in total on top of the fixed list, and
	// each word is later tried as all 20 types.
	for( int i=0 ; i<4000 ; i++ )
	{
		// Random bits taken as a double spread evenly over the exponents, so huge, tiny and
		// subnormal values and NaNs turn up, which a uniform draw over a numeric range would
		// hardly give.
		uint64_t bits = rng();
		double d;
		std::memcpy( &d , &bits , 8 );
		// Seventeen significant digits identify any double, so this word has to parse back to the
		// same bits unless it is a NaN.
		std::snprintf( text , sizeof( text ) , "%.17g" , d ) , words.push_back( text );
		// The precision runs from 0 to 24 digits after the point, more than a double can hold, so
		// that rounding of long inputs is covered; the factor runs from 2^-100 to 2^99.
		std::snprintf( text , sizeof( text ) , "%.*e" , static_cast< int >( rng()%25 ) , std::ldexp( static_cast< double >( rng()%1000000 ) , static_cast< int >( rng()%200 )-100 ) ) , words.push_back( text );
		std::snprintf( text , sizeof( text ) , "%g" , static_cast< double >( static_cast< float >( d ) ) ) , words.push_back( text );
		std::string digits = rng()%2 ? "-" : "";
		// Up to 40 digits, where a 64-bit integer has at most 20. Overflow is therefore reached in
		// the integer types and long mantissas in the float types.
		for( int k=0 , n=1+rng()%40 ; k<n ; k++ ) digits += static_cast< char >( '0' + rng()%10 );
		// The position runs from 1 to the full length, so the point never lands before the first
		// character. After a minus sign position 1 gives words such as "-.5", and the last
		// position gives "12.".
		if( rng()%2 ) digits.insert( digits.size() - rng()%( digits.size() ) , "." );
		// Exponents run from -350 to 349, beyond what a double holds on both sides, so some words
		// become infinity and others shrink to zero.
		if( rng()%3==0 ) digits += "e" + std::to_string( static_cast< int >( rng()%700 ) - 350 );
		words.push_back( digits );
		// Shifting by 0 to 63 bits gives values of each magnitude and both signs. Without the
		// shift nearly all of them would be near 19 digits long and too large for the narrow
		// types.
		words.push_back( std::to_string( static_cast< long long >( rng() ) >> ( rng()%64 ) ) );
	}
	// Integer types: an optional sign and digits, in range, with the value strtoll / strtoull give; float types: what
	// strtod reads in full, bit for bit; every other word is rejected.
	auto wholeInteger = []( const std::string &w )
	{
		// Skips one optional sign, then requires at least one character and nothing but digits.
		// "-" and "" fail on length, and " 7" fails on its blank although strtoll would skip it,
		// which is why this check comes before the C functions are asked.
		const size_t start = !w.empty() && ( w[0]=='+' || w[0]=='-' ) ? 1 : 0;
		return w.size()>start && w.find_first_not_of( "0123456789" , start )==std::string::npos;
	};
	for( const std::string &w : words ) for( int type=1 ; type<=20 ; type++ )
	{
		SCOPED_TRACE( "\"" + w + "\" as " + PlyTypeNames[type] );
		const char *word = w.c_str();
		double real = 0;
		uint64_t bits = 0;
		const bool accepted = parse_ascii_item( word , word + w.size() , type , real , bits );
		if( type==PLY_FLOAT || type==PLY_DOUBLE || type==PLY_FLOAT_32 || type==PLY_FLOAT_64 )
		{
			char *end = nullptr;
			const double expected = std::strtod( word , &end );
			// strtod skips leading white space and would consume " 7" to its end, so the first
			// character is tested separately. The cast to unsigned char is needed because isspace
			// is undefined for negative char values.
			const bool whole = !w.empty() && end==word+w.size() && !std::isspace( static_cast< unsigned char >( w[0] ) );
			ASSERT_EQ( accepted , whole );
			// Compared as bytes so that a NaN matches itself and the sign of a zero counts.
			// Overflowing words such as "1e400" are accepted with the infinity strtod returns.
			if( whole ){ EXPECT_EQ( std::memcmp( &expected , &real , 8 ) , 0 ) << real << " " << expected; }
			continue;
		}
		const int size = ply_type_size( type );
		const bool isSigned = type==PLY_CHAR || type==PLY_SHORT || type==PLY_INT || type==PLY_LONGLONG || type==PLY_INT_8 || type==PLY_INT_16 || type==PLY_INT_32 || type==PLY_INT_64;
		bool inRange = false;
		long long sv = 0;
		unsigned long long uv = 0;
		if( wholeInteger( w ) )
		{
			// strtoll and strtoull set errno on overflow but never clear it, so without the reset
			// one overflowing word would make the following words look out of range too.
			errno = 0;
			if( isSigned )
			{
				sv = std::strtoll( word , nullptr , 10 );
				// For size 1 this gives -128 and 127. The 8-byte limits are taken from constants
				// because shifting 1ll by 63 and negating or decrementing the result would
				// overflow.
				const long long low = size==8 ? LLONG_MIN : -( 1ll<<( 8*size-1 ) ) , high = size==8 ? LLONG_MAX : ( 1ll<<( 8*size-1 ) )-1;
				inRange = errno!=ERANGE && sv>=low && sv<=high;
			}
			else
			{
				const bool negative = w[0]=='-';
				// strtoull accepts a minus sign and wraps, turning "-1" into 2^64-1. The sign is
				// therefore stepped over and the magnitude read alone, after which a negative word
				// passes only if that magnitude is 0, as in "-0".
				uv = std::strtoull( word + ( negative ? 1 : 0 ) , nullptr , 10 );
				// For size 2 the limit is 65535. At 8 bytes the shift count would be 64, the full
				// width of the type, which is undefined, hence the constant.
				const unsigned long long high = size==8 ? ULLONG_MAX : ( 1ull<<( 8*size ) )-1;
				inRange = errno!=ERANGE && uv<=high && ( !negative || uv==0 );
			}
		}
		ASSERT_EQ( accepted , inRange );
		if( !inRange ) continue;
		// The integer comes from bits and not from real, because a double is exact only up to
		// 2^53. For larger values real is just the nearest double, the same one the cast here
		// produces.
		if( isSigned ){ EXPECT_EQ( static_cast< long long >( bits ) , sv ) ; EXPECT_EQ( real , static_cast< double >( sv ) ); }
		else{ EXPECT_EQ( bits , uv ) ; EXPECT_EQ( real , static_cast< double >( uv ) ); }
	}
}
// TEST_F uses the fixture's class name as the suite name, so an empty subclass gives the writing
// tests a suite of their own while they share the ScratchTest setup.
class PlyWriter : public ScratchTest {};

TEST_F( PlyWriter , HeaderAndAsciiRecordsAreExact )
{
	// Write takes the name without its ending and creates h.ply. The version is an output here: it
	// starts at 0 and comes back as the 1.0 that the format line shows.
	float version = 0;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "h" ) , { "vertex" , "face" , "empty" } , FILE_ASCII , version );
	ASSERT_TRUE( ply );
	EXPECT_EQ( version , 1.f );
	EXPECT_TRUE( ply->comments.empty() && ply->obj_infos.empty() );
	ply->element_count( "vertex" , 1 );
	ply->describe_property( "vertex" , PlyProperty( "x" , PLY_DOUBLE ) );
	ply->describe_property( "vertex" , PlyProperty( "y" , PLY_FLOAT_64 ) );
	ply->describe_property( "vertex" , PlyProperty( "z" , PLY_FLOAT ) );
	// describe_property answers an unknown element name with a warning on stderr and carries on,
	// unlike element_count and put_element_setup, which fail. The captured text is matched in
	// parts, and the property "w" must not show up in the file.
	testing::internal::CaptureStderr();
	ply->describe_property( "nosuch" , PlyProperty( "w" , PLY_DOUBLE ) );
	const std::string warning = testing::internal::GetCapturedStderr();
	EXPECT_NE( warning.find( "[WARNING] " ) , std::string::npos );
	EXPECT_NE( warning.find( "\n          Vantrel::PlyFile::describe_property\n          Can't find element 'nosuch'\n" ) , std::string::npos ) << warning;
	ply->element_count( "face" , 2 );
	// The arguments are name, item type, list flag and count type, while the header line puts the
	// count type first: uint items with an int count become "property list int uint
	// vertex_indices".
	ply->describe_property( "face" , PlyProperty( "vertex_indices" , PLY_UINT , 1 , PLY_INT ) );
	// Comments and obj_infos have to be set before header_complete, which writes them between the
	// format line and the first element line. An empty comment still gets its own line.
	ply->comments = { "made by the writer test" , "" };
	ply->obj_infos = { "info text" };
	ply->header_complete();
	const double vertex[] = { 1 , 0.5 , 1e-07 };
	ply->put_element_setup( "vertex" );
	// A column is a pointer to the first record's value and a step, counted in doubles, to the
	// next record's. With a single record the step is not used, so three neighbours in one array
	// can serve as three columns.
	ply->put_columns( { { vertex , 1 } , { vertex+1 , 1 } , { vertex+2 , 1 } } );
	// An empty list writes only its count.
	const uint32_t indices[] = { 0 , 0 , 0 };
	// There is one offset more than there are records: record r owns the items from offsets[r] up
	// to offsets[r+1]. Here record 0 has items 0 to 2, and record 1 runs from 3 to 3, so it is
	// empty.
	const uint64_t offsets[] = { 0 , 3 , 3 };
	PlyListColumn faces;
	faces.items = indices , faces.offsets = offsets;
	ply->put_element_setup( "face" );
	ply->put_columns( {} , { faces } );
	// Destroying the object closes the file and pushes out what is still buffered. Reading it back
	// before this could find it cut short.
	ply.reset();
	EXPECT_EQ( ReadFile( Path( "h.ply" ) ) ,
		"ply\n"
		"format ascii 1.0\n"
		"comment made by the writer test\n"
		"comment \n"
		"obj_info info text\n"
		"element vertex 1\n"
		"property double x\n"
		"property float64 y\n"
		"property float z\n"
		"element face 2\n"
		"property list int uint vertex_indices\n"
		"element empty 0\n"
		"end_header\n"
		"1 0.5 1e-07 \n"
		"3 0 0 0 \n"
		"0 \n" );
}

TEST_F( PlyWriter , AsciiNumbersAreShortestRoundTripText )
{
	// Each float width appears under both of its names, since the digits written depend on the
	// width: one third needs 0.33333334 as a float but 0.3333333333333333 as a double.
	const std::pair< const char * , int > props[] = { { "f1" , PLY_FLOAT } , { "f2" , PLY_FLOAT_32 } , { "d1" , PLY_DOUBLE } , { "d2" , PLY_FLOAT_64 } , { "d3" , PLY_DOUBLE } ,
		{ "i" , PLY_INT } , { "u" , PLY_UINT } , { "ll" , PLY_LONGLONG } , { "ull" , PLY_UINT_64 } , { "s" , PLY_INT_16 } , { "c" , PLY_UINT_8 } };
	// Two records per column; the largest uint64 a double holds is 2^64 - 2048.
	const double values[11][2] = { { 0.1 , 0.5 } , { 1.0/3 , 100 } , { 0.1+0.2 , 0.1 } , { 1.0/3 , 0.2 } , { 123456789.0 , 0.3 } , { -5 , 0 } , { 4294967295.0 , 0 } ,
		{ -9223372036854775808.0 , 0 } , { 18446744073709549568.0 , 0 } , { -32768 , 0 } , { 255 , 0 } };
	float version;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "n.ply" ) , { "e" } , FILE_ASCII , version );
	ply->element_count( "e" , 2 );
	std::vector< PlyColumn > columns;
	// values[k] is the pair of one property over the two records, so a step of 1 moves from the
	// first record to the second. Properties and columns are added in the same pass because
	// put_columns matches them by position.
	for( int k=0 ; k<11 ; k++ ) ply->describe_property( "e" , PlyProperty( props[k].first , props[k].second ) ) , columns.push_back( { values[k] , 1 } );
	ply->header_complete();
	ply->put_element_setup( "e" );
	ply->put_columns( columns );
	ply.reset();
	// Where six digits suffice the text is what "%g" prints; otherwise every digit needed to read the value back is kept.
	EXPECT_EQ( Body( ReadFile( Path( "n.ply" ) ) ) ,
		"0.1 0.33333334 0.30000000000000004 0.3333333333333333 123456789 -5 4294967295 -9223372036854775808 18446744073709549568 -32768 255 \n"
		"0.5 100 0.1 0.2 0.3 0 0 0 0 0 0 \n" );
}

TEST_F( PlyWriter , FloatTextIsPercentGUnlessMoreDigitsAreNeeded )
{
	struct Case { double value ; int type ; const char *text; };
	// The text is decided by whether six digits read back to the same value in the property's own
	// width. 59325698048 as a float sits among neighbours 4096 apart, so 5.93257e+10, only 1952
	// away, still reads as the same float. 1234567 would print as 1.23457e+06, which is 1234570,
	// so a seventh digit is kept.
	const Case cases[] =
	{
		// "%g" reads these back exactly, so its text is kept, also where a shorter exponent form exists.
		{ 100000 , PLY_DOUBLE , "100000 " } , { 0.0001 , PLY_DOUBLE , "0.0001 " } , { 1e-05 , PLY_DOUBLE , "1e-05 " } , { 1e+06 , PLY_FLOAT_64 , "1e+06 " } ,
		{ -0.0 , PLY_DOUBLE , "-0 " } , { 0.5 , PLY_FLOAT , "0.5 " } , { 0.1 , PLY_FLOAT_32 , "0.1 " } ,
		{ 59325698048.0 , PLY_FLOAT , "5.93257e+10 " } , { 1e-320 , PLY_DOUBLE , "9.99989e-321 " } , { 5e-324 , PLY_DOUBLE , "4.94066e-324 " } ,
		// Values that need more than six digits keep just as many as reading them back needs, in the same style.
		{ 1234567.0 , PLY_DOUBLE , "1234567 " } , { 16777216.0 , PLY_FLOAT , "16777216 " } , { 1.0/3 , PLY_FLOAT , "0.33333334 " } ,
		{ 2.0/3*1e-9 , PLY_DOUBLE , "6.666666666666666e-10 " } , { 123456789012.0 , PLY_DOUBLE , "123456789012 " } , { 1e300*1.2345678 , PLY_DOUBLE , "1.2345678e+300 " } ,
		{ 0.1+0.2 , PLY_FLOAT , "0.3 " } ,   // narrowed to float first
	};
	float version;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "items" ) , { "e" } , FILE_ASCII , version );
	ply->element_count( "e" , 1 );
	std::vector< PlyColumn > columns;
	std::string expected;
	for( const Case &c : cases )
	{
		ply->describe_property( "e" , PlyProperty( "p" + std::to_string( columns.size() ) , c.type ) );
		// The column points straight at the value inside the cases array, which has to stay in
		// place until put_columns has run. Looping by reference is what makes this the array's own
		// element and not a copy that ends with the pass.
		columns.push_back( { &c.value , 1 } );
		expected += c.text;
	}
	ply->header_complete();
	ply->put_element_setup( "e" );
	ply->put_columns( columns );
	// Closes the file as destruction would, but in a call that can report a failed write, and
	// leaves its contents complete for the comparison below.
	ply->finish_write();
	EXPECT_EQ( Body( ReadFile( Path( "items.ply" ) ) ) , expected + "\n" );
}

TEST_F( PlyWriter , PlyEndingIsAppendedUnlessPresentExactly )
{
	// The ending must be the four characters ".ply" in lower case at the very end: "mesh.PLY" gets
	// a second ending, and "meshply" and "ply" lack the dot.
	const std::pair< const char * , const char * > cases[] =
	{
		{ "mesh" , "mesh.ply" } , { "mesh.ply" , "mesh.ply" } , { "mesh.PLY" , "mesh.PLY.ply" } , { "ply" , "ply.ply" } ,
		{ "a" , "a.ply" } , { "x.ply.txt" , "x.ply.txt.ply" } , { "meshply" , "meshply.ply" } ,
	};
	for( const auto &c : cases )
	{
		// The directory is emptied for each case, so the listing below must hold exactly one file.
		// That catches both a wrong name and an extra file left beside the right one.
		std::filesystem::remove_all( dir );
		std::filesystem::create_directories( dir );
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( c.first ) , { "e" } , FILE_ASCII , version );
		// The element never gets a count or a property, so the file is a bare header with zero
		// records, which is still a valid file to read back.
		ply->header_complete();
		ply.reset();
		std::vector< std::string > files;
		for( const auto &entry : std::filesystem::directory_iterator( dir ) ) files.push_back( entry.path().filename().string() );
		EXPECT_EQ( files , std::vector< std::string >{ c.second } ) << c.first;
		// Read takes the name written as given.
		std::vector< std::string > names;
		int fileType;
		EXPECT_TRUE( PlyFile::Read( Path( c.second ) , names , fileType , version ) ) << c.second;
		EXPECT_EQ( names , std::vector< std::string >{ "e" } );
	}
}
TEST_F( PlyWriter , BinaryByteOrderFollowsTheFileType )
{
	// Each value has distinct bytes so that a swapped pair would show. 1.0 as a double is 3F F0
	// followed by six zero bytes in big-endian order.
	const double s = 0x0102 , c = 0xAB , i = 0x01020304 , d = 1.0;
	const uint32_t items[] = { 0x0A0B , 0x0C0D };
	auto write = [&]( const std::string &name , int fileType )
	{
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( name ) , { "e" } , fileType , version );
		ply->element_count( "e" , 1 );
		ply->describe_property( "e" , PlyProperty( "s" , PLY_SHORT ) );
		ply->describe_property( "e" , PlyProperty( "c" , PLY_UCHAR ) );
		ply->describe_property( "e" , PlyProperty( "i" , PLY_INT ) );
		ply->describe_property( "e" , PlyProperty( "d" , PLY_DOUBLE ) );
		ply->describe_property( "e" , PlyProperty( "l" , PLY_USHORT , 1 , PLY_UCHAR ) );
		ply->header_complete();
		ply->put_element_setup( "e" );
		PlyListColumn list;
		// Setting length in place of offsets gives each record the same number of items, two here,
		// taken one after another from items.
		list.items = items , list.length = 2;
		ply->put_columns( { { &s , 1 } , { &c , 1 } , { &i , 1 } , { &d , 1 } } , { list } );
		ply.reset();
		return ReadFile( Path( name ) );
	};
	const std::string big = write( "big.ply" , FILE_BINARY_BIG_ENDIAN );
	const std::string little = write( "little.ply" , FILE_BINARY_LITTLE_ENDIAN );
	const std::string native = write( "native.ply" , FILE_BINARY_NATIVE );
	// The final 'e' starts the first element line, so the comparison also shows that nothing
	// stands between the format line and the elements.
	EXPECT_EQ( big.substr( 0 , 34 ) , "ply\nformat binary_big_endian 1.0\ne" );
	EXPECT_EQ( little.substr( 0 , 37 ) , "ply\nformat binary_little_endian 1.0\ne" );
	// The whole file is compared, format line included, so the native type has to be written under
	// its real byte order's name for a reader to understand it.
	EXPECT_EQ( native , little );
	// Items of two or more bytes are reversed; single bytes (the uchar and the uchar count) never are.
	EXPECT_EQ( Body( big ) , Bytes( { 1 , 2 , 0xAB , 1 , 2 , 3 , 4 , 0x3F , 0xF0 , 0 , 0 , 0 , 0 , 0 , 0 , 2 , 0x0A , 0x0B , 0x0C , 0x0D } ) );
	EXPECT_EQ( Body( little ) , Bytes( { 2 , 1 , 0xAB , 4 , 3 , 2 , 1 , 0 , 0 , 0 , 0 , 0 , 0 , 0xF0 , 0x3F , 2 , 0x0B , 0x0A , 0x0D , 0x0C } ) );

	// Both read back to the same record.
	for( const char *name : { "big.ply" , "little.ply" } )
	{
		std::unique_ptr< PlyFile > ply = ReadOrFail( Path( name ) );
		ASSERT_TRUE( ply );
		PlyColumns columns = AllColumns( ply->elements[0] );
		ply->read_columns( "e" , columns );
		// The scalars come back as one vector per property, each holding a single record. All four
		// values are whole numbers a double holds exactly, so exact comparison is right.
		EXPECT_EQ( columns.values , ( std::vector< std::vector< double > >{ { s } , { c } , { i } , { d } } ) );
		EXPECT_EQ( columns.items , std::vector< uint32_t >( items , items+2 ) );
		EXPECT_EQ( columns.offsets , ( std::vector< uint64_t >{ 0 , 2 } ) );
	}
}

TEST_F( PlyWriter , EveryTypeRoundTripsExactlyInEveryFormat )
{
	// One scalar and one list of each of the 20 types per record; list counts cycle through the integer types.
	const int countTypes[] = { PLY_UCHAR , PLY_CHAR , PLY_SHORT , PLY_INT , PLY_LONGLONG , PLY_USHORT , PLY_UINT , PLY_ULONGLONG ,
		PLY_INT_8 , PLY_UINT_8 , PLY_INT_16 , PLY_UINT_16 , PLY_INT_32 , PLY_UINT_32 , PLY_INT_64 , PLY_UINT_64 };
	std::mt19937_64 rng{ 0 };
	// A value of the type: integers over the whole range a double holds exactly (the 32-bit types whole, the 64-bit
	// types to 2^53, and their extremes that are powers of two), any finite float or double from raw bits.
	auto randomScalar = [&]( int type ) -> double
	{
		const int size = ply_type_size( type );
		const bool isSigned = ply_type_is_signed( type );
		// Random bits may form an infinity or a NaN, so they are redrawn until finite. Drawing
		// bits instead of a range reaches subnormals and large exponents, where the shortest text
		// is hardest to get right.
		if( type==PLY_FLOAT || type==PLY_FLOAT_32 ){ float f ; do{ const uint32_t b = static_cast< uint32_t >( rng() ) ; std::memcpy( &f , &b , 4 ); } while( !std::isfinite( f ) ) ; return f; }
		if( type==PLY_DOUBLE || type==PLY_FLOAT_64 ){ double d ; do{ const uint64_t b = rng() ; std::memcpy( &d , &b , 8 ); } while( !std::isfinite( d ) ) ; return d; }
		if( size==8 )
		{
			// One draw in eight gives an extreme: -2^63, the smallest signed value, or 2^63 for
			// the unsigned types, which no signed 64-bit type holds. Both are powers of two and so
			// exact in a double.
			if( rng()%8==0 ) return isSigned ? -9223372036854775808.0 : 9223372036854775808.0;
			// Dropping 11 of 64 bits leaves 53, the precision of a double, so the conversion is
			// exact and the round trip can be compared bit for bit.
			const double v = static_cast< double >( rng()>>11 );
			return isSigned && rng()%2 ? -v : v;
		}
		const uint64_t bits = rng() & ( ( 1ull<<( 8*size ) )-1 );
		// Sign extension by shifting up and back down: for a one-byte type, 0xFF moved up 56 bits
		// and back arithmetically becomes -1, and 0x7F stays 127.
		return isSigned ? static_cast< double >( static_cast< int64_t >( bits<<( 64-8*size ) )>>( 64-8*size ) ) : static_cast< double >( bits );
	};
	// A list item: a 32-bit word the type holds (below 2^24 for the float types).
	auto randomItem = [&]( int type ) -> uint32_t
	{
		// A float holds whole numbers exactly up to 2^24; larger items could come back as a
		// neighbouring value.
		if( type==PLY_FLOAT || type==PLY_FLOAT_32 ) return static_cast< uint32_t >( rng()%( 1u<<24 ) );
		const int size = ply_type_size( type );
		// A signed 4-byte type takes items below 2^31 only, while the unsigned and the 8-byte
		// types, double included, take any 32-bit word.
		if( size>=4 ) return static_cast< uint32_t >( ply_type_is_signed( type ) && size==4 ? rng()%2147483648u : rng() );
		// One bit fewer for signed types: a char draws from 0 to 127, a uchar from 0 to 255, a
		// ushort from 0 to 65535.
		return static_cast< uint32_t >( rng()%( ( 1u<<( 8*size-( ply_type_is_signed( type ) ? 1 : 0 ) ) ) ) );
	};
	const int recordCount = 40;
	std::vector< std::vector< double > > scalars( 20 , std::vector< double >( recordCount ) );
	std::vector< std::vector< uint32_t > > items( 20 );
	// Each offset vector starts with the single entry 0, and one end offset is added per record
	// below, giving 41 entries for 40 records.
	std::vector< std::vector< uint64_t > > offsets( 20 , std::vector< uint64_t >( 1 , 0 ) );
	for( int t=0 ; t<20 ; t++ ) for( int r=0 ; r<recordCount ; r++ )
	{
		scalars[t][r] = randomScalar( t+1 );
		// Lists have 0 to 4 items, so empty ones occur and each count fits even the narrowest
		// count type.
		for( int k=0 , n=static_cast< int >( rng()%5 ) ; k<n ; k++ ) items[t].push_back( randomItem( t+1 ) );
		offsets[t].push_back( items[t].size() );
	}
	// Row 8 belongs to type code 9, float. SameBytes below tells -0 from 0, so losing the sign in
	// text or in a conversion would fail the test.
	scalars[8][0] = -0.f;   // keeps its sign
	for( int fileType : { FILE_ASCII , FILE_BINARY_BIG_ENDIAN , FILE_BINARY_LITTLE_ENDIAN } )
	{
		SCOPED_TRACE( "file type " + std::to_string( fileType ) );
		const std::string name = Path( "all" + std::to_string( fileType ) + ".ply" );
		float version;
		std::unique_ptr< PlyFile > out = PlyFile::Write( name , { "e" } , fileType , version );
		out->element_count( "e" , recordCount );
		for( int t=0 ; t<20 ; t++ ) out->describe_property( "e" , PlyProperty( "s" + std::to_string( t+1 ) , t+1 ) );
		// The lists follow the 20 scalars, which is why the reading side looks for them at
		// properties[20+t]. With 16 count types for 20 lists, the last four use the first four
		// again.
		for( int t=0 ; t<20 ; t++ ) out->describe_property( "e" , PlyProperty( "l" + std::to_string( t+1 ) , t+1 , 1 , countTypes[t%16] ) );
		out->header_complete();
		out->put_element_setup( "e" );
		std::vector< PlyColumn > columns;
		std::vector< PlyListColumn > lists( 20 );
		for( int t=0 ; t<20 ; t++ ) columns.push_back( { scalars[t].data() , 1 } ) , lists[t].items = items[t].data() , lists[t].offsets = offsets[t].data();
		out->put_columns( columns , lists );
		out->finish_write();

		// Each list in a read of its own, the scalars with the first.
		for( int t=0 ; t<20 ; t++ )
		{
			std::vector< std::string > names;
			int readType = 0;
			// PlyColumns asks for at most one list, so each list needs a fresh pass over the file.
			// The other 19 are stepped over each time, which also exercises dropping lists of each
			// type.
			std::unique_ptr< PlyFile > in = PlyFile::Read( name , names , readType , version );
			ASSERT_TRUE( in );
			EXPECT_EQ( readType , fileType );
			EXPECT_EQ( version , 1.f );
			ASSERT_EQ( in->elements.size() , 1u );
			ASSERT_EQ( in->elements[0].properties.size() , 40u );
			// The header keeps the written names: float32 stays float32.
			EXPECT_EQ( in->elements[0].properties[t].disk_type , t+1 );
			EXPECT_EQ( in->elements[0].properties[20+t].count_disk_type , countTypes[t%16] );
			PlyColumns read;
			if( t==0 ) for( int s=0 ; s<20 ; s++ ) read.names.push_back( "s" + std::to_string( s+1 ) );
			read.list = "l" + std::to_string( t+1 );
			in->read_columns( "e" , read );
			// An ASCII float word reads as strtod reads it: the float's shortest text, which narrows back to the float.
			if( t==0 ) for( int s=0 ; s<20 ; s++ )
			{
				// The float 0.1f is written as "0.1" and read as the double 0.1, not as the
				// widened float 0.100000001490116. Narrowing undoes that difference; binary files
				// store the float itself, so there the values are compared as they are.
				if( fileType==FILE_ASCII && ply_type_size( s+1 )==4 && IsReal( s+1 ) ) for( double &v : read.values[s] ) v = static_cast< float >( v );
				EXPECT_TRUE( SameBytes( read.values[s] , scalars[s] ) ) << PlyTypeNames[s+1];
			}
			EXPECT_EQ( read.items , items[t] ) << PlyTypeNames[t+1];
			EXPECT_EQ( read.offsets , offsets[t] ) << PlyTypeNames[t+1];
			// Nothing is left after the records.
			char extra;
			EXPECT_FALSE( in->file.read( &extra , 1 ) );
		}
	}
}

TEST_F( PlyWriter , IntegersAreWrittenOnlyFromWholeNumbersOfTheirType )
{
	// Each case writes one record with a scalar and a one-item list of the same type. In all but
	// the last the scalar is bad and the item 0 is fine; the last has a good scalar, so the item
	// must be the one reported.
	struct Case { int type ; double value ; uint32_t item ; const char *message; };
	// The bad values sit just outside the ranges where possible: 256 for uchar, -129 for char,
	// 2^64 for uint64. Besides range, the value has to be whole, so 0.5 and a NaN are refused
	// instead of truncated.
	const Case cases[] =
	{
		{ PLY_INT , 0.5 , 0 , "Record 0 of element 'e', property 's': 0.5 is not an int (a decimal integer from -2147483648 to 2147483647)" } ,
		{ PLY_UCHAR , 256 , 0 , "Record 0 of element 'e', property 's': 256 is not a uchar (a decimal integer from 0 to 255)" } ,
		{ PLY_UINT , -1 , 0 , "Record 0 of element 'e', property 's': -1 is not a uint (a decimal integer from 0 to 4294967295)" } ,
		{ PLY_CHAR , -129 , 0 , "Record 0 of element 'e', property 's': -129 is not a char (a decimal integer from -128 to 127)" } ,
		{ PLY_INT_16 , std::numeric_limits< double >::quiet_NaN() , 0 , "Record 0 of element 'e', property 's': nan is not an int16 (a decimal integer from -32768 to 32767)" } ,
		{ PLY_UINT_64 , 18446744073709551616.0 , 0 , "Record 0 of element 'e', property 's': 1.8446744073709552e+19 is not a uint64 (a decimal integer from 0 to 18446744073709551615)" } ,
		{ PLY_INT , 1 , 2147483648u , "Record 0 of element 'e', property 'l': 2147483648 is not an int (a decimal integer from -2147483648 to 2147483647)" } ,
	};
	for( int fileType : { FILE_ASCII , FILE_BINARY_LITTLE_ENDIAN } ) for( const Case &c : cases )
	{
		SCOPED_TRACE( c.message );
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "w" ) , { "e" } , fileType , version );
		ply->element_count( "e" , 1 );
		ply->describe_property( "e" , PlyProperty( "s" , c.type ) );
		ply->describe_property( "e" , PlyProperty( "l" , c.type , 1 , PLY_UCHAR ) );
		ply->header_complete();
		ply->put_element_setup( "e" );
		PlyListColumn list;
		list.items = &c.item , list.length = 1;
		// The same call is made twice on purpose: first to check the report, then to check the
		// exception type. The second shows that a failed call leaves the object in a state where
		// the same mistake is reported again.
		EXPECT_ERROR( ply->put_columns( { { &c.value , 1 } } , { list } ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::put_columns" , c.message ) );
		EXPECT_THROW( ply->put_columns( { { &c.value , 1 } } , { list } ) , Tolvane::InvalidInputError );
	}
	// A list count beyond its type, and columns that do not match the element.
	float version;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "w" ) , { "e" } , FILE_ASCII , version );
	ply->element_count( "e" , 1 );
	ply->describe_property( "e" , PlyProperty( "l" , PLY_INT , 1 , PLY_UCHAR ) );
	ply->header_complete();
	ply->put_element_setup( "e" );
	// 256 is one more than a uchar count can hold. The items themselves are valid ints, so the
	// count is what has to be refused, and it must not wrap to 0.
	const std::vector< uint32_t > many( 256 , 1 );
	PlyListColumn list;
	list.items = many.data() , list.length = 256;
	EXPECT_ERROR( ply->put_columns( {} , { list } ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::put_columns" , "Record 0 of element 'e', property 'l': 256 is not a uchar (a decimal integer from 0 to 255)" ) );
	// Leaving out the list is caught by comparing the number of columns with the declared
	// properties, before a record would be written without its list.
	EXPECT_ERROR( ply->put_columns( {} ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::put_columns" , "Element 'e' has 0 scalar and 1 list properties, but got 0 and 0 columns" ) );
}

TEST_F( PlyWriter , WriteSideFailuresAreFatal )
{
	float version;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "f" ) , { "e" } , FILE_ASCII , version );
	EXPECT_ERROR( ply->element_count( "x" , 1 ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::element_count" , "Can't find element 'x'" ) );
	EXPECT_ERROR( ply->put_element_setup( "E" ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::put_element_setup" , "Can't find element 'E'" ) );
	// The field is set directly because the point is that header_complete checks the type again at
	// the time it writes. It is restored below so the next failure comes from the property and not
	// from the file type.
	ply->file_type = 7;
	EXPECT_ERROR( ply->header_complete() , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::header_complete" , "Bad file type: 7" ) );
	ply->file_type = FILE_ASCII;
	// Code 23 lies outside 1 to 20. describe_property accepts it, and the error appears only when
	// header_complete has to turn the code into a type name.
	ply->describe_property( "e" , PlyProperty( "p" , 23 ) );
	EXPECT_ERROR( ply->header_complete() , FatalReport( "PlyFile.cpp" , "Vantrel::write_scalar_type" , "Bad data code: 23" ) );
	// Missing directories are not created. The message carries the name actually tried, with the
	// ".ply" that Write appended.
	const std::string missing = Path( "no/such/dir/out" );
	EXPECT_ERROR( PlyFile::Write( missing , { "e" } , FILE_ASCII , version ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::Write" , "Failed to open file for writing: " + missing + ".ply (No such file or directory)" ) );
}

TEST_F( PlyWriter , FailedWritesAreFatal )
{
	if( !std::filesystem::exists( "/dev/full" ) ) GTEST_SKIP() << "no /dev/full";
	// /dev/full is a Linux device on which writes fail with "No space left on device". The link's
	// name already ends in ".ply", so Write opens it unchanged and the data goes to the device.
	std::filesystem::create_symlink( "/dev/full" , Path( "full.ply" ) );
	// A record stream larger than any buffer, and a short one that fails only when the file is closed.
	auto writeRecords = [&]( int fileType , int count )
	{
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "full.ply" ) , { "e" } , fileType , version );
		const double value = 0.25;
		ply->element_count( "e" , count );
		ply->describe_property( "e" , PlyProperty( "v" , PLY_DOUBLE ) );
		ply->header_complete();
		ply->put_element_setup( "e" );
		// A step of 0 makes all records take the same double, so 100000 records need no array of
		// that size.
		ply->put_columns( { { &value , 0 } } );
		ply->finish_write();
	};
	// The message names the file and the reason; a short stream fails when it is closed.
	const std::string reason = "Failed to write file: " + Path( "full.ply" ) + " (No space left on device)";
	// One record stays in the stream's buffer, so the device refuses it only when finish_write
	// flushes. 100000 records are 800000 bytes in binary and 600000 in ASCII, which overflow the
	// buffer while put_columns is running, so the item writers report it. Both ways must give the
	// same message.
	for( int count : { 1 , 100000 } )
	{
		EXPECT_ERROR( writeRecords( FILE_BINARY_NATIVE , count ) , FatalReport( "PlyFile.cpp" , count==1 ? "Vantrel::PlyFile::finish_write" : "Vantrel::write_binary_item" , reason ) );
		EXPECT_ERROR( writeRecords( FILE_ASCII , count ) , FatalReport( "PlyFile.cpp" , count==1 ? "Vantrel::PlyFile::finish_write" : "Vantrel::write_ascii_item" , reason ) );
	}
	// The device is written directly and never removed.
	EXPECT_TRUE( std::filesystem::is_symlink( Path( "full.ply" ) ) );
	EXPECT_TRUE( std::filesystem::exists( "/dev/full" ) );
}

class PlyHeader : public ScratchTest {};

TEST_F( PlyHeader , ParsesOrRejectsEachLayout )
{
	// summary nullptr: rejected, by Read returning nothing (with the warning, if any) or, with error, by that report.
	struct Case { const char *what ; std::string text ; const char *summary ; const char *warning ; const char *error = nullptr; };
	// In the summaries this reads "vertex 3: x:9 vertex_indices(5,3)": float is code 9, uchar 5
	// and int 3.
	const std::string body = "element vertex 3\nproperty float x\nproperty list uchar int vertex_indices\nend_header\n";
	const Case cases[] =
	{
		{ "plain" , "ply\nformat ascii 1.0\n" + body , "type=1 version=1.00 | vertex 3: x:9 vertex_indices(5,3)" , nullptr } ,
		{ "binary types" , "ply\nformat binary_big_endian 1.0\n" + body , "type=2 version=1.00 | vertex 3: x:9 vertex_indices(5,3)" , nullptr } ,
		{ "first line words after ply ignored" , "ply whatever\nformat binary_little_endian 1.0\n" + body , "type=3 version=1.00 | vertex 3: x:9 vertex_indices(5,3)" , nullptr } ,
		{ "upper-case PLY" , "PLY\nformat ascii 1.0\n" + body , nullptr , nullptr } ,
		{ "empty first line" , "\nply\nformat ascii 1.0\n" + body , nullptr , nullptr } ,
		{ "empty file" , "" , nullptr , nullptr } ,
		{ "format with two words" , "ply\nformat ascii\n" + body , nullptr , nullptr } ,
		{ "format with four words" , "ply\nformat ascii 1.0 x\n" + body , nullptr , nullptr } ,
		{ "unknown format" , "ply\nformat binary 1.0\n" + body , nullptr , nullptr } ,
		{ "later format wins, version read" , "ply\nformat ascii 1.0\nformat binary_big_endian 2.5\n" + body , "type=2 version=2.50 | vertex 3: x:9 vertex_indices(5,3)" , nullptr } ,
		{ "version that is no number" , "ply\nformat ascii abc\n" + body , "type=1 version=0.00 | vertex 3: x:9 vertex_indices(5,3)" , nullptr } ,
		{ "ends at end of file" , "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x" , nullptr , nullptr , "Header line 5 (\"\"): the file ends before \"end_header\"" } ,
		{ "blank line" , "ply\nformat ascii 1.0\nelement v 1\n\nproperty float x\nend_header\n" , nullptr , nullptr , "Header line 4 (\"\"): blank line before \"end_header\"" } ,
		{ "line of only blanks" , "ply\nformat ascii 1.0\nelement v 1\n \t\r\nproperty float x\n" , nullptr , nullptr , "Header line 4 (\"   \"): blank line before \"end_header\"" } ,
		{ "CRLF lines" , "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty list uchar int vertex_indices\r\nend_header\r\n" , "type=1 version=1.00 | vertex 3: x:9 vertex_indices(5,3)" , nullptr } ,
		{ "tabs and runs of spaces separate words" , "ply\nformat\tascii  1.0\n  element\t vertex 3 \nproperty\tfloat\tx\t\nend_header\n" , "type=1 version=1.00 | vertex 3: x:9" , nullptr } ,
		{ "comments and obj_info" , "ply\nformat ascii 1.0\ncomment  two spaces\ncomment\ncomment\tafter a tab \nobj_info   num_cols 3\nend_header\n" ,
			"type=1 version=1.00 | comment[two spaces] | comment[] | comment[after a tab ] | obj_info[num_cols 3]" , nullptr } ,
		{ "float and float32 are codes 9 and 19" , "ply\nformat ascii 1.0\nelement e 1\nproperty float a\nproperty float32 b\nproperty float64 c\nproperty uint8 d\nend_header\n" , "type=1 version=1.00 | e 1: a:9 b:19 c:20 d:12" , nullptr } ,
		{ "unknown type name" , "ply\nformat ascii 1.0\nelement e 1\nproperty half a\nend_header\n" , nullptr , nullptr , "Header line 4 (\"property half a\"): unknown property type \"half\"" } ,
		{ "unknown list count type" , "ply\nformat ascii 1.0\nelement e 1\nproperty list byte int b\nend_header\n" , nullptr , nullptr , "Header line 4 (\"property list byte int b\"): unknown property type \"byte\"" } ,
		{ "count with trailing text" , "ply\nformat ascii 1.0\nelement e 12abc\nproperty int a\nend_header\n" , nullptr , nullptr , "Header line 3 (\"element e 12abc\"): the element count \"12abc\" is not a whole number from 0 to 18446744073709551615" } ,
		{ "count with a fraction" , "ply\nformat ascii 1.0\nelement vertex 6.9\nend_header\n" , nullptr , nullptr , "Header line 3 (\"element vertex 6.9\"): the element count \"6.9\" is not a whole number from 0 to 18446744073709551615" } ,
		{ "unknown keyword" , "ply\nformat ascii 1.0\nelemnt vertex 3\nproperty int a\nend_header\n" , nullptr , nullptr , "Header line 3 (\"elemnt vertex 3\"): unknown keyword \"elemnt\"" } ,
		{ "empty element" , "ply\nformat ascii 1.0\nelement e 0\nproperty int a\nelement f 2\nend_header\n" , "type=1 version=1.00 | e 0: a:3 | f 2:" , nullptr } ,
		{ "extra words on a property line" , "ply\nformat ascii 1.0\nelement e 0\nproperty int a extra\nend_header\n" , nullptr , nullptr , "Header line 4 (\"property int a extra\"): " "a property line is \"property <type> <name>\" or \"property list <count type> <item type> <name>\"" } ,
		{ "element with two words" , "ply\nformat ascii 1.0\nelement vertex\nend_header\n" , nullptr , nullptr , "Header line 3 (\"element vertex\"): an element line is \"element <name> <count>\"" } ,
		{ "property with two words" , "ply\nformat ascii 1.0\nelement vertex 1\nproperty float\nend_header\n" , nullptr , nullptr , "Header line 4 (\"property float\"): " "a property line is \"property <type> <name>\" or \"property list <count type> <item type> <name>\"" } ,
		{ "list with four words" , "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int\nend_header\n" , nullptr , nullptr , "Header line 4 (\"property list uchar int\"): a list property line is \"property list <count type> <item type> <name>\"" } ,
		{ "property before any element" , "ply\nformat ascii 1.0\nproperty float x\nelement vertex 1\nend_header\n" , nullptr , nullptr , "Header line 3 (\"property float x\"): a property line before any element line" } ,
		{ "no format line" , "ply\nelement vertex 1\nproperty float x\nend_header\n" , nullptr , "Header without a format line" } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.what );
		WriteFile( Path( "h.ply" ) , c.text );
		// The outputs start with values no header here yields, so the rejecting cases can show
		// that Read left them untouched.
		std::vector< std::string > names = { "unchanged" };
		int fileType = -5;
		float version = -5;
		// There are three outcomes: a damaged header raises an error naming its line, a file not
		// recognised as PLY makes Read return null, with a warning only when the format line is
		// absent, and a good one is parsed silently.
		if( c.error )
		{
			EXPECT_ERROR( PlyFile::Read( Path( "h.ply" ) , names , fileType , version ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_read_header" , c.error ) );
			continue;
		}
		testing::internal::CaptureStderr();
		std::unique_ptr< PlyFile > ply = PlyFile::Read( Path( "h.ply" ) , names , fileType , version );
		const std::string err = testing::internal::GetCapturedStderr();
		if( !c.summary )
		{
			EXPECT_FALSE( ply );
			// Out values are left alone.
			EXPECT_EQ( names , std::vector< std::string >{ "unchanged" } );
			EXPECT_EQ( fileType , -5 );
			EXPECT_EQ( version , -5 );
			// The warning is matched together with the function name and the indented line above
			// it, so its text in some other message would not pass. Where no warning is expected
			// stderr must be empty.
			if( c.warning ) EXPECT_NE( err.find( "Vantrel::PlyFile::_read_header\n          " + std::string( c.warning ) + "\n" ) , std::string::npos ) << err;
			else EXPECT_EQ( err , "" );
			continue;
		}
		ASSERT_TRUE( ply );
		EXPECT_EQ( err , "" );
		EXPECT_EQ( Summary( *ply ) , c.summary );
		// The outputs of Read and the fields of the returned object repeat the same facts and have
		// to agree.
		EXPECT_EQ( fileType , ply->file_type );
		EXPECT_EQ( version , ply->version );
		ASSERT_EQ( names.size() , ply->elements.size() );
		for( size_t i=0 ; i<names.size() ; i++ ) EXPECT_EQ( names[i] , ply->elements[i].name );
	}
}

TEST_F( PlyHeader , BadElementCountsAreInvalidInputNamingTheLine )
{
	std::vector< std::string > names;
	int fileType;
	float version;
	// Two are not numbers, two exceed 2^64-1, the first of them by exactly one, and two carry a
	// sign. "+3" is refused here although a record word such as "+12" is accepted.
	for( const char *count : { "abc" , "six" , "18446744073709551616" , "99999999999999999999" , "-1" , "+3" } )
	{
		SCOPED_TRACE( count );
		WriteFile( Path( "a.ply" ) , "ply\nformat ascii 1.0\nelement vertex " + std::string( count ) + "\nend_header\n" );
		// Read twice to check the exception type and then the report. Each call opens the file
		// anew, so the first failure does not affect the second.
		EXPECT_THROW( PlyFile::Read( Path( "a.ply" ) , names , fileType , version ) , Tolvane::InvalidInputError );
		EXPECT_ERROR( PlyFile::Read( Path( "a.ply" ) , names , fileType , version ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_read_header" ,
			"Header line 3 (\"element vertex " + std::string( count ) + "\"): the element count \"" + count + "\" is not a whole number from 0 to 18446744073709551615" ) );
	}
	// 2^64-1 is the largest count a header can declare.
	WriteFile( Path( "b.ply" ) , "ply\nformat ascii 1.0\nelement vertex 18446744073709551615\nend_header\n" );
	std::unique_ptr< PlyFile > ply = PlyFile::Read( Path( "b.ply" ) , names , fileType , version );
	ASSERT_TRUE( ply );
	// Read parses only the header, so it succeeds although not a single record follows; missing
	// records are reported when the element is read.
	EXPECT_EQ( ply->elements[0].count , UINT64_MAX );
}

TEST_F( PlyHeader , LinesOfAnyLengthAreReadWhole )
{
	const std::string longComment( 10000 , 'c' );
	const std::string longName( 5000 , 'n' );
	std::string text = "ply\nformat ascii 1.0\ncomment " + longComment + "\nelement e 1\n";
	// The text stretches three things: one 10000-character comment, 1500 property lines with a
	// 5000-character name at the end, and one record line of 1501 words.
	const int propertyCount = 1500;
	for( int i=0 ; i<propertyCount ; i++ ) text += "property double p" + std::to_string( i ) + "\n";
	text += "property int " + longName + "\nend_header\n";
	for( int i=0 ; i<propertyCount ; i++ ) text += std::to_string( i ) + ".25 ";
	text += "77\n";
	// Guards the test itself: the record line is 10893 characters long, and shortening it later
	// would quietly remove the long-line case.
	ASSERT_GT( Body( text ).size() , 8000u );
	WriteFile( Path( "long.ply" ) , text );
	std::unique_ptr< PlyFile > ply = ReadOrFail( Path( "long.ply" ) );
	ASSERT_TRUE( ply );
	ASSERT_EQ( ply->comments.size() , 1u );
	EXPECT_EQ( ply->comments[0] , longComment );
	ASSERT_EQ( ply->elements[0].properties.size() , propertyCount+1u );
	EXPECT_EQ( ply->elements[0].properties.back().name , longName );
	// One record holding all the doubles, then the int.
	PlyColumns columns;
	for( int i=0 ; i<propertyCount ; i++ ) columns.names.push_back( "p" + std::to_string( i ) );
	columns.names.push_back( longName );
	ply->read_columns( "e" , columns );
	// Values ending in .25 are exact in binary, so equality is a fair test, and each differs from
	// its neighbours, so a column shifted by one would show.
	for( int i=0 ; i<propertyCount ; i++ ) ASSERT_EQ( columns.values[i] , std::vector< double >{ i + 0.25 } ) << i;
	EXPECT_EQ( columns.values[propertyCount] , std::vector< double >{ 77 } );
}

class PlyReader : public ScratchTest
{
protected:
	// Writes the header and records to a file and opens it.
	std::unique_ptr< PlyFile > Open( const std::string &text , const std::string &name="r.ply" )
	{
		// A call without a name writes over the previous "r.ply". A test that needs two files open
		// side by side has to pass different names.
		WriteFile( Path( name ) , text );
		return ReadOrFail( Path( name ) );
	}
};

TEST_F( PlyReader , ConvertsFileTypesToDoubles )
{
	const std::string header = "element e 1\nproperty int a\nproperty float b\nproperty int c\nproperty uint d\nproperty double e\nproperty float f\nend_header\n";
	PlyColumns columns;
	// "missing" is not in the header. Asking for it is no error: its column comes back empty and
	// its found flag false, and the caller decides whether that matters.
	columns.names = { "a" , "b" , "c" , "d" , "e" , "f" , "missing" };
	{
		std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\n" + header + "-7 -3.75 12 4294967295 0.1 0.1\n" );
		ply->read_columns( "e" , columns );
		// An ASCII word of a float property is taken as strtod reads it.
		EXPECT_EQ( columns.values , ( std::vector< std::vector< double > >{ { -7 } , { -3.75 } , { 12 } , { 4294967295.0 } , { 0.1 } , { 0.1 } , {} } ) );
		EXPECT_EQ( columns.found , ( std::vector< bool >{ true , true , true , true , true , true , false } ) );
	}
	{
		// PLY records are packed without padding: five 4-byte fields and one double make 28 bytes.
		// The double starts at offset 16 and the last float at 24, so the offsets must be edited
		// together with the header.
		std::string body( 28 , 0 );
		const int32_t a = -7 ; const float b = -3.75f ; const int32_t c = 12 ; const uint32_t d = 4294967295u ; const double e = 0.1 ; const float f = 0.1f;
		std::memcpy( &body[0] , &a , 4 ) , std::memcpy( &body[4] , &b , 4 ) , std::memcpy( &body[8] , &c , 4 ) , std::memcpy( &body[12] , &d , 4 ) , std::memcpy( &body[16] , &e , 8 ) , std::memcpy( &body[24] , &f , 4 );
		std::unique_ptr< PlyFile > ply = Open( "ply\nformat binary_little_endian 1.0\n" + header + body );
		// The request object still holds the results of the ASCII read. Each column must end up
		// with one value, so reading replaces old contents instead of appending to them.
		ply->read_columns( "e" , columns );
		// A binary float is widened.
		EXPECT_EQ( columns.values , ( std::vector< std::vector< double > >{ { -7 } , { -3.75 } , { 12 } , { 4294967295.0 } , { 0.1 } , { static_cast< double >( 0.1f ) } , {} } ) );
	}
}

TEST_F( PlyReader , EmptyListsAndEmptyElementsConsumeNothing )
{
	const std::string header = "element none 0\nproperty int q\nelement e 2\nproperty list uchar int l\nproperty short s\nproperty double dropped\nend_header\n";
	// This zero byte is the whole list of the first record: a count of 0 and no items, so the next
	// byte already belongs to the short.
	std::string binary( 1 , 0 );
	// After it come the short 9 and the dropped double, then record 1 with count 1, the int 5, the
	// short 3 and its double. "dropped" is never asked for but its bytes still have to be passed
	// over, or record 1 would start in the wrong place.
	binary += Bytes( { 9 , 0 } ) + std::string( 8 , 0 ) + Bytes( { 1 , 5 , 0 , 0 , 0 , 3 , 0 } ) + std::string( 8 , 0 );
	for( const std::string &text : { "ply\nformat ascii 1.0\n" + header + "0 9 1.5\n1 5 3 2.5\n" , "ply\nformat binary_little_endian 1.0\n" + header + binary } )
	{
		std::unique_ptr< PlyFile > ply = Open( text );
		PlyColumns none , columns;
		none.names = { "q" };
		ply->read_columns( "none" , none );
		// An element with no records still yields one column per requested name, just an empty
		// one.
		EXPECT_EQ( none.values , std::vector< std::vector< double > >( 1 ) );
		columns.names = { "s" } , columns.list = "l";
		ply->read_columns( "e" , columns );
		EXPECT_TRUE( columns.list_found );
		EXPECT_EQ( columns.values , ( std::vector< std::vector< double > >{ { 9 , 3 } } ) );
		EXPECT_EQ( columns.items , std::vector< uint32_t >{ 5 } );
		// Three offsets for two records: record 0 runs from 0 to 0 and is empty, record 1 from 0
		// to 1.
		EXPECT_EQ( columns.offsets , ( std::vector< uint64_t >{ 0 , 0 , 1 } ) );
		char extra;
		EXPECT_FALSE( ply->file.read( &extra , 1 ) );
	}
}

TEST_F( PlyReader , SkippedElementsAreReadWholeAndCheckedBeforeTheNext )
{
	// A record is two ints, a count and that many chars, so "0 1 2 65 66" has a two-item list. The
	// second text has an x in place of a char in record 2, to show that skipping ASCII records
	// still checks each word.
	for( const std::string &records : { std::string( "0 1 2 65 66\n1 2 0\n2 0 1 67\n42\n" ) , std::string( "0 1 2 65 66\n1 2 0\n2 0 1 x\n42\n" ) } )
	{
		std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement edge 3\nproperty int vertex1\nproperty int vertex2\nproperty list uchar char name\n"
			"element after 1\nproperty int z\nend_header\n" + records );
		if( records.find( 'x' )!=std::string::npos )
		{
			EXPECT_ERROR( ply->skip_records( "edge" ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Record 2 of element 'edge', property 'name': \"x\" is not a char (a decimal integer from -128 to 127)" ) );
			continue;
		}
		ply->skip_records( "edge" );
		// The next element starts right after.
		PlyColumns after;
		after.names = { "z" };
		ply->read_columns( "after" , after );
		EXPECT_EQ( after.values[0] , std::vector< double >{ 42 } );
		EXPECT_ERROR( ply->skip_records( "nope" ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::skip_records" , "Can't find element 'nope'" ) );
	}
	// Binary records of one size are skipped by their size, and a short file still fails.
	std::unique_ptr< PlyFile > binary = Open( "ply\nformat binary_little_endian 1.0\nelement e 2\nproperty int a\nproperty uchar b\nelement f 1\nproperty short c\nend_header\n" + std::string( 10 , 0 ) + Bytes( { 7 , 0 } ) );
	binary->skip_records( "e" );
	PlyColumns f;
	f.names = { "c" };
	binary->read_columns( "f" , f );
	EXPECT_EQ( f.values[0] , std::vector< double >{ 7 } );
	// Nine bytes hold record 0 and four bytes of record 1. Moving ahead by the computed size alone
	// would go past the end unnoticed, so the skip has to check that the bytes exist.
	binary = Open( "ply\nformat binary_little_endian 1.0\nelement e 2\nproperty int a\nproperty uchar b\nend_header\n" + std::string( 9 , 0 ) );
	EXPECT_ERROR( binary->skip_records( "e" ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "Unexpected end of file at record 1 of element 'e' (the header declares 2 records)" ) );
	// Binary records without properties hold no bytes: any number of them, skipped or read, takes none of the file.
	for( bool skip : { true , false } )
	{
		// The count is 2^64-1 with records of zero bytes. A loop over the records would never
		// finish, so both ways have to treat the element as done at once.
		binary = Open( "ply\nformat binary_little_endian 1.0\nelement empty 18446744073709551615\nelement f 1\nproperty short c\nend_header\n" + Bytes( { 7 , 0 } ) );
		PlyColumns nothing;
		if( skip ) binary->skip_records( "empty" );
		else binary->read_columns( "empty" , nothing );
		binary->read_columns( "f" , f );
		EXPECT_EQ( f.values[0] , std::vector< double >{ 7 } ) << ( skip ? "skipped" : "read" );
	}
}

// The first read of "v" takes the first element of that name and the next read the second. Columns
// go by property name, not position: in the second element b comes first, so "3 4" and "5 6" give
// a as 4, 6 and b as 3, 5.
TEST_F( PlyReader , ElementsOfTheSameNameAreReadInTurn )
{
	std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement v 1\nproperty int a\nproperty int b\nelement v 2\nproperty int b\nproperty int a\nend_header\n1 2\n3 4\n5 6\n" );
	PlyColumns columns;
	columns.names = { "a" , "b" };
	ply->read_columns( "v" , columns );
	EXPECT_EQ( columns.values , ( std::vector< std::vector< double > >{ { 1 } , { 2 } } ) );
	ply->read_columns( "v" , columns );
	EXPECT_EQ( columns.values , ( std::vector< std::vector< double > >{ { 4 , 6 } , { 3 , 5 } } ) );
}

namespace
{
	// A face element for the fixed-list reader: the index list alone, or between other properties.
	struct FaceLayout
	{
		// Type codes, used both to index PlyTypeNames for the header and to encode the records, so
		// the two cannot disagree.
		int countType , itemType;
		bool extras;
		// Returns the element lines without "ply" and the format line, which the caller puts in
		// front, so one layout serves all three formats. The closing "tail" element shows
		// afterwards whether the faces were consumed exactly.
		std::string Header( uint64_t count ) const
		{
			std::string h = "element face " + std::to_string( count ) + "\n";
			if( extras ) h += "property short a\n";
			h += "property list " + std::string( PlyTypeNames[countType] ) + " " + PlyTypeNames[itemType] + " vertex_indices\n";
			// With extras the records have no fixed size and a second list follows the wanted one,
			// so the reader must use that list's count to find the next record.
			if( extras ) h += "property list uchar float texcoord\nproperty double b\n";
			return h + "element tail 1\nproperty int z\nend_header\n";
		}
	};

	// Records with mostly 3 items and some of 0, 1, 4 and 5, items of any bits (binary) or integer words (ASCII).
	std::string FaceRecords( const FaceLayout &layout , uint64_t count , int fileType , std::mt19937 &rng )
	{
		// Seven of the eleven entries are 3, so triangles dominate while the other lengths keep
		// breaking the regular spacing.
		const int lengths[] = { 3 , 3 , 3 , 3 , 3 , 3 , 3 , 0 , 1 , 4 , 5 };
		std::string body;
		for( uint64_t r=0 ; r<count ; r++ )
		{
			// The first 20 records are plain triangles, so the first record of another length lies
			// inside the element and its reported index is more than a trivial 0.
			const int n = r<20 ? 3 : lengths[ rng()%11 ];
			const int texcoords = rng()%3;
			if( fileType==FILE_ASCII )
			{
				if( layout.extras ) body += std::to_string( static_cast< int >( rng()%1000 ) - 500 ) + " ";
				body += std::to_string( n );
				// Indices every item type holds: ASCII words must be whole numbers of their type.
				for( int k=0 ; k<n ; k++ ) body += " " + std::to_string( static_cast< int >( rng()%128 ) );
				if( layout.extras )
				{
					body += " " + std::to_string( texcoords );
					for( int k=0 ; k<texcoords ; k++ ) body += " 0.5";
					body += " 1.25";
				}
				body += "\n";
			}
			else
			{
				// These byte counts mirror Header: two bytes for the short, then the count and its
				// items, then a one-byte count, four bytes per float and eight for the double. A
				// change to one function needs the same change in the other.
				if( layout.extras ) body += RandomBytes( rng , 2 );
				// The count is a real encoded number, since it steers the reader, while the item
				// bytes may be anything. It goes through Encoded so that float count types work
				// too, where 3 is stored as 3.0.
				body += Encoded( layout.countType , n , fileType ) + RandomBytes( rng , static_cast< size_t >( n )*ply_type_size( layout.itemType ) );
				if( layout.extras ) body += Encoded( PLY_UCHAR , texcoords , fileType ) + RandomBytes( rng , 4*texcoords + 8 );
			}
		}
		// The tail's 77 is fixed, so a reader that stops a byte too early or too late on the faces
		// gets some other number or an error.
		return body + ( fileType==FILE_ASCII ? "77\n" : Encoded( PLY_INT , 77 , fileType ) );
	}

}

TEST_F( PlyReader , MalformedRecordsAreFatalOnEveryPath )
{
	std::mt19937 rng{ 0 };
	struct Case { const char *what ; std::string text ; std::string function ; std::string message; };
	const std::string scalar = "element e 2\nproperty int a\nproperty int b\nend_header\n";
	const std::string list = "element e 1\nproperty list int int l\nend_header\n";
	const std::string faces = "element e 1\nproperty list uchar uint l\nend_header\n";
	// A binary record here is 8+4+1 = 13 bytes. The cases cut the data at multiples of 13 to
	// choose the failing record: 9000*13+5 bytes end inside record 9000, and 9999*13 end exactly
	// before record 9999.
	const std::string doubles = "element e 10000\nproperty double a\nproperty float b\nproperty uchar c\nend_header\n";
	std::string asciiRecords;
	for( int r=0 ; r<10000 ; r++ ) asciiRecords += "0.5 1e3 7\n";   // ten bytes a record
	// Joins the format line for the type, the layout's header and the records. Some cases pass
	// FILE_ASCII, so it is not limited to the binary formats.
	auto binary = [&]( int fileType , const FaceLayout &layout , uint64_t count , const std::string &records ){ return "ply\n" + std::string( FormatLines[fileType] ) + layout.Header( count ) + records; };
	const FaceLayout plain{ PLY_CHAR , PLY_INT , false } , extras{ PLY_UCHAR , PLY_UINT , true };
	std::string triangles;
	for( int r=0 ; r<9000 ; r++ ) triangles += Encoded( PLY_CHAR , 3 , FILE_BINARY_LITTLE_ENDIAN ) + RandomBytes( rng , 12 );
	// Many ASCII records, converted concurrently, with faults far inside: the first one is reported, with its record.
	std::string asciiTriangles;
	// Three faults at once, at records 12000, 15000 and 17000. Lines converted in parallel may
	// meet a later fault first, yet record 12000 must be reported. A further case swaps that
	// 12-character line for a good one, and then record 15000 becomes the first.
	for( int r=0 ; r<20000 ; r++ ) asciiTriangles += r==15000 ? "3 0 x 2\n" : r==17000 ? "-1 0 1 2\n" : r==12000 ? "3 0 1 2 3 4\n" : "3 0 1 2\n";
	// Each case names the function and the full message, because the ASCII and binary paths report
	// from different functions. A case runs through both reading methods and both thread settings,
	// so its text must not depend on which one met the fault.
	std::vector< Case > cases =
	{
		{ "blank line inside the records" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n\n3 4\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 1 of element 'e' is a blank line (a record line holds its record's words)" } ,
		{ "records missing at the end" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file at record 1 of element 'e' (the header declares 2 records)" } ,
		// Lines long enough for the records the header declares, so the count-versus-size bound passes.
		{ "record with too few words" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n3  \n" , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (1) in record 1 of element 'e'" } ,
		{ "list longer than its line" , "ply\nformat ascii 1.0\n" + list + "4 1 2 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (4) in record 0 of element 'e'" } ,
		{ "negative ASCII list count" , "ply\nformat ascii 1.0\n" + list + "-2 1 2\n" , "Vantrel::PlyFile::_ascii_get_element" , "Negative list count -2 in record 0 of element 'e', property 'l'" } ,
		{ "negative binary list count" , "ply\nformat binary_big_endian 1.0\n" + list + Bytes( { 0xFF , 0xFF , 0xFF , 0xFE } ) , "Vantrel::PlyFile::_binary_get_element" , "Negative list count -2 in record 0 of element 'e', property 'l'" } ,
		{ "binary list count beyond the file" , "ply\nformat binary_big_endian 1.0\n" + list + Bytes( { 0x7F , 0xFF , 0xFF , 0xFF , 0 , 0 , 0 , 1 } ) , "Vantrel::get_binary_item" , "Unexpected end of file at record 0 of element 'e' (the header declares 1 record)" } ,
		{ "binary file cut inside an item" , "ply\nformat binary_little_endian 1.0\n" + scalar + Bytes( { 1 , 0 , 0 , 0 , 2 , 0 , 0 , 0 , 3 , 0 } ) , "Vantrel::get_binary_item" , "Unexpected end of file at record 1 of element 'e' (the header declares 2 records)" } ,
		// Words that were once read as numbers: a leading part, a wrapped value or 0.
		{ "list count that does not fit its type" , "ply\nformat ascii 1.0\n" + faces + "4294967299 1 2 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'l' (list count): \"4294967299\" is not a uchar (a decimal integer from 0 to 255)" } ,
		{ "list count with a fraction" , "ply\nformat ascii 1.0\n" + faces + "3.7 1 2 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'l' (list count): \"3.7\" is not a uchar (a decimal integer from 0 to 255)" } ,
		{ "list count with trailing letters" , "ply\nformat ascii 1.0\n" + faces + "3abc 1 2 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'l' (list count): \"3abc\" is not a uchar (a decimal integer from 0 to 255)" } ,
		{ "index beyond 32 bits" , "ply\nformat ascii 1.0\n" + faces + "3 1 4294967301 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'l': \"4294967301\" is not a uint (a decimal integer from 0 to 4294967295)" } ,
		{ "index that is a word" , "ply\nformat ascii 1.0\n" + faces + "3 1 five 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'l': \"five\" is not a uint (a decimal integer from 0 to 4294967295)" } ,
		{ "coordinate that is a word" , "ply\nformat ascii 1.0\nelement e 1\nproperty float x\nend_header\nabc\n" , "Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'x': \"abc\" is not a float (a decimal number)" } ,
		{ "extra words on a record line" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n3 4 5\n" , "Vantrel::PlyFile::_ascii_get_element" , "Too many words (3) in record 1 of element 'e': \"5\" follows the last property" } ,
		{ "extra words after a list" , "ply\nformat ascii 1.0\n" + faces + "3 1 2 3 4\n" , "Vantrel::PlyFile::_ascii_get_element" , "Too many words (5) in record 0 of element 'e': \"4\" follows the last property" } ,
		{ "binary 64-bit count beyond int" , "ply\nformat binary_big_endian 1.0\nelement e 1\nproperty list uint64 int l\nend_header\n" + Bytes( { 0 , 0 , 0 , 1 , 0 , 0 , 0 , 3 } ) , "Vantrel::PlyFile::_binary_get_element" , "List count 4294967299 too large in record 0 of element 'e', property 'l'" } ,
		{ "cut inside a record after several buffers" , "ply\nformat binary_little_endian 1.0\n" + doubles + RandomBytes( rng , 9000*13 + 5 ) , "Vantrel::get_binary_item" , "Unexpected end of file at record 9000 of element 'e' (the header declares 10000 records)" } ,
		{ "cut after a whole record" , "ply\nformat binary_big_endian 1.0\n" + doubles + RandomBytes( rng , 9999*13 ) , "Vantrel::get_binary_item" , "Unexpected end of file at record 9999 of element 'e' (the header declares 10000 records)" } ,
		{ "ASCII records missing" , "ply\nformat ascii 1.0\nelement e 3\nproperty double a\nend_header\n1\n2\n" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file at record 2 of element 'e' (the header declares 3 records)" } ,
		{ "ASCII records missing after many" , "ply\nformat ascii 1.0\n" + doubles + asciiRecords.substr( 0 , asciiRecords.size()/2 ) , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file at record 5000 of element 'e' (the header declares 10000 records)" } ,
		{ "ASCII blank line after many" , "ply\nformat ascii 1.0\n" + doubles + asciiRecords.substr( 0 , 9000*10 ) + "\n" + asciiRecords.substr( 9000*10 ) , "Vantrel::PlyFile::_ascii_get_element" , "Record 9000 of element 'e' is a blank line (a record line holds its record's words)" } ,
		{ "ASCII bad word after many" , "ply\nformat ascii 1.0\n" + doubles + asciiRecords.substr( 0 , 7000*10 ) + "0.5 x 255\n" + asciiRecords.substr( 7001*10 ) , "Vantrel::PlyFile::_ascii_get_element" ,
			"Record 7000 of element 'e', property 'b': \"x\" is not a float (a decimal number)" } ,
		{ "negative binary count after several buffers" , binary( FILE_BINARY_LITTLE_ENDIAN , plain , 9001 , triangles + Encoded( PLY_CHAR , -2 , FILE_BINARY_LITTLE_ENDIAN ) ) ,
			"Vantrel::PlyFile::_binary_get_element" , "Negative list count -2 in record 9000 of element 'face', property 'vertex_indices'" } ,
		{ "cut inside the items" , binary( FILE_BINARY_LITTLE_ENDIAN , plain , 9000 , triangles.substr( 0 , triangles.size()-3 ) ) , "Vantrel::get_binary_item" , "Unexpected end of file at record 8999 of element 'face' (the header declares 9000 records)" } ,
		{ "cut before a count" , binary( FILE_BINARY_LITTLE_ENDIAN , plain , 9001 , triangles ) , "Vantrel::get_binary_item" , "Unexpected end of file at record 9000 of element 'face' (the header declares 9001 records)" } ,
		{ "count beyond the file" , binary( FILE_BINARY_BIG_ENDIAN , extras , 2 , RandomBytes( rng , 2 ) + Encoded( PLY_UCHAR , 3 , FILE_BINARY_BIG_ENDIAN ) + RandomBytes( rng , 12 ) + std::string( 9 , 0 ) + RandomBytes( rng , 2 ) + Encoded( PLY_UCHAR , 200 , FILE_BINARY_BIG_ENDIAN ) ) ,
			"Vantrel::get_binary_item" , "Unexpected end of file at record 1 of element 'face' (the header declares 2 records)" } ,
		{ "dropped list beyond the file" , binary( FILE_BINARY_LITTLE_ENDIAN , extras , 1 , RandomBytes( rng , 2 ) + Encoded( PLY_UCHAR , 0 , FILE_BINARY_LITTLE_ENDIAN ) + Encoded( PLY_UCHAR , 255 , FILE_BINARY_LITTLE_ENDIAN ) + RandomBytes( rng , 20 ) ) ,
			"Vantrel::get_binary_item" , "Unexpected end of file at record 0 of element 'face' (the header declares 1 record)" } ,
		{ "negative count of a dropped list" , "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list char int other\nproperty list uchar int vertex_indices\nend_header\n\xff\x03" ,
			"Vantrel::PlyFile::_binary_get_element" , "Negative list count -1 in record 0 of element 'face', property 'other'" } ,
		{ "negative ASCII count" , binary( FILE_ASCII , extras , 2 , "1 3 0 1 2 0 1.5\n1 -3 0 1 2 0 1.5\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Record 1 of element 'face', property 'vertex_indices' (list count): \"-3\" is not a uchar (a decimal integer from 0 to 255)" } ,
		{ "ASCII list longer than its line" , binary( FILE_ASCII , plain , 2 , "3 0 1 2\n4 0 1 2\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (4) in record 1 of element 'face'" } ,
		{ "ASCII faults far inside" , binary( FILE_ASCII , plain , 20000 , asciiTriangles ) , "Vantrel::PlyFile::_ascii_get_element" , "Too many words (6) in record 12000 of element 'face': \"3\" follows the last property" } ,
		{ "ASCII fault far inside" , binary( FILE_ASCII , plain , 20000 , asciiTriangles.substr( 0 , asciiTriangles.find( "3 0 1 2 3 4" ) ) + "3 0 1 2\n" + asciiTriangles.substr( asciiTriangles.find( "3 0 1 2 3 4" ) + 12 ) ) ,
			"Vantrel::PlyFile::_ascii_get_element" , "Record 15000 of element 'face', property 'vertex_indices': \"x\" is not an int (a decimal integer from -2147483648 to 2147483647)" } ,
		{ "ASCII record without its last scalar" , binary( FILE_ASCII , extras , 1 , "1 3 0 1 2 0\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (6) in record 0 of element 'face'" } ,
		{ "ASCII records missing" , binary( FILE_ASCII , plain , 3 , "3 0 1 2\n4 0 1 2 3\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file at record 2 of element 'face' (the header declares 3 records)" } ,
	};
	// Each word a type does not take, alone in a file.
	const struct { const char *word ; int type ; const char *expectation; } badWords[] =
	{
		{ "12ab" , PLY_INT , "an int (a decimal integer from -2147483648 to 2147483647)" } ,
		{ "abc" , PLY_UCHAR , "a uchar (a decimal integer from 0 to 255)" } ,
		{ "3.7" , PLY_INT_32 , "an int32 (a decimal integer from -2147483648 to 2147483647)" } ,
		{ "4294967299" , PLY_UCHAR , "a uchar (a decimal integer from 0 to 255)" } ,
		{ "4294967301" , PLY_UINT , "a uint (a decimal integer from 0 to 4294967295)" } ,
		{ "256" , PLY_UINT_8 , "a uint8 (a decimal integer from 0 to 255)" } ,
		{ "-1" , PLY_UINT_64 , "a uint64 (a decimal integer from 0 to 18446744073709551615)" } ,
		{ "-129" , PLY_CHAR , "a char (a decimal integer from -128 to 127)" } ,
		{ "99999999999999999999" , PLY_INT_64 , "an int64 (a decimal integer from -9223372036854775808 to 9223372036854775807)" } ,
		{ "five" , PLY_INT , "an int (a decimal integer from -2147483648 to 2147483647)" } ,
		{ "" , PLY_INT , "an int (a decimal integer from -2147483648 to 2147483647)" } ,
		{ "abc" , PLY_DOUBLE , "a double (a decimal number)" } ,
		{ "1.5e-3x" , PLY_FLOAT , "a float (a decimal number)" } ,
		{ "1e" , PLY_FLOAT_64 , "a float64 (a decimal number)" } ,
	};
	for( const auto &c : badWords )
	{
		if( !*c.word ) continue;   // an empty line is the end of the records
		// The word stands alone as the single scalar of a single record, so the report can concern
		// nothing else.
		cases.push_back( { c.word , "ply\nformat ascii 1.0\nelement e 1\nproperty " + std::string( PlyTypeNames[c.type] ) + " p\nend_header\n" + c.word + "\n" ,
			"Vantrel::PlyFile::_ascii_get_element" , "Record 0 of element 'e', property 'p': \"" + std::string( c.word ) + "\" is not " + c.expectation } );
	}
	// Every element as columns and, where it has a list, as triangles; ASCII lines concurrently and one by one.
	for( const Case &c : cases ) for( bool asTriangles : { false , true } ) for( unsigned int threads : { 1u , Tolvane::ThreadPool::NumThreads } )
	{
		SCOPED_TRACE( std::string( c.what ) + ( asTriangles ? ", triangles" : ", columns" ) + ", threads " + std::to_string( threads ) );
		// Lives until the end of this pass. As it restores the old count, the loop's second
		// setting is again the usual number and not the 1 from the pass before.
		const Threads count( threads );
		// Opened again in each pass because a failed read leaves the file part way through an
		// element.
		std::unique_ptr< PlyFile > ply = Open( c.text );
		ASSERT_TRUE( ply );
		auto readAll = [&]( void )
		{
			for( const PlyElement &e : ply->elements )
			{
				PlyColumns columns = AllColumns( e );
				std::vector< uint32_t > words;
				int other = 0;
				// The reader asks for room for n triangles, possibly several times with a growing
				// n. Resizing the vector keeps what was already stored, and the returned pointer
				// is taken after the resize, when the data may have moved. An element without a
				// list has no triangles, so it goes through read_columns in both passes.
				if( asTriangles && !columns.list.empty() ) ply->read_triangles( e.name , columns.list , [&]( uint64_t n ){ words.resize( 3*n ) ; return words.data(); } , other );
				else ply->read_columns( e.name , columns );
			}
		};
		EXPECT_ERROR( readAll() , FatalReport( "PlyFile.cpp" , c.function , c.message ) );
	}
}

TEST_F( PlyReader , RequestOfTheOtherKindNamesTheHeaderLine )
{
	std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement e 1\nproperty list uchar int x\nend_header\n2 1 2\n" );
	PlyColumns scalar , list;
	// Two requests for the same name of different kinds. Each is used on the header that declares
	// x the other way, so both directions of the mismatch are covered.
	scalar.names = { "x" } , list.list = "x";
	EXPECT_ERROR( ply->read_columns( "e" , scalar ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::get_property" ,
		"Header line 4 (\"property list uchar int x\"): property 'x' of element 'e' is declared as a list, but is read as a single value" ) );
	ply = Open( "ply\nformat ascii 1.0\nelement e 1\nproperty int x\nend_header\n2\n" );
	EXPECT_ERROR( ply->read_columns( "e" , list ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::get_property" ,
		"Header line 4 (\"property int x\"): property 'x' of element 'e' is declared as a single value, but is read as a list" ) );
	EXPECT_ERROR( ply->read_columns( "nope" , list ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::read_columns" , "Can't find element 'nope'" ) );
}

TEST_F( PlyReader , HugeCountsFailBeforeAnythingIsSized )
{
	// A trillion records would need eight terabytes of doubles. The remaining file is far too
	// small for that count, so the reader must not reserve by it and should fail on the first
	// absent record, number 2.
	std::unique_ptr< PlyFile > ascii = Open( "ply\nformat ascii 1.0\nelement e 1000000000000\nproperty int a\nend_header\n1\n2\n" , "a.ply" );
	PlyColumns columns;
	columns.names = { "a" };
	EXPECT_FALSE( ascii->records_fit( "e" , 1000000000000 ) );
	EXPECT_ERROR( ascii->read_columns( "e" , columns ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file at record 2 of element 'e' (the header declares 1000000000000 records)" ) );
	// Has a name of its own because the ASCII file is still open. Its five data bytes hold five
	// one-byte records, which makes 5 the largest count that fits.
	std::unique_ptr< PlyFile > binary = Open( "ply\nformat binary_little_endian 1.0\nelement e 100\nproperty uchar a\nend_header\n12345" , "b.ply" );
	EXPECT_FALSE( binary->records_fit( "e" , 100 ) );
	EXPECT_TRUE( binary->records_fit( "e" , 5 ) );   // five one-byte records do fit
	// Not sized by the count, the records are read until the file ends, at the sixth.
	EXPECT_ERROR( binary->read_columns( "e" , columns ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "Unexpected end of file at record 5 of element 'e' (the header declares 100 records)" ) );
}

TEST_F( PlyReader , OpenFailureIsFatal )
{
	std::vector< std::string > names;
	int fileType;
	float version;
	// The name has no ending, so missing.ply is tried as well. When that does not exist either,
	// the message keeps the name the caller gave.
	EXPECT_ERROR( PlyFile::Read( Path( "missing" ) , names , fileType , version ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::Read" , "Failed to open file for reading: " + Path( "missing" ) + " (No such file or directory)" ) );
}

TEST_F( PlyReader , NamesAreOpenedAsGivenAndDotPlyTriedOnlyForMissingNamesWithoutIt )
{
	const std::string mesh = "ply\nformat ascii 1.0\nelement e 0\nproperty int a\nend_header\n";
	// Each file settles one rule: "m" stands beside a valid m.ply, "u.PLY" has an upper-case
	// ending, and "only.ply" exists without a bare "only".
	WriteFile( Path( "m.ply" ) , mesh );
	// This content is not PLY, so Read returning null shows that "m" itself was opened; falling
	// back to m.ply would have succeeded.
	WriteFile( Path( "m" ) , "not a mesh" );
	WriteFile( Path( "u.PLY" ) , mesh );
	WriteFile( Path( "only.ply" ) , mesh );
	std::vector< std::string > names;
	int fileType;
	float version;
	// "m" exists: it is read, not m.ply.
	EXPECT_FALSE( PlyFile::Read( Path( "m" ) , names , fileType , version ) );
	// An upper-case ending is read as given.
	std::unique_ptr< PlyFile > ply = PlyFile::Read( Path( "u.PLY" ) , names , fileType , version );
	ASSERT_TRUE( ply );
	EXPECT_EQ( ply->actual_name() , Path( "u.PLY" ) );
	// A missing name without the ending falls back to name.ply, which messages then name.
	ply = PlyFile::Read( Path( "only" ) , names , fileType , version );
	ASSERT_TRUE( ply );
	// actual_name gives the file really opened, which after a fallback differs from the name
	// passed to Read.
	EXPECT_EQ( ply->actual_name() , Path( "only.ply" ) );
	// A missing name with an ending of any case is not rewritten.
	EXPECT_ERROR( PlyFile::Read( Path( "only.PLY" ) , names , fileType , version ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::Read" , "Failed to open file for reading: " + Path( "only.PLY" ) + " (No such file or directory)" ) );
	// Empty: no "ply" line, but opened as named.
	if( std::filesystem::exists( "/dev/null" ) ){ EXPECT_FALSE( PlyFile::Read( "/dev/null" , names , fileType , version ) ); }
}


// Triangles asked of an element without that list: no record holds 3 items, the records are read, no slots are asked
// for (an element of no properties may declare any count), and the next element reads right after.
TEST_F( PlyReader , TrianglesOfAnElementWithoutTheListAskForNoSlots )
{
	const std::string next = "element f 1\nproperty short c\nend_header\n";
	// The first element has the largest possible count and records of no bytes, so it must be
	// finished without a loop. The other two have ordinary int records, in binary and ASCII, that
	// need reading past.
	const std::string files[] =
	{
		"ply\nformat binary_little_endian 1.0\nelement face 18446744073709551615\n" + next + Bytes( { 7 , 0 } ) ,
		"ply\nformat binary_little_endian 1.0\nelement face 2\nproperty int a\n" + next + std::string( 8 , 0 ) + Bytes( { 7 , 0 } ) ,
		"ply\nformat ascii 1.0\nelement face 2\nproperty int a\n" + next + "1\n2\n7\n" ,
	};
	for( const std::string &text : files )
	{
		std::unique_ptr< PlyFile > ply = Open( text );
		// other starts at -1 so that the expected 0 must have been stored by the call, and asked
		// counts requests for room.
		int other = -1 , asked = 0;
		// The result is the index of the first record that does not hold three items. Without the
		// list that is record 0, and other is its length, 0. Returning nullptr is harmless only
		// because the callback is never reached, as asked confirms.
		EXPECT_EQ( ply->read_triangles( "face" , "vertex_indices" , [&]( uint64_t ){ asked++ ; return nullptr; } , other ) , 0u ) << text;
		EXPECT_EQ( other , 0 );
		EXPECT_EQ( asked , 0 );
		PlyColumns f;
		f.names = { "c" };
		ply->read_columns( "f" , f );
		EXPECT_EQ( f.values[0] , std::vector< double >{ 7 } ) << text;
	}
}

TEST_F( PlyReader , TrianglesEqualTheListColumnsOverEveryLayout )
{
	std::mt19937 rng{ 0 };
	const uint64_t count = 6000;
	struct Combination { int countType , itemType; };
	std::vector< Combination > combinations;
	// Fifteen count types, float among them, with two item types each, and below all 20 item types
	// with a uchar count: 50 combinations. A full cross of the two lists would add much time and
	// little coverage.
	for( int c : { PLY_UCHAR , PLY_CHAR , PLY_USHORT , PLY_SHORT , PLY_UINT , PLY_INT , PLY_INT_8 , PLY_UINT_8 , PLY_INT_16 , PLY_UINT_16 , PLY_INT_32 , PLY_UINT_32 , PLY_FLOAT , PLY_LONGLONG , PLY_UINT_64 } )
		for( int i : { PLY_INT , PLY_UINT } ) combinations.push_back( { c , i } );
	for( int i=1 ; i<=20 ; i++ ) combinations.push_back( { PLY_UCHAR , i } );
	for( const Combination &combination : combinations ) for( bool extras : { false , true } )
		for( int fileType : { FILE_ASCII , FILE_BINARY_BIG_ENDIAN , FILE_BINARY_LITTLE_ENDIAN } )
	{
		// ASCII is run only for int or float32 items or a char count, a sample of the word types,
		// while both binary orders run for all combinations.
		if( fileType==FILE_ASCII && combination.itemType!=PLY_INT && combination.itemType!=PLY_FLOAT_32 && combination.countType!=PLY_CHAR ) continue;
		const FaceLayout layout{ combination.countType , combination.itemType , extras };
		SCOPED_TRACE( layout.Header( count ) + "file type " + std::to_string( fileType ) );
		const std::string text = "ply\n" + std::string( FormatLines[fileType] ) + layout.Header( count ) + FaceRecords( layout , count , fileType , rng );
		PlyColumns lists , tail , tailAfterTriangles;
		lists.list = "vertex_indices" , tail.names = { "z" } , tailAfterTriangles.names = { "z" };
		{
			// The inner scope closes this reader before Open below writes the same file name again
			// for the second reading.
			std::unique_ptr< PlyFile > ply = Open( text );
			ply->read_columns( "face" , lists );
			ply->read_columns( "tail" , tail );
		}
		// Both buffers start with the same fill value. Slots of records that are not triangles
		// must keep it, so the final comparison also shows that nothing was written where no
		// triangle belongs.
		std::vector< uint32_t > expected( 3*count , 0x5A5A5A5A ) , slots( 3*count , 0x5A5A5A5A );
		// The value count stands for "none found yet", as it is one past the last index.
		uint64_t expectedFirst = count;
		int expectedLength = -1;
		for( uint64_t r=0 ; r<count ; r++ )
		{
			const uint64_t n = lists.offsets[r+1]-lists.offsets[r];
			// Record r always owns slots 3r to 3r+2, whatever the lengths before it: after an
			// empty record 20, record 21 still starts at slot 63.
			if( n==3 ) std::copy( lists.items.begin() + lists.offsets[r] , lists.items.begin() + lists.offsets[r+1] , expected.begin() + 3*r );
			else if( expectedFirst==count ) expectedFirst = r , expectedLength = static_cast< int >( n );
		}
		// Guards the test data: without at least one record of another length the checks of first
		// and length below would prove nothing.
		ASSERT_LT( expectedFirst , count );
		std::unique_ptr< PlyFile > ply = Open( text );
		int length = -1;
		uint64_t grown = 0;
		// The buffer already has room for all records, so each request gets the same pointer. What
		// is checked is that requests never shrink and that the last one covers the whole element.
		const uint64_t first = ply->read_triangles( "face" , "vertex_indices" , [&]( uint64_t n ){ EXPECT_GE( n , grown ) ; grown = n ; return slots.data(); } , length );
		EXPECT_EQ( grown , count );
		EXPECT_EQ( first , expectedFirst );
		EXPECT_EQ( length , expectedLength );
		// Counts all records passed, triangles or not; the number feeds the record numbers in
		// messages and the start of the next block.
		EXPECT_EQ( ply->elements[0].records_read , count );
		ply->read_columns( "tail" , tailAfterTriangles );
		// Compared inside EXPECT_TRUE so that a failure does not print two vectors of 18000 words.
		EXPECT_TRUE( slots==expected );
		EXPECT_EQ( tail.values[0] , std::vector< double >{ 77 } );
		EXPECT_EQ( tailAfterTriangles.values[0] , std::vector< double >{ 77 } );
	}
}

TEST_F( PlyReader , ConcurrentAsciiLinesEqualOneByOne )
{
	// Every type over 5001 records, lines that cross the stream's buffer; then the element after.
	std::mt19937 rng{ 0 };
	const uint64_t count = 5001;
	std::string properties;
	for( int t=1 ; t<=20 ; t++ ) properties += "property " + std::string( PlyTypeNames[t] ) + " p" + std::to_string( t ) + "\n";
	const std::string header = "element e " + std::to_string( count ) + "\n" + properties + "element tail 1\nproperty int z\nend_header\n";
	// The lists mix words that fit only some of the types: "300" is refused by uchar but not by
	// short, and "0" fits all of the integer types that use this list.
	const char *intWords[] = { "-7" , "+12" , "4294967295" , "-129" , "300" , "0" , "2147483648" , "-128" , "255" , "-32768" , "65535" , "-2147483648" };
	const char *longWords[] = { "-7" , "9223372036854775807" , "123" , "-9223372036854775808" , "18446744073709551615" };
	const char *realWords[] = { "-0.5" , "1e300" , "nan" , "-inf" , "3.75" , "1e-310" , "-3000000000" , "0x1p-3" };
	std::string ascii;
	for( uint64_t r=0 ; r<count ; r++ )
	{
		for( int t=1 ; t<=20 ; t++ )
		{
			const int size = ply_type_size( t );
			const char *word;
			double real;
			uint64_t bits;
			// Draws again until the type accepts the word, using the parser itself as the filter.
			// The loop ends because each list has a word its types take: "0" for the smaller
			// integers, "123" for the 64-bit ones, and all of the real words for the floats.
			do word = IsReal( t ) ? realWords[ rng()%8 ] : size==8 ? longWords[ rng()%5 ] : intWords[ rng()%12 ];
			while( !parse_ascii_item( word , word + std::strlen( word ) , t , real , bits ) );
			ascii += word;
			ascii += ' ';
		}
		ascii += "\n";
	}
	ascii += "-12\n";
	std::vector< std::vector< double > > results[2];
	for( int concurrent : { 0 , 1 } )
	{
		// At least two threads even where the usual count is 1; otherwise both passes would run
		// one by one and the comparison would be empty.
		const Threads threads( concurrent ? std::max( 2u , Tolvane::ThreadPool::NumThreads ) : 1u );
		std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\n" + header + ascii );
		PlyColumns columns = AllColumns( ply->elements[0] ) , tail;
		ply->read_columns( "e" , columns );
		tail.names = { "z" };
		ply->read_columns( "tail" , tail );
		EXPECT_EQ( tail.values[0] , std::vector< double >{ -12 } );
		results[concurrent] = columns.values;
	}
	ASSERT_EQ( results[0].size() , 20u );
	// The real words include "nan", for which comparing the vectors with == would fail, so the
	// bytes are compared. The size is checked first, since two equally short results would
	// otherwise pass.
	for( int t=0 ; t<20 ; t++ ){ EXPECT_EQ( results[0][t].size() , count ) ; EXPECT_TRUE( SameBytes( results[0][t] , results[1][t] ) ) << PlyTypeNames[t+1]; }
}

TEST_F( PlyReader , BlocksOfRecordsEqualTheWholeElement )
{
	// Written in three blocks and read in blocks of other sizes: the records of the element written whole, with their
	// record numbers in messages.
	std::vector< double > a( 10000 ) , b( 10000 );
	std::vector< uint32_t > corners( 3*10000 );
	// b stays between -299 and 0, well inside a short. Where r is a multiple of 300 it is -0,
	// which compares equal to the 0 of an integer property, so comparing by value is enough.
	for( size_t r=0 ; r<a.size() ; r++ ) a[r] = 0.5*r , b[r] = -static_cast< double >( r%300 );
	for( size_t k=0 ; k<corners.size() ; k++ ) corners[k] = static_cast< uint32_t >( k%1000 );
	// The first corner of record 7000. 2^31 is one above the largest int, so a block that includes
	// this record cannot be written.
	corners[3*7000] = 1u<<31;   // no int: the write fails there
	for( int fileType : { FILE_ASCII , FILE_BINARY_BIG_ENDIAN } )
	{
		SCOPED_TRACE( fileType );
		float version;
		std::unique_ptr< PlyFile > out = PlyFile::Write( Path( "blocks" ) , { "e" , "f" } , fileType , version );
		out->element_count( "e" , a.size() );
		out->describe_property( "e" , PlyProperty( "a" , PLY_DOUBLE ) );
		out->describe_property( "e" , PlyProperty( "b" , PLY_SHORT ) );
		out->element_count( "f" , a.size() );
		out->describe_property( "f" , PlyProperty( "vertex_indices" , PLY_INT , 1 , PLY_UCHAR ) );
		out->header_complete();
		out->put_element_setup( "e" );
		for( size_t first : { size_t( 0 ) , size_t( 1 ) , size_t( 5000 ) } )
		{
			// The blocks start at 0, 1 and 5000 and have 1, 4999 and 5000 records, adding up to
			// the declared 10000 without gap or overlap.
			const size_t n = first==0 ? 1 : first==1 ? 4999 : 5000;
			// The column pointers are moved on by the caller: they name the first record of the
			// block, not of the element. The writer only keeps count of how many records the
			// element already has.
			out->put_columns( { { a.data()+first , 1 } , { b.data()+first , 1 } } , {} , n );
		}
		out->put_element_setup( "f" );
		PlyListColumn list;
		list.items = corners.data() , list.length = 3;
		out->put_columns( {} , { list } , 6000 );
		list.items = corners.data() + 3*6000;
		// Without a count the call covers the 4000 records still due, and the message counts from
		// the start of the element: record 1000 of this block is 7000.
		EXPECT_ERROR( out->put_columns( {} , { list } ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::put_columns" , "Record 7000 of element 'f', property 'vertex_indices': 2147483648 is not an int (a decimal integer from -2147483648 to 2147483647)" ) );
		corners[3*7000] = 4;
		// Starts again at record 6000 with the same pointer. The read below finds the records in
		// their places, so the failed call must not have moved the writer forward.
		out->put_columns( {} , { list } , 1000 );
		list.items = corners.data() + 3*7000;
		out->put_columns( {} , { list } );
		out->finish_write();
		// Puts the bad value back, since the next file type repeats the failure. It also means
		// corners no longer equals the file in this one place, which the comparison below allows
		// for.
		corners[3*7000] = 1u<<31;

		std::unique_ptr< PlyFile > in = ReadOrFail( Path( "blocks.ply" ) );
		PlyColumns columns;
		columns.names = { "a" , "b" };
		std::vector< double > readA , readB;
		// The third request exceeds the 5901 records left after 3 and 4096. Asking for more than
		// remains is no error and returns what is left.
		for( uint64_t n : { 3 , 4096 , 100000 } )
		{
			in->read_columns( "e" , columns , n );
			readA.insert( readA.end() , columns.values[0].begin() , columns.values[0].end() );
			readB.insert( readB.end() , columns.values[1].begin() , columns.values[1].end() );
		}
		EXPECT_EQ( readA , a );
		EXPECT_EQ( readB , b );
		std::vector< uint32_t > words;
		int other = 0;
		uint64_t done = 0;
		// 6999 and 3000 records leave a single one for the last call, which asks for 100. The
		// boundaries differ from the 6000, 1000 and 3000 used in writing.
		for( uint64_t n : { 6999 , 3000 , 100 } )
		{
			words.assign( 3*n , 0 );
			// When all records are triangles there is no odd one to name, so the result is the
			// number of records read. Room is asked for no more than the block, not for the whole
			// element.
			EXPECT_EQ( in->read_triangles( "f" , "vertex_indices" , [&]( uint64_t m ){ EXPECT_LE( m , n ) ; return words.data(); } , other , n ) , std::min< uint64_t >( n , 10000-done ) );
			const uint64_t got = std::min< uint64_t >( n , 10000-done );
			// The file holds 4 where corners has 2^31 again, so that one expected value matches
			// anything; the other words have to be equal.
			EXPECT_TRUE( std::equal( words.begin() , words.begin() + 3*got , corners.begin() + 3*done , [&]( uint32_t x , uint32_t y ){ return x==y || y==( 1u<<31 ); } ) );
			done += got;
		}
		EXPECT_EQ( done , 10000u );
	}
	// A bad record in a later block is named by its number in the element.
	std::string text = "ply\nformat ascii 1.0\nelement e 5000\nproperty int a\nend_header\n";
	for( int r=0 ; r<5000 ; r++ ) text += r==4500 ? "x\n" : "1\n";
	std::unique_ptr< PlyFile > ply = Open( text );
	PlyColumns columns;
	columns.names = { "a" };
	// This block ends before the bad line and must succeed, so a fault further on may not be
	// reported early.
	ply->read_columns( "e" , columns , 4000 );
	EXPECT_EQ( columns.values[0].size() , 4000u );
	// The fault is record 500 of the second block, but the number in the message has to be its
	// place in the element, 4500. This block also asks for 4000 records with just 1000 left.
	EXPECT_ERROR( ply->read_columns( "e" , columns , 4000 ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Record 4500 of element 'e', property 'a': \"x\" is not an int (a decimal integer from -2147483648 to 2147483647)" ) );
}
