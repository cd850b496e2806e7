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
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ply/PlyFile.h"
#include "ply_test_support.h"

using namespace Vantrel;
using namespace PlyTestSupport;

namespace
{
	std::string Bytes( std::initializer_list< int > values ){ std::string s ; for( int v : values ) s += static_cast< char >( v ) ; return s; }

	// Everything past "end_header\n".
	std::string Body( const std::string &file ){ size_t p = file.find( "end_header\n" ) ; return p==std::string::npos ? "" : file.substr( p+11 ); }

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
		std::string s = "type=" + std::to_string( ply.file_type ) + " version=" + std::to_string( ply.version ).substr( 0 , 4 );
		for( const PlyElement &e : ply.elements )
		{
			s += " | " + e.name + " " + std::to_string( e.count ) + ":";
			for( const PlyElementProperty &p : e.properties )
			{
				s += " " + p.prop.name + ( p.prop.is_list ? "(" + std::to_string( p.prop.count_disk_type ) + "," + std::to_string( p.prop.disk_type ) + ")" : ":" + std::to_string( p.prop.disk_type ) );
				if( p.store ) s += "*";
			}
			if( e.other_offset!=-1 ) s += " other!";
		}
		for( const std::string &c : ply.comments ) s += " | comment[" + c + "]";
		for( const std::string &o : ply.obj_infos ) s += " | obj_info[" + o + "]";
		return s;
	}
}

TEST( PlyTypes , NamesSizesAndLookup )
{
	const char *names[] = { "char" , "short" , "int" , "longlong" , "uchar" , "ushort" , "uint" , "ulonglong" , "float" , "double" ,
		"int8" , "uint8" , "int16" , "uint16" , "int32" , "uint32" , "int64" , "uint64" , "float32" , "float64" };
	const int sizes[] = { 1 , 2 , 4 , 8 , 1 , 2 , 4 , 8 , 4 , 8 , 1 , 1 , 2 , 2 , 4 , 4 , 8 , 8 , 4 , 8 };
	for( int code=1 ; code<=20 ; code++ )
	{
		EXPECT_STREQ( PlyTypeNames[code] , names[code-1] );
		EXPECT_EQ( find_type_code( names[code-1] ) , code );
		EXPECT_EQ( ply_type_size( code ) , sizes[code-1] ) << code;
	}
	// The second ten are the first ten's machine types under other names.
	const int twins[][2] = { { 1 , 11 } , { 2 , 13 } , { 3 , 15 } , { 4 , 17 } , { 5 , 12 } , { 6 , 14 } , { 7 , 16 } , { 8 , 18 } , { 9 , 19 } , { 10 , 20 } };
	for( const auto &t : twins ) EXPECT_EQ( ply_type_size( t[0] ) , ply_type_size( t[1] ) );
	EXPECT_EQ( ply_type_size( 0 ) , 0 );
	EXPECT_EQ( ply_type_size( 21 ) , 0 );
	for( const char *unknown : { "float16" , "Float" , "invalid" , "" , "uint " } ) EXPECT_EQ( find_type_code( unknown ) , 0 ) << unknown;
	EXPECT_EQ( native_binary_type() , FILE_BINARY_LITTLE_ENDIAN );
}

TEST( PlyItems , StoredItemsGiveTheFiveForms )
{
	struct Case { int type ; std::string bytes ; int i ; unsigned int u ; long long ll ; unsigned long long ull ; double d; };
	auto raw = []( auto v ){ std::string s( sizeof( v ) , 0 ) ; std::memcpy( &s[0] , &v , sizeof( v ) ) ; return s; };
	const Case cases[] =
	{
		// Signed types sign-extend: the unsigned forms hold the two's-complement bits.
		{ PLY_CHAR , raw( int8_t( -1 ) ) , -1 , 4294967295u , -1 , 18446744073709551615ull , -1 } ,
		{ PLY_INT_16 , raw( int16_t( -32768 ) ) , -32768 , 4294934528u , -32768 , 18446744073709518848ull , -32768 } ,
		{ PLY_INT , raw( int32_t( 2147483647 ) ) , 2147483647 , 2147483647u , 2147483647 , 2147483647ull , 2147483647 } ,
		// Unsigned types zero-extend.
		{ PLY_UCHAR , raw( uint8_t( 255 ) ) , 255 , 255u , 255 , 255ull , 255 } ,
		{ PLY_UINT_16 , raw( uint16_t( 65535 ) ) , 65535 , 65535u , 65535 , 65535ull , 65535 } ,
		{ PLY_UINT , raw( uint32_t( 4294967295u ) ) , -1 , 4294967295u , 4294967295ll , 4294967295ull , 4294967295.0 } ,
		// 64-bit types: the 32-bit forms hold the low 32 bits.
		{ PLY_LONGLONG , raw( int64_t( -5000000000ll ) ) , -705032704 , 3589934592u , -5000000000ll , 18446744068709551616ull , -5e9 } ,
		{ PLY_UINT_64 , raw( uint64_t( 18446744073709551615ull ) ) , -1 , 4294967295u , -1 , 18446744073709551615ull , 18446744073709551615.0 } ,
		// Floats truncate toward zero.
		{ PLY_FLOAT , raw( 3.75f ) , 3 , 3u , 3 , 3ull , 3.75 } ,
		{ PLY_FLOAT_64 , raw( -2.5 ) , -2 , 4294967294u , -2 , 18446744073709551614ull , -2.5 } ,
		// Out of range and NaN saturate or give 0 instead of an undefined conversion.
		{ PLY_DOUBLE , raw( 1e20 ) , 2147483647 , 4294967295u , 9223372036854775807ll , 18446744073709551615ull , 1e20 } ,
		{ PLY_DOUBLE , raw( std::numeric_limits< double >::quiet_NaN() ) , 0 , 0u , 0 , 0ull , 0 } ,
	};
	for( const Case &c : cases )
	{
		const PlyValue v = get_stored_item( c.bytes.data() , c.type );
		SCOPED_TRACE( PlyTypeNames[c.type] );
		EXPECT_EQ( v.int_value , c.i );
		EXPECT_EQ( v.uint_value , c.u );
		EXPECT_EQ( v.llong_value , c.ll );
		EXPECT_EQ( v.ullong_value , c.ull );
		if( std::isnan( v.double_value ) ) EXPECT_EQ( c.d , 0 );   // the NaN case
		else EXPECT_EQ( v.double_value , c.d );
	}
}

TEST( PlyItems , StoreItemTakesTheFormOfItsTypeAndNarrows )
{
	PlyValue v;
	v.int_value = -2 , v.uint_value = 300 , v.llong_value = -9 , v.ullong_value = 11 , v.double_value = 2.5;
	unsigned char buffer[8];
	auto stored = [&]( int type ){ std::memset( buffer , 0xCC , 8 ) ; store_item( buffer , type , v ) ; return get_stored_item( buffer , type ); };
	EXPECT_EQ( stored( PLY_CHAR ).int_value , -2 );
	EXPECT_EQ( stored( PLY_SHORT ).int_value , -2 );
	EXPECT_EQ( stored( PLY_INT_32 ).int_value , -2 );
	EXPECT_EQ( stored( PLY_UCHAR ).uint_value , 300u & 0xFF );   // the unsigned form, narrowed to 8 bits
	EXPECT_EQ( stored( PLY_USHORT ).uint_value , 300u );
	EXPECT_EQ( stored( PLY_UINT ).uint_value , 300u );
	EXPECT_EQ( stored( PLY_INT_64 ).llong_value , -9 );
	EXPECT_EQ( stored( PLY_ULONGLONG ).ullong_value , 11u );
	EXPECT_EQ( stored( PLY_FLOAT_32 ).double_value , 2.5 );
	EXPECT_EQ( stored( PLY_DOUBLE ).double_value , 2.5 );
	// Only the type's width is written.
	std::memset( buffer , 0xCC , 8 );
	store_item( buffer , PLY_SHORT , v );
	EXPECT_EQ( buffer[2] , 0xCC );
}

TEST( PlyItems , AsciiWordsConvertToTheFiveForms )
{
	struct Case { const char *word ; int type ; int i ; unsigned int u ; long long ll ; double d; };
	const Case cases[] =
	{
		{ "12" , PLY_INT , 12 , 12u , 12 , 12 } ,
		{ "+12" , PLY_INT , 12 , 12u , 12 , 12 } ,
		{ "-5" , PLY_SHORT , -5 , 4294967291u , -5 , -5 } ,
		{ "255" , PLY_UCHAR , 255 , 255u , 255 , 255 } ,
		{ "-0" , PLY_UCHAR , 0 , 0u , 0 , 0 } ,
		{ "-128" , PLY_CHAR , -128 , 4294967168u , -128 , -128 } ,
		{ "4294967295" , PLY_UINT , -1 , 4294967295u , 4294967295ll , 4294967295.0 } ,
		{ "4294967295" , PLY_UINT_32 , -1 , 4294967295u , 4294967295ll , 4294967295.0 } ,
		{ "-3.75" , PLY_FLOAT , -3 , 4294967293u , -3 , -3.75 } ,  // float words truncate toward zero in the integer forms
		{ "1e-07" , PLY_DOUBLE , 0 , 0u , 0 , 1e-07 } ,
		{ "0.30000000000000004" , PLY_FLOAT_64 , 0 , 0u , 0 , 0.30000000000000004 } ,
		{ "-9223372036854775808" , PLY_LONGLONG , 0 , 0u , std::numeric_limits< long long >::min() , -9223372036854775808.0 } ,
		{ "18446744073709551615" , PLY_UINT_64 , -1 , 4294967295u , -1 , 18446744073709551615.0 } ,
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( std::string( c.word ) + " as " + PlyTypeNames[c.type] );
		const PlyValue v = get_ascii_item( c.word , c.type );
		EXPECT_EQ( v.int_value , c.i );
		EXPECT_EQ( v.uint_value , c.u );
		EXPECT_EQ( v.llong_value , c.ll );
		EXPECT_EQ( v.double_value , c.d );
	}
	EXPECT_EQ( get_ascii_item( "18446744073709551615" , PLY_ULONGLONG ).ullong_value , 18446744073709551615ull );
}

TEST( PlyItems , AsciiWordsThatAreNoWholeNumberOfTheTypeAreRejected )
{
	// Each was once read as a number: a leading part, a wrapped value or 0.
	const struct { const char *word ; int type ; const char *expectation; } cases[] =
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
	for( const auto &c : cases )
	{
		SCOPED_TRACE( std::string( c.word ) + " as " + PlyTypeNames[c.type] );
		EXPECT_ERROR( get_ascii_item( c.word , c.type ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_ascii_item" , "\"" + std::string( c.word ) + "\" is not " + c.expectation ) );
		EXPECT_THROW( get_ascii_item( c.word , c.type ) , Tolvane::InvalidInputError );
	}
}

TEST( PlyItems , AsciiWordsAreReadWholeOrRejected )
{
	// Words of every shape a file may hold, against the C functions the conversions are defined by: the int types take
	// strtol, "uint" strtoul, the 64-bit types strtoll and strtoull with their errors, the float types strtod (bit for bit).
	std::vector< std::string > words = { "0" , "-0" , "+5" , " 7" , "\v8" , "\f-9" , "-" , "." , "-." , ".5" , "-.5" , "5." , "1e" , "1e+" , "1e-" , "1E5" , "1.5e-3x" ,
		"0x1p3" , "-0X1A" , "0x" , "inf" , "-Infinity" , "nan" , "-nan(123)" , "NAN" , "1e400" , "-1e400" , "1e-400" , "-1e-400" , "2.4703282292062327e-324" ,
		"2.4703282292062328e-324" , "1.7976931348623159e308" , "4294967295" , "4294967296" , "-4294967296" , "2147483648" , "-2147483649" ,
		"9223372036854775807" , "9223372036854775808" , "-9223372036854775808" , "-9223372036854775809" , "18446744073709551615" , "18446744073709551616" ,
		"99999999999999999999" , "00000000000000000000000012" , "12ab" , "abc" , "1_000" , "3,5" };
	std::mt19937_64 rng{ 0 };
	char text[128];
	for( int i=0 ; i<4000 ; i++ )
	{
		uint64_t bits = rng();
		double d;
		std::memcpy( &d , &bits , 8 );
		std::snprintf( text , sizeof( text ) , "%.17g" , d ) , words.push_back( text );
		std::snprintf( text , sizeof( text ) , "%.*e" , static_cast< int >( rng()%25 ) , std::ldexp( static_cast< double >( rng()%1000000 ) , static_cast< int >( rng()%200 )-100 ) ) , words.push_back( text );
		std::snprintf( text , sizeof( text ) , "%g" , static_cast< double >( static_cast< float >( d ) ) ) , words.push_back( text );
		std::string digits = rng()%2 ? "-" : "";
		for( int k=0 , n=1+rng()%40 ; k<n ; k++ ) digits += static_cast< char >( '0' + rng()%10 );
		if( rng()%2 ) digits.insert( digits.size() - rng()%( digits.size() ) , "." );
		if( rng()%3==0 ) digits += "e" + std::to_string( static_cast< int >( rng()%700 ) - 350 );
		words.push_back( digits );
		words.push_back( std::to_string( static_cast< long long >( rng() ) >> ( rng()%64 ) ) );
	}
	// Integer types: an optional sign and digits, in range, with the value strtoll / strtoull give; float types: what
	// strtod reads in full, bit for bit; every other word is rejected.
	auto wholeInteger = []( const std::string &w )
	{
		const size_t start = !w.empty() && ( w[0]=='+' || w[0]=='-' ) ? 1 : 0;
		return w.size()>start && w.find_first_not_of( "0123456789" , start )==std::string::npos;
	};
	for( const std::string &w : words ) for( int type=1 ; type<=20 ; type++ )
	{
		SCOPED_TRACE( "\"" + w + "\" as " + PlyTypeNames[type] );
		const char *word = w.c_str();
		PlyValue got;
		const bool accepted = parse_ascii_item( word , word + w.size() , type , got );
		if( type==PLY_FLOAT || type==PLY_DOUBLE || type==PLY_FLOAT_32 || type==PLY_FLOAT_64 )
		{
			char *end = nullptr;
			const double expected = std::strtod( word , &end );
			const bool whole = !w.empty() && end==word+w.size() && !std::isspace( static_cast< unsigned char >( w[0] ) );
			ASSERT_EQ( accepted , whole );
			if( whole ){ EXPECT_EQ( std::memcmp( &expected , &got.double_value , 8 ) , 0 ) << got.double_value << " " << expected; }
			continue;
		}
		const int size = ply_type_size( type );
		const bool isSigned = type==PLY_CHAR || type==PLY_SHORT || type==PLY_INT || type==PLY_LONGLONG || type==PLY_INT_8 || type==PLY_INT_16 || type==PLY_INT_32 || type==PLY_INT_64;
		bool inRange = false;
		long long sv = 0;
		unsigned long long uv = 0;
		if( wholeInteger( w ) )
		{
			errno = 0;
			if( isSigned )
			{
				sv = std::strtoll( word , nullptr , 10 );
				const long long low = size==8 ? LLONG_MIN : -( 1ll<<( 8*size-1 ) ) , high = size==8 ? LLONG_MAX : ( 1ll<<( 8*size-1 ) )-1;
				inRange = errno!=ERANGE && sv>=low && sv<=high;
			}
			else
			{
				const bool negative = w[0]=='-';
				uv = std::strtoull( word + ( negative ? 1 : 0 ) , nullptr , 10 );
				const unsigned long long high = size==8 ? ULLONG_MAX : ( 1ull<<( 8*size ) )-1;
				inRange = errno!=ERANGE && uv<=high && ( !negative || uv==0 );
			}
		}
		ASSERT_EQ( accepted , inRange );
		if( !inRange ) continue;
		if( isSigned ) EXPECT_EQ( got.llong_value , sv );
		else EXPECT_EQ( got.ullong_value , uv );
	}
}

TEST( PlyItemsErrors , BadTypeCodesAreFatal )
{
	unsigned char buffer[8] = {};
	PlyStream out;
	ASSERT_NO_THROW( out.open_write( "/dev/null" ) );
	EXPECT_ERROR( get_stored_item( buffer , 0 ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_stored_item" , "Bad type: 0" ) );
	EXPECT_ERROR( store_item( buffer , 21 , PlyValue() ) , FatalReport( "PlyFile.cpp" , "Vantrel::store_item" , "Bad type: 21" ) );
	EXPECT_ERROR( get_ascii_item( "1" , 0 ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_ascii_item" , "Bad type: 0" ) );
	EXPECT_ERROR( write_scalar_type( out , 0 ) , FatalReport( "PlyFile.cpp" , "Vantrel::write_scalar_type" , "Bad data code: 0" ) );
	EXPECT_ERROR( write_ascii_item( out , PlyValue() , 21 ) , FatalReport( "PlyFile.cpp" , "Vantrel::write_ascii_item" , "Bad type: 21" ) );
	EXPECT_ERROR( write_binary_item( out , FILE_BINARY_LITTLE_ENDIAN , PlyValue() , -3 ) , FatalReport( "PlyFile.cpp" , "Vantrel::write_binary_item" , "Bad type: -3" ) );
}

class PlyWriter : public ScratchTest {};

TEST_F( PlyWriter , HeaderAndAsciiRecordsAreExact )
{
	float version = 0;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "h" ) , { "vertex" , "face" , "empty" } , FILE_ASCII , version );
	ASSERT_TRUE( ply );
	EXPECT_EQ( version , 1.f );
	EXPECT_TRUE( ply->comments.empty() && ply->obj_infos.empty() );
	struct Vertex { double x , y ; float z; } vertex{ 1 , 0.5 , 1e-07f };
	struct Face { int n ; unsigned int *v; };
	unsigned int indices[] = { 0 , 0 , 0 };
	Face faces[] = { { 3 , indices } , { 0 , nullptr } };   // an empty list writes only its count; its pointer is not read
	ply->element_count( "vertex" , 1 );
	ply->describe_property( "vertex" , PlyProperty( "x" , PLY_DOUBLE , PLY_DOUBLE , offsetof( Vertex , x ) ) );
	ply->describe_property( "vertex" , PlyProperty( "y" , PLY_FLOAT_64 , PLY_DOUBLE , offsetof( Vertex , y ) ) );
	ply->describe_property( "vertex" , PlyProperty( "z" , PLY_FLOAT , PLY_FLOAT , offsetof( Vertex , z ) ) );
	testing::internal::CaptureStderr();
	ply->describe_property( "nosuch" , PlyProperty( "w" , PLY_DOUBLE , PLY_DOUBLE , 0 ) );
	const std::string warning = testing::internal::GetCapturedStderr();
	EXPECT_NE( warning.find( "[WARNING] " ) , std::string::npos );
	EXPECT_NE( warning.find( "\n          Vantrel::PlyFile::describe_property\n          Can't find element 'nosuch'\n" ) , std::string::npos ) << warning;
	ply->element_count( "face" , 2 );
	ply->describe_property( "face" , PlyProperty( "vertex_indices" , PLY_UINT , PLY_UINT , offsetof( Face , v ) , 1 , PLY_INT , PLY_INT , offsetof( Face , n ) ) );
	ply->comments = { "made by the writer test" , "" };
	ply->obj_infos = { "info text" };
	ply->header_complete();
	ply->put_element_setup( "vertex" );
	ply->put_element( &vertex );
	ply->put_element_setup( "face" );
	for( const Face &f : faces ) ply->put_element( &f );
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
	struct Record { float f1 , f2 ; double d1 , d2 , d3 ; int i ; unsigned int u ; long long ll ; unsigned long long ull ; short s ; unsigned char c; };
	const Record r{ 0.1f , 1.f/3 , 0.1+0.2 , 1.0/3 , 123456789.0 , -5 , 4294967295u , std::numeric_limits< long long >::min() , std::numeric_limits< unsigned long long >::max() , -32768 , 255 };
	const Record small{ 0.5f , 100.f , 0.1 , 0.2 , 0.3 , 0 , 0 , 0 , 0 , 0 , 0 };
	float version;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "n.ply" ) , { "e" } , FILE_ASCII , version );
	ply->element_count( "e" , 2 );
	const std::pair< const char * , int > props[] = { { "f1" , PLY_FLOAT } , { "f2" , PLY_FLOAT_32 } , { "d1" , PLY_DOUBLE } , { "d2" , PLY_FLOAT_64 } , { "d3" , PLY_DOUBLE } ,
		{ "i" , PLY_INT } , { "u" , PLY_UINT } , { "ll" , PLY_LONGLONG } , { "ull" , PLY_UINT_64 } , { "s" , PLY_INT_16 } , { "c" , PLY_UINT_8 } };
	const int offsets[] = { offsetof( Record , f1 ) , offsetof( Record , f2 ) , offsetof( Record , d1 ) , offsetof( Record , d2 ) , offsetof( Record , d3 ) , offsetof( Record , i ) ,
		offsetof( Record , u ) , offsetof( Record , ll ) , offsetof( Record , ull ) , offsetof( Record , s ) , offsetof( Record , c ) };
	for( int k=0 ; k<11 ; k++ ) ply->describe_property( "e" , PlyProperty( props[k].first , props[k].second , props[k].second , offsets[k] ) );
	ply->header_complete();
	ply->put_element_setup( "e" );
	ply->put_element( &r );
	ply->put_element( &small );
	ply.reset();
	// Where six digits suffice the text is what "%g" prints; otherwise every digit needed to read the value back is kept.
	EXPECT_EQ( Body( ReadFile( Path( "n.ply" ) ) ) ,
		"0.1 0.33333334 0.30000000000000004 0.3333333333333333 123456789 -5 4294967295 -9223372036854775808 18446744073709551615 -32768 255 \n"
		"0.5 100 0.1 0.2 0.3 0 0 0 0 0 0 \n" );
}

TEST_F( PlyWriter , FloatTextIsPercentGUnlessMoreDigitsAreNeeded )
{
	struct Case { double value ; int type ; const char *text; };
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
	PlyStream out;
	ASSERT_NO_THROW( out.open_write( Path( "items.txt" ) ) );
	std::string expected;
	for( const Case &c : cases )
	{
		PlyValue v;
		v.double_value = c.value;
		write_ascii_item( out , v , c.type );
		expected += c.text;
	}
	ASSERT_TRUE( out.close() );
	EXPECT_EQ( ReadFile( Path( "items.txt" ) ) , expected );
}

TEST_F( PlyWriter , PlyEndingIsAppendedUnlessPresentExactly )
{
	const std::pair< const char * , const char * > cases[] =
	{
		{ "mesh" , "mesh.ply" } , { "mesh.ply" , "mesh.ply" } , { "mesh.PLY" , "mesh.PLY.ply" } , { "ply" , "ply.ply" } ,
		{ "a" , "a.ply" } , { "x.ply.txt" , "x.ply.txt.ply" } , { "meshply" , "meshply.ply" } ,
	};
	for( const auto &c : cases )
	{
		std::filesystem::remove_all( dir );
		std::filesystem::create_directories( dir );
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( c.first ) , { "e" } , FILE_ASCII , version );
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
	struct Record { short s ; unsigned char c ; int i ; double d ; int n ; unsigned short *items; };
	unsigned short items[] = { 0x0A0B , 0x0C0D };
	const Record r{ 0x0102 , 0xAB , 0x01020304 , 1.0 , 2 , items };
	auto write = [&]( const std::string &name , int fileType )
	{
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( name ) , { "e" } , fileType , version );
		ply->element_count( "e" , 1 );
		ply->describe_property( "e" , PlyProperty( "s" , PLY_SHORT , PLY_SHORT , offsetof( Record , s ) ) );
		ply->describe_property( "e" , PlyProperty( "c" , PLY_UCHAR , PLY_UCHAR , offsetof( Record , c ) ) );
		ply->describe_property( "e" , PlyProperty( "i" , PLY_INT , PLY_INT , offsetof( Record , i ) ) );
		ply->describe_property( "e" , PlyProperty( "d" , PLY_DOUBLE , PLY_DOUBLE , offsetof( Record , d ) ) );
		ply->describe_property( "e" , PlyProperty( "l" , PLY_USHORT , PLY_USHORT , offsetof( Record , items ) , 1 , PLY_UCHAR , PLY_INT , offsetof( Record , n ) ) );
		ply->header_complete();
		ply->put_element_setup( "e" );
		ply->put_element( &r );
		ply.reset();
		return ReadFile( Path( name ) );
	};
	const std::string big = write( "big.ply" , FILE_BINARY_BIG_ENDIAN );
	const std::string little = write( "little.ply" , FILE_BINARY_LITTLE_ENDIAN );
	const std::string native = write( "native.ply" , FILE_BINARY_NATIVE );
	EXPECT_EQ( big.substr( 0 , 34 ) , "ply\nformat binary_big_endian 1.0\ne" );
	EXPECT_EQ( little.substr( 0 , 37 ) , "ply\nformat binary_little_endian 1.0\ne" );
	EXPECT_EQ( native , little );
	// Items of two or more bytes are reversed; single bytes (the uchar and the uchar count) never are.
	EXPECT_EQ( Body( big ) , Bytes( { 1 , 2 , 0xAB , 1 , 2 , 3 , 4 , 0x3F , 0xF0 , 0 , 0 , 0 , 0 , 0 , 0 , 2 , 0x0A , 0x0B , 0x0C , 0x0D } ) );
	EXPECT_EQ( Body( little ) , Bytes( { 2 , 1 , 0xAB , 4 , 3 , 2 , 1 , 0 , 0 , 0 , 0 , 0 , 0 , 0xF0 , 0x3F , 2 , 0x0B , 0x0A , 0x0D , 0x0C } ) );

	// Both read back to the same record.
	for( const char *name : { "big.ply" , "little.ply" } )
	{
		std::unique_ptr< PlyFile > ply = ReadOrFail( Path( name ) );
		ASSERT_TRUE( ply );
		Record in{};
		ply->get_property( "e" , PlyProperty( "s" , 0 , PLY_SHORT , offsetof( Record , s ) ) );
		ply->get_property( "e" , PlyProperty( "c" , 0 , PLY_UCHAR , offsetof( Record , c ) ) );
		ply->get_property( "e" , PlyProperty( "i" , 0 , PLY_INT , offsetof( Record , i ) ) );
		ply->get_property( "e" , PlyProperty( "d" , 0 , PLY_DOUBLE , offsetof( Record , d ) ) );
		ply->get_property( "e" , PlyProperty( "l" , 0 , PLY_USHORT , offsetof( Record , items ) , 1 , 0 , PLY_INT , offsetof( Record , n ) ) );
		ply->get_element( &in );
		EXPECT_EQ( in.s , r.s );
		EXPECT_EQ( in.c , r.c );
		EXPECT_EQ( in.i , r.i );
		EXPECT_EQ( in.d , r.d );
		ASSERT_EQ( in.n , 2 );
		EXPECT_EQ( in.items[0] , items[0] );
		EXPECT_EQ( in.items[1] , items[1] );
		std::free( in.items );
	}
}

TEST_F( PlyWriter , EveryTypeRoundTripsExactlyInEveryFormat )
{
	// One scalar and one list of each of the 20 types per record; list counts cycle through the integer types.
	struct Record { unsigned char scalar[20][8] ; int counts[20] ; unsigned char *lists[20]; };
	const int countTypes[] = { PLY_UCHAR , PLY_CHAR , PLY_SHORT , PLY_INT , PLY_LONGLONG , PLY_USHORT , PLY_UINT , PLY_ULONGLONG ,
		PLY_INT_8 , PLY_UINT_8 , PLY_INT_16 , PLY_UINT_16 , PLY_INT_32 , PLY_UINT_32 , PLY_INT_64 , PLY_UINT_64 };
	std::mt19937 rng{ 0 };
	// A value of the type, from raw random bits: every bit pattern of the integer types, any finite float or double.
	auto randomItem = [&]( int type , unsigned char *out )
	{
		do
		{
			for( int b=0 ; b<8 ; b++ ) out[b] = static_cast< unsigned char >( rng() );
		}
		while( ( type==PLY_FLOAT || type==PLY_FLOAT_32 ) ? !std::isfinite( get_stored_item( out , type ).double_value ) :
			( type==PLY_DOUBLE || type==PLY_FLOAT_64 ) ? !std::isfinite( get_stored_item( out , type ).double_value ) : false );
	};
	const int recordCount = 40;
	std::vector< Record > records( recordCount );
	std::vector< std::vector< unsigned char > > storage;
	for( Record &r : records ) for( int t=0 ; t<20 ; t++ )
	{
		randomItem( t+1 , r.scalar[t] );
		r.counts[t] = static_cast< int >( rng()%5 );
		storage.emplace_back( 8*r.counts[t]+1 );
		r.lists[t] = storage.back().data();
		for( int k=0 ; k<r.counts[t] ; k++ ) randomItem( t+1 , r.lists[t] + k*ply_type_size( t+1 ) );
	}
	records[0].scalar[8][0] = 0 , records[0].scalar[8][1] = 0 , records[0].scalar[8][2] = 0 , records[0].scalar[8][3] = 0x80;   // -0.f keeps its sign
	auto scalarProperty = [&]( int t , int diskType ){ return PlyProperty( "s" + std::to_string( t+1 ) , diskType , t+1 , static_cast< int >( offsetof( Record , scalar ) + 8*t ) ); };
	auto listProperty = [&]( int t , int diskType , int countType )
	{
		return PlyProperty( "l" + std::to_string( t+1 ) , diskType , t+1 , static_cast< int >( offsetof( Record , lists ) + sizeof( void * )*t ) , 1 ,
			countType , PLY_INT , static_cast< int >( offsetof( Record , counts ) + sizeof( int )*t ) );
	};

	for( int fileType : { FILE_ASCII , FILE_BINARY_BIG_ENDIAN , FILE_BINARY_LITTLE_ENDIAN } )
	{
		SCOPED_TRACE( "file type " + std::to_string( fileType ) );
		const std::string name = Path( "all" + std::to_string( fileType ) + ".ply" );
		float version;
		std::unique_ptr< PlyFile > out = PlyFile::Write( name , { "e" } , fileType , version );
		out->element_count( "e" , recordCount );
		for( int t=0 ; t<20 ; t++ ) out->describe_property( "e" , scalarProperty( t , t+1 ) );
		for( int t=0 ; t<20 ; t++ ) out->describe_property( "e" , listProperty( t , t+1 , countTypes[t%16] ) );
		out->header_complete();
		out->put_element_setup( "e" );
		for( const Record &r : records ) out->put_element( &r );
		out.reset();

		std::vector< std::string > names;
		int readType = 0;
		std::unique_ptr< PlyFile > in = PlyFile::Read( name , names , readType , version );
		ASSERT_TRUE( in );
		EXPECT_EQ( readType , fileType );
		EXPECT_EQ( version , 1.f );
		ASSERT_EQ( in->elements.size() , 1u );
		ASSERT_EQ( in->elements[0].properties.size() , 40u );
		for( int t=0 ; t<20 ; t++ )
		{
			// The header keeps the written names: float32 stays float32.
			EXPECT_EQ( in->elements[0].properties[t].prop.disk_type , t+1 );
			EXPECT_EQ( in->elements[0].properties[20+t].prop.count_disk_type , countTypes[t%16] );
			EXPECT_EQ( in->get_property( "e" , scalarProperty( t , 0 ) ) , 1 );
			EXPECT_EQ( in->get_property( "e" , listProperty( t , 0 , 0 ) ) , 1 );
		}
		for( const Record &expected : records )
		{
			Record r{};
			in->get_element( &r );
			for( int t=0 ; t<20 ; t++ )
			{
				EXPECT_EQ( std::memcmp( r.scalar[t] , expected.scalar[t] , ply_type_size( t+1 ) ) , 0 ) << PlyTypeNames[t+1];
				ASSERT_EQ( r.counts[t] , expected.counts[t] ) << PlyTypeNames[t+1];
				if( !r.counts[t] ) EXPECT_EQ( r.lists[t] , nullptr );
				else EXPECT_EQ( std::memcmp( r.lists[t] , expected.lists[t] , r.counts[t]*ply_type_size( t+1 ) ) , 0 ) << PlyTypeNames[t+1];
				std::free( r.lists[t] );
			}
		}
		// Nothing is left after the records.
		char extra;
		EXPECT_FALSE( in->file.read( &extra , 1 ) );
	}
}

TEST_F( PlyWriter , WriteSideFailuresAreFatal )
{
	float version;
	std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "f" ) , { "e" } , FILE_ASCII , version );
	EXPECT_ERROR( ply->element_count( "x" , 1 ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::element_count" , "Can't find element 'x'" ) );
	EXPECT_ERROR( ply->put_element_setup( "E" ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::put_element_setup" , "Can't find element 'E'" ) );
	ply->file_type = 7;
	EXPECT_ERROR( ply->header_complete() , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::header_complete" , "Bad file type: 7" ) );
	ply->file_type = FILE_ASCII;
	ply->describe_property( "e" , PlyProperty( "p" , 23 , PLY_INT , 0 ) );
	EXPECT_ERROR( ply->header_complete() , FatalReport( "PlyFile.cpp" , "Vantrel::write_scalar_type" , "Bad data code: 23" ) );
	const std::string missing = Path( "no/such/dir/out" );
	EXPECT_ERROR( PlyFile::Write( missing , { "e" } , FILE_ASCII , version ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::Write" , "Failed to open file for writing: " + missing + ".ply (No such file or directory)" ) );
}

TEST_F( PlyWriter , FailedWritesAreFatal )
{
	if( !std::filesystem::exists( "/dev/full" ) ) GTEST_SKIP() << "no /dev/full";
	std::filesystem::create_symlink( "/dev/full" , Path( "full.ply" ) );
	// A record stream larger than any buffer, and a short one that fails only when the file is closed.
	auto writeRecords = [&]( int fileType , int count )
	{
		float version;
		std::unique_ptr< PlyFile > ply = PlyFile::Write( Path( "full.ply" ) , { "e" } , fileType , version );
		double value = 0.25;
		ply->element_count( "e" , count );
		ply->describe_property( "e" , PlyProperty( "v" , PLY_DOUBLE , PLY_DOUBLE , 0 ) );
		ply->header_complete();
		ply->put_element_setup( "e" );
		for( int i=0 ; i<count ; i++ ) ply->put_element( &value );
		ply->finish_write();
	};
	// The message names the file and the reason; a short stream fails when it is closed.
	const std::string reason = "Failed to write file: " + Path( "full.ply" ) + " (No space left on device)";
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
		std::vector< std::string > names = { "unchanged" };
		int fileType = -5;
		float version = -5;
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
			if( c.warning ) EXPECT_NE( err.find( "Vantrel::PlyFile::_read_header\n          " + std::string( c.warning ) + "\n" ) , std::string::npos ) << err;
			else EXPECT_EQ( err , "" );
			continue;
		}
		ASSERT_TRUE( ply );
		EXPECT_EQ( err , "" );
		EXPECT_EQ( Summary( *ply ) , c.summary );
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
	for( const char *count : { "abc" , "six" , "18446744073709551616" , "99999999999999999999" , "-1" , "+3" } )
	{
		SCOPED_TRACE( count );
		WriteFile( Path( "a.ply" ) , "ply\nformat ascii 1.0\nelement vertex " + std::string( count ) + "\nend_header\n" );
		EXPECT_THROW( PlyFile::Read( Path( "a.ply" ) , names , fileType , version ) , Tolvane::InvalidInputError );
		EXPECT_ERROR( PlyFile::Read( Path( "a.ply" ) , names , fileType , version ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_read_header" ,
			"Header line 3 (\"element vertex " + std::string( count ) + "\"): the element count \"" + count + "\" is not a whole number from 0 to 18446744073709551615" ) );
	}
	// 2^64-1 is the largest count a header can declare.
	WriteFile( Path( "b.ply" ) , "ply\nformat ascii 1.0\nelement vertex 18446744073709551615\nend_header\n" );
	std::unique_ptr< PlyFile > ply = PlyFile::Read( Path( "b.ply" ) , names , fileType , version );
	ASSERT_TRUE( ply );
	EXPECT_EQ( ply->elements[0].count , UINT64_MAX );
}

TEST_F( PlyHeader , LinesOfAnyLengthAreReadWhole )
{
	const std::string longComment( 10000 , 'c' );
	const std::string longName( 5000 , 'n' );
	std::string text = "ply\nformat ascii 1.0\ncomment " + longComment + "\nelement e 1\n";
	const int propertyCount = 1500;
	for( int i=0 ; i<propertyCount ; i++ ) text += "property double p" + std::to_string( i ) + "\n";
	text += "property int " + longName + "\nend_header\n";
	for( int i=0 ; i<propertyCount ; i++ ) text += std::to_string( i ) + ".25 ";
	text += "77\n";
	ASSERT_GT( Body( text ).size() , 8000u );
	WriteFile( Path( "long.ply" ) , text );
	std::unique_ptr< PlyFile > ply = ReadOrFail( Path( "long.ply" ) );
	ASSERT_TRUE( ply );
	ASSERT_EQ( ply->comments.size() , 1u );
	EXPECT_EQ( ply->comments[0] , longComment );
	ASSERT_EQ( ply->elements[0].properties.size() , propertyCount+1u );
	EXPECT_EQ( ply->elements[0].properties.back().prop.name , longName );
	// One record holding all the doubles, then the int.
	for( int i=0 ; i<propertyCount ; i++ ) ply->get_property( "e" , PlyProperty( "p" + std::to_string( i ) , 0 , PLY_DOUBLE , static_cast< int >( 8*i ) ) );
	std::vector< unsigned char > record( 8*propertyCount+4 );
	ply->get_property( "e" , PlyProperty( longName , 0 , PLY_INT , 8*propertyCount ) );
	ply->get_element( record.data() );
	for( int i=0 ; i<propertyCount ; i++ )
	{
		double v;
		std::memcpy( &v , record.data() + 8*i , 8 );
		ASSERT_EQ( v , i + 0.25 ) << i;
	}
	int last = 0;
	std::memcpy( &last , record.data() + 8*propertyCount , 4 );
	EXPECT_EQ( last , 77 );
}

TEST( PlyLines , WordsAndCopyOfEachLine )
{
	const std::string path = ( std::filesystem::temp_directory_path() / ( "tanfield_ply_lines_" + std::to_string( getpid() ) ) ).string();
	WriteFile( path , "  a\tbc\r\n\n \t \r\nlast word" );
	PlyStream stream;
	ASSERT_TRUE( stream.open_read( path ) );
	ASSERT_TRUE( read_words( stream ) );
	ASSERT_EQ( stream.words.size() , 2u );
	EXPECT_STREQ( stream.words[0] , "a" );
	EXPECT_STREQ( stream.words[1] , "bc" );
	EXPECT_EQ( stream.line_copy , "  a bc " );
	// Blank lines give no words.
	EXPECT_TRUE( read_words( stream ) );
	EXPECT_TRUE( stream.words.empty() );
	EXPECT_TRUE( read_words( stream ) );
	EXPECT_TRUE( stream.words.empty() );
	// The last line needs no newline.
	ASSERT_TRUE( read_words( stream ) );
	ASSERT_EQ( stream.words.size() , 2u );
	EXPECT_STREQ( stream.words[1] , "word" );
	EXPECT_EQ( stream.line_copy , "last word" );
	EXPECT_FALSE( read_words( stream ) );
	EXPECT_TRUE( stream.words.empty() );
	EXPECT_EQ( stream.line_copy , "" );
	std::filesystem::remove( path );
}

class PlyReader : public ScratchTest
{
protected:
	// Writes the header and records to a file and opens it.
	std::unique_ptr< PlyFile > Open( const std::string &text , const std::string &name="r.ply" )
	{
		WriteFile( Path( name ) , text );
		return ReadOrFail( Path( name ) );
	}
};

TEST_F( PlyReader , ConvertsFileTypesToMemoryTypes )
{
	struct Record { double fromInt ; int fromFloat ; int fromWord ; unsigned long long fromUint ; float fromDouble; };
	const std::string header = "element e 1\nproperty int a\nproperty float b\nproperty int c\nproperty uint d\nproperty double e\nend_header\n";
	auto request = [&]( PlyFile &ply )
	{
		ply.get_property( "e" , PlyProperty( "a" , 0 , PLY_DOUBLE , offsetof( Record , fromInt ) ) );
		ply.get_property( "e" , PlyProperty( "b" , 0 , PLY_INT , offsetof( Record , fromFloat ) ) );
		ply.get_property( "e" , PlyProperty( "c" , 0 , PLY_INT , offsetof( Record , fromWord ) ) );
		ply.get_property( "e" , PlyProperty( "d" , 0 , PLY_UINT_64 , offsetof( Record , fromUint ) ) );
		ply.get_property( "e" , PlyProperty( "e" , 0 , PLY_FLOAT , offsetof( Record , fromDouble ) ) );
	};
	{
		std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\n" + header + "-7 -3.75 12 4294967295 0.1\n" );
		request( *ply );
		Record r{};
		ply->get_element( &r );
		EXPECT_EQ( r.fromInt , -7.0 );
		EXPECT_EQ( r.fromFloat , -3 );
		EXPECT_EQ( r.fromWord , 12 );
		EXPECT_EQ( r.fromUint , 4294967295ull );
		EXPECT_EQ( r.fromDouble , 0.1f );
	}
	{
		std::string body( 24 , 0 );
		const int32_t a = -7 ; const float b = -3.75f ; const int32_t c = 12 ; const uint32_t d = 4294967295u ; const double e = 0.1;
		std::memcpy( &body[0] , &a , 4 ) , std::memcpy( &body[4] , &b , 4 ) , std::memcpy( &body[8] , &c , 4 ) , std::memcpy( &body[12] , &d , 4 ) , std::memcpy( &body[16] , &e , 8 );
		std::unique_ptr< PlyFile > ply = Open( "ply\nformat binary_little_endian 1.0\n" + header + body );
		request( *ply );
		Record r{};
		ply->get_element( &r );
		EXPECT_EQ( r.fromInt , -7.0 );
		EXPECT_EQ( r.fromFloat , -3 );
		EXPECT_EQ( r.fromWord , 12 );
		EXPECT_EQ( r.fromUint , 4294967295ull );
		EXPECT_EQ( r.fromDouble , 0.1f );
	}
}

TEST_F( PlyReader , EmptyListsAndEmptyElementsConsumeNothing )
{
	struct Record { int n ; int *items ; short after; };
	const std::string header = "element none 0\nproperty int q\nelement e 2\nproperty list uchar int l\nproperty short s\nproperty double dropped\nend_header\n";
	std::string binary( 1 , 0 );
	binary += Bytes( { 9 , 0 } ) + std::string( 8 , 0 ) + Bytes( { 1 , 5 , 0 , 0 , 0 , 3 , 0 } ) + std::string( 8 , 0 );
	for( const std::string &text : { "ply\nformat ascii 1.0\n" + header + "0 9 1.5\n1 5 3 2.5\n" , "ply\nformat binary_little_endian 1.0\n" + header + binary } )
	{
		std::unique_ptr< PlyFile > ply = Open( text );
		ply->get_property( "e" , PlyProperty( "l" , 0 , PLY_INT , offsetof( Record , items ) , 1 , 0 , PLY_INT , offsetof( Record , n ) ) );
		ply->get_property( "e" , PlyProperty( "s" , 0 , PLY_SHORT , offsetof( Record , after ) ) );
		Record r;
		r.items = reinterpret_cast< int * >( &r );   // must be overwritten by a null pointer
		ply->get_element( &r );
		EXPECT_EQ( r.n , 0 );
		EXPECT_EQ( r.items , nullptr );
		EXPECT_EQ( r.after , 9 );
		ply->get_element( &r );
		ASSERT_EQ( r.n , 1 );
		EXPECT_EQ( r.items[0] , 5 );
		EXPECT_EQ( r.after , 3 );
		std::free( r.items );
	}
}

TEST_F( PlyReader , OtherPropertiesFollowTheSizeClassLayout )
{
	// Unrequested a (float), b (uchar/int list), c (double): b's pointer at 0, c at 8, a at 16, b's count at 20.
	const std::string header = "element e 2\nproperty float a\nproperty list uchar int b\nproperty short kept\nproperty double c\nend_header\n";
	std::string binary;
	auto add = [&]( auto v ){ binary.append( reinterpret_cast< const char * >( &v ) , sizeof( v ) ); };
	add( 1.5f ) , add( uint8_t( 2 ) ) , add( int32_t( 7 ) ) , add( int32_t( -8 ) ) , add( int16_t( 11 ) ) , add( 0.25 );
	add( -1.f ) , add( uint8_t( 0 ) ) , add( int16_t( 12 ) ) , add( 1e300 );
	for( const std::string &text : { "ply\nformat ascii 1.0\n" + header + "1.5 2 7 -8 11 0.25\n-1 0 12 1e300\n" , "ply\nformat binary_little_endian 1.0\n" + header + binary } )
	{
		std::unique_ptr< PlyFile > ply = Open( text );
		struct Record { void *other ; short kept; };
		ply->get_property( "e" , PlyProperty( "kept" , 0 , PLY_SHORT , offsetof( Record , kept ) ) );
		PlyOtherProperties other;
		ASSERT_TRUE( ply->set_other_properties( "e" , other ) );
		EXPECT_EQ( other.size , 21 );
		EXPECT_EQ( ply->elements[0].other_size , 21 );
		EXPECT_EQ( ply->elements[0].other_offset , 0 );
		ASSERT_EQ( other.properties.size() , 3u );
		EXPECT_EQ( other.properties[0].name , "a" );
		EXPECT_EQ( other.properties[0].offset , 16 );
		EXPECT_EQ( other.properties[0].memory_type , PLY_FLOAT );
		EXPECT_EQ( other.properties[1].name , "b" );
		EXPECT_EQ( other.properties[1].offset , 0 );
		EXPECT_EQ( other.properties[1].count_offset , 20 );
		EXPECT_EQ( other.properties[1].count_memory_type , PLY_UCHAR );
		EXPECT_EQ( other.properties[2].name , "c" );
		EXPECT_EQ( other.properties[2].offset , 8 );

		Record r{};
		ply->get_element( &r );
		EXPECT_EQ( r.kept , 11 );
		const char *block = static_cast< const char * >( r.other );
		EXPECT_EQ( get_stored_item( block+16 , PLY_FLOAT ).double_value , 1.5 );
		EXPECT_EQ( get_stored_item( block+20 , PLY_UCHAR ).int_value , 2 );
		EXPECT_EQ( get_stored_item( block+8 , PLY_DOUBLE ).double_value , 0.25 );
		int *list;
		std::memcpy( &list , block , sizeof( list ) );
		EXPECT_EQ( list[0] , 7 );
		EXPECT_EQ( list[1] , -8 );
		free_other_block( r.other , other );
		ply->get_element( &r );
		EXPECT_EQ( r.kept , 12 );
		block = static_cast< const char * >( r.other );
		EXPECT_EQ( get_stored_item( block+8 , PLY_DOUBLE ).double_value , 1e300 );
		std::memcpy( &list , block , sizeof( list ) );
		EXPECT_EQ( list , nullptr );
		free_other_block( r.other , other );
	}
	// With every property requested there is no block.
	std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement e 1\nproperty int a\nend_header\n3\n" );
	ply->get_property( "e" , PlyProperty( "a" , 0 , PLY_INT , 0 ) );
	PlyOtherProperties other;
	ASSERT_TRUE( ply->set_other_properties( "e" , other ) );
	EXPECT_EQ( other.size , 0 );
	EXPECT_TRUE( other.properties.empty() );
	EXPECT_EQ( ply->elements[0].other_offset , -1 );
	testing::internal::CaptureStderr();
	EXPECT_FALSE( ply->set_other_properties( "nope" , other ) );
	EXPECT_NE( testing::internal::GetCapturedStderr().find( "Vantrel::PlyFile::set_other_properties\n          Can't find element 'nope'\n" ) , std::string::npos );
}

TEST_F( PlyReader , OtherElementsAreReadWhole )
{
	std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement edge 3\nproperty int vertex1\nproperty int vertex2\nproperty list uchar char name\n"
		"element after 1\nproperty int z\nend_header\n0 1 2 65 66\n1 2 0\n2 0 1 67\n42\n" );
	const std::vector< PlyOtherElement > &others = ply->get_other_element( "edge" , 3 );
	ASSERT_EQ( others.size() , 1u );
	const PlyOtherElement &edges = others[0];
	EXPECT_EQ( edges.name , "edge" );
	ASSERT_EQ( edges.records.size() , 3u );
	// Layout: name's pointer at 0, vertex1 at 8, vertex2 at 12, name's count at 16.
	EXPECT_EQ( edges.properties.size , 17 );
	const int expected[3][2] = { { 0 , 1 } , { 1 , 2 } , { 2 , 0 } };
	const int nameLengths[] = { 2 , 0 , 1 };
	for( int i=0 ; i<3 ; i++ )
	{
		const char *block = static_cast< const char * >( edges.records[i] );
		EXPECT_EQ( get_stored_item( block+8 , PLY_INT ).int_value , expected[i][0] );
		EXPECT_EQ( get_stored_item( block+12 , PLY_INT ).int_value , expected[i][1] );
		EXPECT_EQ( get_stored_item( block+16 , PLY_UCHAR ).int_value , nameLengths[i] );
	}
	const char *name;
	std::memcpy( &name , edges.records[0] , sizeof( name ) );
	EXPECT_EQ( std::string( name , 2 ) , "AB" );
	// The next element starts right after.
	int z = 0;
	ply->get_property( "after" , PlyProperty( "z" , 0 , PLY_INT , 0 ) );
	ply->get_element( &z );
	EXPECT_EQ( z , 42 );
	EXPECT_ERROR( ply->get_other_element( "nope" , 1 ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::get_other_element" , "Can't find element 'nope'" ) );
}

TEST_F( PlyReader , ElementsOfTheSameNameAreReadInTurn )
{
	std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement v 1\nproperty int a\nproperty int b\nelement v 2\nproperty int b\nproperty int a\nend_header\n1 2\n3 4\n5 6\n" );
	int ab[2];
	for( int round=0 ; round<2 ; round++ )
	{
		ply->get_property( "v" , PlyProperty( "a" , 0 , PLY_INT , 0 ) );
		ply->get_property( "v" , PlyProperty( "b" , 0 , PLY_INT , 4 ) );
		ply->get_element( ab );
		EXPECT_EQ( ab[0] , round ? 4 : 1 );
		EXPECT_EQ( ab[1] , round ? 3 : 2 );
	}
	ply->get_element( ab );
	EXPECT_EQ( ab[0] , 6 );
	EXPECT_EQ( ab[1] , 5 );
}

TEST_F( PlyReader , MalformedRecordsAreFatal )
{
	struct Case { const char *what ; std::string text ; std::string function ; std::string message; };
	const std::string scalar = "element e 2\nproperty int a\nproperty int b\nend_header\n";
	const std::string list = "element e 1\nproperty list int int l\nend_header\n";
	const std::string faces = "element e 1\nproperty list uchar uint l\nend_header\n";
	const Case cases[] =
	{
		{ "blank line inside the records" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n\n3 4\n" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" } ,
		{ "records missing at the end" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" } ,
		{ "record with too few words" , "ply\nformat ascii 1.0\n" + scalar + "1 2\n3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (1) in record 1 of element 'e'" } ,
		{ "list longer than its line" , "ply\nformat ascii 1.0\n" + list + "4 1 2 3\n" , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (4) in record 0 of element 'e'" } ,
		{ "negative ASCII list count" , "ply\nformat ascii 1.0\n" + list + "-2 1 2\n" , "Vantrel::PlyFile::_ascii_get_element" , "Negative list count -2 in record 0 of element 'e', property 'l'" } ,
		{ "negative binary list count" , "ply\nformat binary_big_endian 1.0\n" + list + Bytes( { 0xFF , 0xFF , 0xFF , 0xFE } ) , "Vantrel::PlyFile::_binary_get_element" , "Negative list count -2 in record 0 of element 'e', property 'l'" } ,
		{ "binary list count beyond the file" , "ply\nformat binary_big_endian 1.0\n" + list + Bytes( { 0x7F , 0xFF , 0xFF , 0xFF , 0 , 0 , 0 , 1 } ) , "Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "binary file cut inside an item" , "ply\nformat binary_little_endian 1.0\n" + scalar + Bytes( { 1 , 0 , 0 , 0 , 2 , 0 , 0 , 0 , 3 , 0 } ) , "Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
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
	};
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.what );
		std::unique_ptr< PlyFile > ply = Open( c.text );
		ASSERT_TRUE( ply );
		// A list's items belong to the record's owner, also when the read throws after they were allocated.
		std::vector< unsigned char > record( 64 , 0 );
		const bool lists = ply->elements[0].properties.size()==1 && ply->elements[0].properties[0].prop.is_list;
		auto freeItems = [&]( void ){ if( lists ){ void *items ; std::memcpy( &items , record.data() , sizeof( items ) ) ; std::free( items ) ; std::memset( record.data() , 0 , sizeof( items ) ); } };
		auto readAll = [&]( void )
		{
			const PlyElement &e = ply->elements[0];
			for( const PlyElementProperty &p : e.properties )
				ply->get_property( "e" , PlyProperty( p.prop.name , 0 , PLY_INT , 0 , p.prop.is_list , 0 , PLY_INT , 8 ) );
			for( uint64_t i=0 ; i<e.count ; i++ ){ freeItems() ; ply->get_element( record.data() ); }
		};
		EXPECT_ERROR( readAll() , FatalReport( "PlyFile.cpp" , c.function , c.message ) );
		freeItems();
	}
}

TEST_F( PlyReader , ScalarRequestOfAListNamesTheHeaderLine )
{
	std::unique_ptr< PlyFile > ply = Open( "ply\nformat ascii 1.0\nelement e 1\nproperty list uchar int x\nend_header\n2 1 2\n" );
	EXPECT_ERROR( ply->get_property( "e" , PlyProperty( "x" , 0 , PLY_DOUBLE , 0 ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::get_property" ,
		"Header line 4 (\"property list uchar int x\"): property 'x' of element 'e' is declared as a list, but is read as a single value" ) );
	ply = Open( "ply\nformat ascii 1.0\nelement e 1\nproperty int x\nend_header\n2\n" );
	EXPECT_ERROR( ply->get_property( "e" , PlyProperty( "x" , 0 , PLY_INT , 8 , 1 , 0 , PLY_INT , 0 ) ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::get_property" ,
		"Header line 4 (\"property int x\"): property 'x' of element 'e' is declared as a single value, but is read as a list" ) );
}

TEST_F( PlyReader , HugeCountsFailBeforeAnythingIsSized )
{
	std::unique_ptr< PlyFile > ascii = Open( "ply\nformat ascii 1.0\nelement e 1000000000000\nproperty int a\nend_header\n1\n2\n" , "a.ply" );
	EXPECT_ERROR( ascii->get_other_element( "e" , ascii->elements[0].count ) , FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" ) );
	std::unique_ptr< PlyFile > binary = Open( "ply\nformat binary_little_endian 1.0\nelement e 100\nproperty uchar a\nend_header\n12345" , "b.ply" );
	EXPECT_ERROR( binary->ensure_records_fit( "e" , 100 ) , FatalReport( "PlyFile.cpp" , "Vantrel::get_binary_item" , "fread() failed -- aborting." ) );
	binary->ensure_records_fit( "e" , 5 );   // five one-byte records do fit
}

TEST_F( PlyReader , OpenFailureIsFatal )
{
	std::vector< std::string > names;
	int fileType;
	float version;
	EXPECT_ERROR( PlyFile::Read( Path( "missing" ) , names , fileType , version ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::Read" , "Failed to open file for reading: " + Path( "missing" ) + " (No such file or directory)" ) );
}

TEST_F( PlyReader , NamesAreOpenedAsGivenAndDotPlyTriedOnlyForMissingNamesWithoutIt )
{
	const std::string mesh = "ply\nformat ascii 1.0\nelement e 0\nproperty int a\nend_header\n";
	WriteFile( Path( "m.ply" ) , mesh );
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
	EXPECT_EQ( ply->actual_name() , Path( "only.ply" ) );
	// A missing name with an ending of any case is not rewritten.
	EXPECT_ERROR( PlyFile::Read( Path( "only.PLY" ) , names , fileType , version ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::Read" , "Failed to open file for reading: " + Path( "only.PLY" ) + " (No such file or directory)" ) );
	// Empty: no "ply" line, but opened as named.
	if( std::filesystem::exists( "/dev/null" ) ){ EXPECT_FALSE( PlyFile::Read( "/dev/null" , names , fileType , version ) ); }
}

namespace
{
	// The bytes of an integer-valued item of the given type in the given binary order (the value narrowed as
	// store_item narrows it).
	std::string Encoded( int type , long long value , int fileType )
	{
		PlyValue v;
		v.int_value = static_cast< int >( value ) , v.uint_value = static_cast< unsigned int >( value ) , v.llong_value = value;
		v.ullong_value = static_cast< unsigned long long >( value ) , v.double_value = static_cast< double >( value );
		char bytes[8];
		store_item( bytes , type , v );
		std::string s( bytes , ply_type_size( type ) );
		if( fileType!=native_binary_type() ) std::reverse( s.begin() , s.end() );
		return s;
	}

	std::string RandomBytes( std::mt19937 &rng , size_t n ){ std::string s( n , 0 ) ; for( char &c : s ) c = static_cast< char >( rng() ) ; return s; }

	const char *const FormatLines[] = { "" , "format ascii 1.0\n" , "format binary_big_endian 1.0\n" , "format binary_little_endian 1.0\n" };
}

TEST_F( PlyReader , BlockReadsEqualRecordByRecordReads )
{
	// Every type in the file against every type in memory over 20 rounds, some properties dropped, records that cross
	// the stream's buffer, a stride larger than the record; random binary bytes (NaNs, extremes, subnormals).
	std::mt19937 rng{ 0 };
	// More records than the ASCII reader converts one by one: its concurrent path is compared too.
	const uint64_t count = 5001;
	std::string properties;
	size_t recordSize = 0;
	for( int t=1 ; t<=20 ; t++ ) properties += "property " + std::string( PlyTypeNames[t] ) + " p" + std::to_string( t ) + "\n" , recordSize += ply_type_size( t );
	const std::string header = "element e " + std::to_string( count ) + "\n" + properties + "element tail 1\nproperty int z\nend_header\n";
	const std::string binary = RandomBytes( rng , count*recordSize + 4 );
	// ASCII words that exercise each conversion: signs, extremes of each type, saturation, NaN and infinities; each
	// record takes the words its type accepts.
	const char *intWords[] = { "-7" , "+12" , "4294967295" , "-129" , "300" , "0" , "2147483648" , "-128" , "255" , "-32768" , "65535" , "-2147483648" };
	const char *longWords[] = { "-7" , "9223372036854775807" , "123" , "-9223372036854775808" , "18446744073709551615" };
	const char *realWords[] = { "-0.5" , "1e300" , "nan" , "-inf" , "3.75" , "1e-310" , "-3000000000" , "0x1p-3" };
	std::string ascii;
	for( uint64_t r=0 ; r<count ; r++ )
	{
		for( int t=1 ; t<=20 ; t++ )
		{
			const int size = ply_type_size( t );
			const bool real = t==PLY_FLOAT || t==PLY_DOUBLE || t==PLY_FLOAT_32 || t==PLY_FLOAT_64;
			const char *word;
			PlyValue v;
			do word = real ? realWords[ rng()%8 ] : size==8 ? longWords[ rng()%5 ] : intWords[ rng()%12 ];
			while( !parse_ascii_item( word , word + std::strlen( word ) , t , v ) );
			ascii += word;
			ascii += ' ';
		}
		ascii += "\n";
	}
	ascii += "-12\n";
	const size_t stride = 20*8 + 16;
	for( int fileType : { FILE_ASCII , FILE_BINARY_BIG_ENDIAN , FILE_BINARY_LITTLE_ENDIAN } ) for( int round=0 ; round<20 ; round++ )
	{
		SCOPED_TRACE( "file type " + std::to_string( fileType ) + ", round " + std::to_string( round ) );
		const std::string text = "ply\n" + std::string( FormatLines[fileType] ) + header + ( fileType==FILE_ASCII ? ascii : binary );
		auto request = [&]( PlyFile &ply )
		{
			for( int t=1 ; t<=20 ; t++ ) if( ( t+round )%7 ) ply.get_property( "e" , PlyProperty( "p" + std::to_string( t ) , 0 , ( t-1+round )%20 + 1 , 8*( t-1 ) ) );
		};
		std::vector< unsigned char > one( count*stride , 0xA5 ) , block( count*stride , 0xA5 );
		int tailOne = 0 , tailBlock = 0;
		{
			std::unique_ptr< PlyFile > ply = Open( text );
			request( *ply );
			for( uint64_t r=0 ; r<count ; r++ ) ply->get_element( one.data() + r*stride );
			ply->get_property( "tail" , PlyProperty( "z" , 0 , PLY_INT , 0 ) );
			ply->get_element( &tailOne );
		}
		{
			std::unique_ptr< PlyFile > ply = Open( text );
			request( *ply );
			// In three calls, so that each continues where the last one stopped.
			ply->get_elements( block.data() , stride , 1 );
			ply->get_elements( block.data() + stride , stride , 1999 );
			ply->get_elements( block.data() + 2000*stride , stride , count-2000 );
			EXPECT_EQ( ply->elements[0].records_read , count );
			ply->get_property( "tail" , PlyProperty( "z" , 0 , PLY_INT , 0 ) );
			ply->get_element( &tailBlock );
		}
		EXPECT_TRUE( one==block );
		EXPECT_EQ( tailOne , tailBlock );
		if( fileType==FILE_ASCII ){ EXPECT_EQ( tailBlock , -12 ); }
	}
}

TEST_F( PlyReader , BlockReadFailuresAreThoseOfRecordReads )
{
	std::mt19937 rng{ 0 };
	const std::string doubles = "element e 10000\nproperty double a\nproperty float b\nproperty uchar c\nend_header\n";
	std::string asciiRecords;
	for( int r=0 ; r<10000 ; r++ ) asciiRecords += "0.5 1e3 7\n";   // ten bytes a record
	struct Case { const char *what ; std::string text ; int memoryType ; std::string function ; std::string message; };
	const Case cases[] =
	{
		{ "cut inside a record after several buffers" , "ply\nformat binary_little_endian 1.0\n" + doubles + RandomBytes( rng , 9000*13 + 5 ) , PLY_DOUBLE , "Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "cut after a whole record" , "ply\nformat binary_big_endian 1.0\n" + doubles + RandomBytes( rng , 9999*13 ) , PLY_DOUBLE , "Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "an invalid memory type" , "ply\nformat binary_little_endian 1.0\n" + doubles + RandomBytes( rng , 10000*13 ) , 0 , "Vantrel::store_item" , "Bad type: 0" } ,
		{ "ASCII records missing" , "ply\nformat ascii 1.0\nelement e 3\nproperty double a\nend_header\n1\n2\n" , PLY_DOUBLE , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" } ,
		{ "ASCII records missing after many" , "ply\nformat ascii 1.0\n" + doubles + asciiRecords.substr( 0 , asciiRecords.size()/2 ) , PLY_DOUBLE , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" } ,
		{ "ASCII blank line after many" , "ply\nformat ascii 1.0\n" + doubles + asciiRecords.substr( 0 , 9000*10 ) + "\n" + asciiRecords.substr( 9000*10 ) , PLY_DOUBLE , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" } ,
		{ "ASCII bad word after many" , "ply\nformat ascii 1.0\n" + doubles + asciiRecords.substr( 0 , 7000*10 ) + "0.5 x 255\n" + asciiRecords.substr( 7001*10 ) , PLY_DOUBLE , "Vantrel::PlyFile::_ascii_get_element" ,
			"Record 7000 of element 'e', property 'b': \"x\" is not a float (a decimal number)" } ,
	};
	for( const Case &c : cases ) for( bool blocks : { false , true } )
	{
		SCOPED_TRACE( std::string( c.what ) + ( blocks ? ", in blocks" : ", record by record" ) );
		std::unique_ptr< PlyFile > ply = Open( c.text );
		ASSERT_TRUE( ply );
		auto readAll = [&]( void )
		{
			const PlyElement &e = ply->elements[0];
			for( size_t i=0 ; i<e.properties.size() ; i++ ) ply->get_property( "e" , PlyProperty( e.properties[i].prop.name , 0 , c.memoryType , 8*static_cast< int >( i ) ) );
			std::vector< unsigned char > records( e.count*24 );
			if( blocks ) ply->get_elements( records.data() , 24 , e.count );
			else for( uint64_t r=0 ; r<e.count ; r++ ) ply->get_element( records.data() + 24*r );
		};
		EXPECT_ERROR( readAll() , FatalReport( "PlyFile.cpp" , c.function , c.message ) );
	}
}

namespace
{
	// A face element for the fixed-list reader: the index list alone, or between other properties.
	struct FaceLayout
	{
		int countType , itemType;
		bool extras;
		std::string Header( uint64_t count ) const
		{
			std::string h = "element face " + std::to_string( count ) + "\n";
			if( extras ) h += "property short a\n";
			h += "property list " + std::string( PlyTypeNames[countType] ) + " " + PlyTypeNames[itemType] + " vertex_indices\n";
			if( extras ) h += "property list uchar float texcoord\nproperty double b\n";
			return h + "element tail 1\nproperty int z\nend_header\n";
		}
	};

	// Records with mostly 3 items and some of 0, 1, 4 and 5, items of any bits (binary) or integer words (ASCII).
	std::string FaceRecords( const FaceLayout &layout , uint64_t count , int fileType , std::mt19937 &rng )
	{
		const int lengths[] = { 3 , 3 , 3 , 3 , 3 , 3 , 3 , 0 , 1 , 4 , 5 };
		std::string body;
		for( uint64_t r=0 ; r<count ; r++ )
		{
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
				if( layout.extras ) body += RandomBytes( rng , 2 );
				body += Encoded( layout.countType , n , fileType ) + RandomBytes( rng , static_cast< size_t >( n )*ply_type_size( layout.itemType ) );
				if( layout.extras ) body += Encoded( PLY_UCHAR , texcoords , fileType ) + RandomBytes( rng , 4*texcoords + 8 );
			}
		}
		return body + ( fileType==FILE_ASCII ? "77\n" : Encoded( PLY_INT , 77 , fileType ) );
	}

	struct FaceRecord { int n ; void *items; };
}

TEST_F( PlyReader , FixedListsEqualRecordByRecordReads )
{
	// Count types of every integer width and sign (and float and 64-bit counts, which take the general record path),
	// every item type, three memory types; the list alone or between other properties; records across buffers.
	std::mt19937 rng{ 0 };
	const uint64_t count = 6000;
	struct Combination { int countType , itemType , memoryType; };
	std::vector< Combination > combinations;
	for( int c : { PLY_UCHAR , PLY_CHAR , PLY_USHORT , PLY_SHORT , PLY_UINT , PLY_INT , PLY_INT_8 , PLY_UINT_8 , PLY_INT_16 , PLY_UINT_16 , PLY_INT_32 , PLY_UINT_32 , PLY_FLOAT , PLY_LONGLONG , PLY_UINT_64 } )
		for( int i : { PLY_INT , PLY_UINT } ) combinations.push_back( { c , i , PLY_UINT } );
	for( int i=1 ; i<=20 ; i++ ) combinations.push_back( { PLY_UCHAR , i , PLY_UINT } );
	for( int i : { PLY_INT , PLY_FLOAT , PLY_USHORT , PLY_DOUBLE } ) for( int m : { PLY_DOUBLE , PLY_UCHAR , PLY_SHORT } ) combinations.push_back( { PLY_UCHAR , i , m } );
	for( const Combination &combination : combinations ) for( bool extras : { false , true } )
		for( int fileType : { FILE_ASCII , FILE_BINARY_BIG_ENDIAN , FILE_BINARY_LITTLE_ENDIAN } )
	{
		if( fileType==FILE_ASCII && combination.itemType!=PLY_INT && combination.itemType!=PLY_FLOAT_32 && combination.countType!=PLY_CHAR ) continue;
		const FaceLayout layout{ combination.countType , combination.itemType , extras };
		SCOPED_TRACE( layout.Header( count ) + "memory type " + std::to_string( combination.memoryType ) + ", file type " + std::to_string( fileType ) );
		const std::string text = "ply\n" + std::string( FormatLines[fileType] ) + layout.Header( count ) + FaceRecords( layout , count , fileType , rng );
		const PlyProperty request( "vertex_indices" , 0 , combination.memoryType , offsetof( FaceRecord , items ) , 1 , 0 , PLY_INT , offsetof( FaceRecord , n ) );
		const size_t slotSize = 3*ply_type_size( combination.memoryType );

		// Record by record: the slots a reader of triangles expects, and the first other record.
		std::vector< unsigned char > expected( count*slotSize , 0x5A ) , slots( count*slotSize , 0x5A );
		uint64_t expectedFirst = count;
		int expectedLength = -1 , tailOne = 0 , tailFixed = 0;
		{
			std::unique_ptr< PlyFile > ply = Open( text );
			ply->get_property( "face" , request );
			for( uint64_t r=0 ; r<count ; r++ )
			{
				FaceRecord face{ -1 , nullptr };
				ply->get_element( &face );
				if( face.n==3 ) std::memcpy( expected.data() + r*slotSize , face.items , slotSize );
				else if( expectedFirst==count ) expectedFirst = r , expectedLength = face.n;
				std::free( face.items );
			}
			ply->get_property( "tail" , PlyProperty( "z" , 0 , PLY_INT , 0 ) );
			ply->get_element( &tailOne );
		}
		ASSERT_LT( expectedFirst , count );
		// In pieces; the first piece holds triangles only.
		{
			std::unique_ptr< PlyFile > ply = Open( text );
			ply->get_property( "face" , request );
			int length = -1;
			EXPECT_EQ( ply->get_fixed_lists( 20 , 3 , slots.data() , length ) , 20u );
			EXPECT_EQ( length , -1 );
			uint64_t first = count;
			for( uint64_t done=20 ; done<count ; )
			{
				const uint64_t n = std::min< uint64_t >( count-done , done<1000 ? 7 : 2500 );
				const uint64_t f = ply->get_fixed_lists( n , 3 , slots.data() + done*slotSize , length );
				if( f<n && first==count )
				{
					first = done+f;
					EXPECT_EQ( length , expectedLength );
				}
				done += n;
			}
			EXPECT_EQ( first , expectedFirst );
			EXPECT_EQ( ply->elements[0].records_read , count );
			ply->get_property( "tail" , PlyProperty( "z" , 0 , PLY_INT , 0 ) );
			ply->get_element( &tailFixed );
		}
		EXPECT_TRUE( slots==expected );
		EXPECT_EQ( tailOne , 77 );
		EXPECT_EQ( tailFixed , 77 );
	}
}

TEST_F( PlyReader , FixedListFailuresAreThoseOfRecordReads )
{
	std::mt19937 rng{ 0 };
	auto binary = [&]( int fileType , const FaceLayout &layout , uint64_t count , const std::string &records ){ return "ply\n" + std::string( FormatLines[fileType] ) + layout.Header( count ) + records; };
	const FaceLayout plain{ PLY_CHAR , PLY_INT , false } , extras{ PLY_UCHAR , PLY_UINT , true };
	std::string triangles;
	for( int r=0 ; r<9000 ; r++ ) triangles += Encoded( PLY_CHAR , 3 , FILE_BINARY_LITTLE_ENDIAN ) + RandomBytes( rng , 12 );
	// Many ASCII records, converted concurrently, with faults far inside: the first one is reported, with its record.
	std::string asciiTriangles;
	for( int r=0 ; r<20000 ; r++ ) asciiTriangles += r==15000 ? "3 0 x 2\n" : r==17000 ? "-1 0 1 2\n" : r==12000 ? "3 0 1 2 3 4\n" : "3 0 1 2\n";
	struct Case { const char *what ; std::string text ; std::string function ; std::string message ; int memoryType = PLY_UINT ; int countMemoryType = PLY_INT; };
	const Case cases[] =
	{
		{ "negative binary count after several buffers" , binary( FILE_BINARY_LITTLE_ENDIAN , plain , 9001 , triangles + Encoded( PLY_CHAR , -2 , FILE_BINARY_LITTLE_ENDIAN ) ) ,
			"Vantrel::PlyFile::_binary_get_element" , "Negative list count -2 in record 9000 of element 'face', property 'vertex_indices'" } ,
		{ "cut inside the items" , binary( FILE_BINARY_LITTLE_ENDIAN , plain , 9000 , triangles.substr( 0 , triangles.size()-3 ) ) , "Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "cut before a count" , binary( FILE_BINARY_LITTLE_ENDIAN , plain , 9001 , triangles ) , "Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "count beyond the file" , binary( FILE_BINARY_BIG_ENDIAN , extras , 2 , RandomBytes( rng , 2 ) + Encoded( PLY_UCHAR , 3 , FILE_BINARY_BIG_ENDIAN ) + RandomBytes( rng , 12 ) + std::string( 9 , 0 ) + RandomBytes( rng , 2 ) + Encoded( PLY_UCHAR , 200 , FILE_BINARY_BIG_ENDIAN ) ) ,
			"Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "dropped list beyond the file" , binary( FILE_BINARY_LITTLE_ENDIAN , extras , 1 , RandomBytes( rng , 2 ) + Encoded( PLY_UCHAR , 0 , FILE_BINARY_LITTLE_ENDIAN ) + Encoded( PLY_UCHAR , 255 , FILE_BINARY_LITTLE_ENDIAN ) + RandomBytes( rng , 20 ) ) ,
			"Vantrel::get_binary_item" , "fread() failed -- aborting." } ,
		{ "negative count of a dropped list" , "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list char int other\nproperty list uchar int vertex_indices\nend_header\n\xff" ,
			"Vantrel::PlyFile::_binary_get_element" , "Negative list count -1 in record 0 of element 'face', property 'other'" } ,
		{ "negative ASCII count" , binary( FILE_ASCII , extras , 2 , "1 3 0 1 2 0 1.5\n1 -3 0 1 2 0 1.5\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Record 1 of element 'face', property 'vertex_indices' (list count): \"-3\" is not a uchar (a decimal integer from 0 to 255)" } ,
		{ "ASCII list longer than its line" , binary( FILE_ASCII , plain , 2 , "3 0 1 2\n4 0 1 2\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (4) in record 1 of element 'face'" } ,
		{ "ASCII faults far inside" , binary( FILE_ASCII , plain , 20000 , asciiTriangles ) , "Vantrel::PlyFile::_ascii_get_element" , "Too many words (6) in record 12000 of element 'face': \"3\" follows the last property" } ,
		{ "ASCII fault far inside" , binary( FILE_ASCII , plain , 20000 , asciiTriangles.substr( 0 , asciiTriangles.find( "3 0 1 2 3 4" ) ) + "3 0 1 2\n" + asciiTriangles.substr( asciiTriangles.find( "3 0 1 2 3 4" ) + 12 ) ) ,
			"Vantrel::PlyFile::_ascii_get_element" , "Record 15000 of element 'face', property 'vertex_indices': \"x\" is not an int (a decimal integer from -2147483648 to 2147483647)" } ,
		{ "ASCII record without its last scalar" , binary( FILE_ASCII , extras , 1 , "1 3 0 1 2 0\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (6) in record 0 of element 'face'" } ,
		{ "ASCII records missing" , binary( FILE_ASCII , plain , 3 , "3 0 1 2\n4 0 1 2 3\n" ) , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" } ,
		// Items of a list that is no triangle are still converted, into nothing: an invalid memory type fails there too.
		{ "invalid memory type, binary" , binary( FILE_BINARY_LITTLE_ENDIAN , FaceLayout{ PLY_UCHAR , PLY_UINT , false } , 1 , Encoded( PLY_UCHAR , 4 , FILE_BINARY_LITTLE_ENDIAN ) + RandomBytes( rng , 16 ) ) ,
			"Vantrel::store_item" , "Bad type: 0" , 0 } ,
		{ "invalid memory type, ASCII" , binary( FILE_ASCII , plain , 1 , "4 0 1 2 3\n" ) , "Vantrel::store_item" , "Bad type: 0" , 0 } ,
		{ "invalid count memory type, binary" , binary( FILE_BINARY_BIG_ENDIAN , plain , 9000 , triangles ) , "Vantrel::store_item" , "Bad type: 0" , PLY_UINT , 0 } ,
		{ "invalid count memory type, ASCII" , binary( FILE_ASCII , plain , 1 , "3 0 1 2\n" ) , "Vantrel::store_item" , "Bad type: 0" , PLY_UINT , 0 } ,
	};
	for( const Case &c : cases ) for( bool fixed : { false , true } )
	{
		SCOPED_TRACE( std::string( c.what ) + ( fixed ? ", fixed lists" : ", record by record" ) );
		std::unique_ptr< PlyFile > ply = Open( c.text );
		ASSERT_TRUE( ply );
		auto readAll = [&]( void )
		{
			ply->get_property( "face" , PlyProperty( "vertex_indices" , 0 , c.memoryType , offsetof( FaceRecord , items ) , 1 , 0 , c.countMemoryType , offsetof( FaceRecord , n ) ) );
			const uint64_t count = ply->elements[0].count;
			std::vector< uint32_t > slots( 3*count );
			int length;
			if( fixed ) ply->get_fixed_lists( count , 3 , slots.data() , length );
			// A record's list belongs to the caller even when reading the record fails part-way.
			else for( uint64_t r=0 ; r<count ; r++ )
			{
				FaceRecord face{ 0 , nullptr };
				try{ ply->get_element( &face ); }
				catch( ... ){ std::free( face.items ) ; throw; }
				std::free( face.items );
			}
		};
		EXPECT_ERROR( readAll() , FatalReport( "PlyFile.cpp" , c.function , c.message ) );
	}
	// The reader keeps one list only.
	const PlyProperty request( "vertex_indices" , 0 , PLY_UINT , offsetof( FaceRecord , items ) , 1 , 0 , PLY_INT , offsetof( FaceRecord , n ) );
	std::unique_ptr< PlyFile > ply = Open( binary( FILE_ASCII , extras , 1 , "1 3 0 1 2 0 1.5\n" ) );
	ply->get_property( "face" , request );
	ply->get_property( "face" , PlyProperty( "b" , 0 , PLY_DOUBLE , 16 ) );
	uint32_t slot[3];
	int length;
	EXPECT_ERROR( ply->get_fixed_lists( 1 , 3 , slot , length ) ,
		FatalReport( "PlyFile.cpp" , "Vantrel::PlyFile::get_fixed_lists" , "Element 'face' must keep exactly one stored property, a list, and no other block" ) );
}
