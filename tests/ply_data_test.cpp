/*
 * Checks composite vertex factories, which join position, normal and vector-field parts into one
 * vertex type: the PLY property descriptions they hand out, their equality, their default values
 * and their fatal errors. Two helpers build a six-property and a nine-property factory with DOUBLE
 * as the disk type throughout, and the name constants hold the class names that error reports must
 * carry. Each property is looked up in two layouts: the static calls give offsets inside the
 * vertex record, the plain calls offsets inside a packed buffer. The tests share nothing but
 * constants and aliases, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "expect_error.h"

#include <string>
#include <vector>

#include "ply/PlyData.h"
#include "ply_test_support.h"

using namespace Tolvane;
using namespace Tolvane::DataFactory;
using PlyTestSupport::FatalReport;

namespace
{
	typedef PositionFactory< double , 3 > Position;
	typedef NormalFactory< double , 3 > Normal;
	typedef PointFactory< double , 3 > NamedPoint;
	typedef VectorFieldFactory< double , 3 > VectorField;
	typedef Point< double , 3 > Point3;
	// The order of the component types fixes the property numbers: 0 to 2 are the position and 3
	// to 5 the normal. WriteFactory appends the vector field as 6 to 8, which leaves the first six
	// numbers unchanged.
	typedef Factory< double , PositionFactory< double , 3 > , NormalFactory< double , 3 > > ReadFactory;
	typedef Factory< double , PositionFactory< double , 3 > , NormalFactory< double , 3 > , VectorFieldFactory< double , 3 > > WriteFactory;

	ReadFactory MakeReadFactory( void ){ return ReadFactory( PositionFactory< double , 3 >( DOUBLE ) , NormalFactory< double , 3 >( DOUBLE ) ); }
	WriteFactory MakeWriteFactory( void ){ return WriteFactory( PositionFactory< double , 3 >( DOUBLE ) , NormalFactory< double , 3 >( DOUBLE ) , VectorFieldFactory< double , 3 >( DOUBLE ) ); }

	// Compared whole with QualifiedName() and used as the prefix of the composite's error reports,
	// so the "struct" keywords, the commas without blanks and the closing "> >" all count.
	const std::string WriteName = "Tolvane::DataFactory::Factory<double,struct Tolvane::DataFactory::PositionFactory<double,3>,struct Tolvane::DataFactory::NormalFactory<double,3>,struct Tolvane::DataFactory::VectorFieldFactory<double,3> >";
	const std::string ReadName = "Tolvane::DataFactory::Factory<double,struct Tolvane::DataFactory::PositionFactory<double,3>,struct Tolvane::DataFactory::NormalFactory<double,3> >";
}

TEST( VertexFactories , CompositePropertiesInRecordAndPackedLayouts )
{
	const WriteFactory factory = MakeWriteFactory();
	EXPECT_EQ( factory.readPropertyCount() , 9u );
	EXPECT_EQ( factory.writePropertyCount() , 9u );
	EXPECT_EQ( factory.packedSize() , 72u );
	const char *names[] = { "x" , "y" , "z" , "nx" , "ny" , "nz" , "vf_0" , "vf_1" , "vf_2" };
	WriteFactory::VertexType v;
	const char *base = reinterpret_cast< const char * >( &v );
	// The addresses come from a live vertex, so the expected record offsets follow the layout the
	// compiler chose, with whatever padding it put between the components.
	const double *members[] = { &v.get< 0 >()[0] , &v.get< 0 >()[1] , &v.get< 0 >()[2] , &v.get< 1 >()[0] , &v.get< 1 >()[1] , &v.get< 1 >()[2] , &v.get< 2 >()[0] , &v.get< 2 >()[1] , &v.get< 2 >()[2] };
	for( unsigned int i=0 ; i<9 ; i++ )
	{
		SCOPED_TRACE( names[i] );
		// The four lookups must agree on name and types, and must mark the property as a scalar by
		// leaving the list fields at 0. Offsets are compared separately below, because the record
		// and packed layouts need not agree.
		for( const Vantrel::PlyProperty &p : { factory.plyStaticReadProperty( i ) , factory.plyStaticWriteProperty( i ) , factory.plyReadProperty( i ) , factory.plyWriteProperty( i ) } )
		{
			EXPECT_EQ( p.name , names[i] );
			EXPECT_EQ( p.disk_type , Vantrel::PLY_DOUBLE );
			EXPECT_EQ( p.memory_type , Vantrel::PLY_DOUBLE );
			EXPECT_EQ( p.is_list , 0 );
			EXPECT_EQ( p.count_disk_type , 0 );
			EXPECT_EQ( p.count_memory_type , 0 );
			EXPECT_EQ( p.count_offset , 0 );
		}
		// Record offsets are the members' real positions; packed offsets run back to back.
		EXPECT_EQ( factory.plyStaticReadProperty( i ).offset , reinterpret_cast< const char * >( members[i] ) - base );
		EXPECT_EQ( factory.plyStaticWriteProperty( i ).offset , reinterpret_cast< const char * >( members[i] ) - base );
		// Property 4, "ny", therefore starts at byte 32 of the packed buffer, and the nine doubles
		// end at 72, the packed size checked above.
		EXPECT_EQ( factory.plyReadProperty( i ).offset , static_cast< int >( 8*i ) );
		EXPECT_EQ( factory.plyWriteProperty( i ).offset , static_cast< int >( 8*i ) );
	}
	const ReadFactory reader = MakeReadFactory();
	EXPECT_EQ( reader.readPropertyCount() , 6u );
	EXPECT_EQ( reader.writePropertyCount() , 6u );
	EXPECT_EQ( reader.plyStaticReadProperty( 5 ).name , "nz" );
	// A float disk type shows in the descriptions; memory stays double.
	const Factory< double , Normal , Position > swapped{ Normal( FLOAT ) , Position( UINT ) };
	// With the normal given first, "nx" becomes property 0 and the position starts at 3: numbering
	// follows the template arguments, not a fixed order of kinds.
	EXPECT_EQ( swapped.plyStaticReadProperty( 0 ).name , "nx" );
	EXPECT_EQ( swapped.plyStaticReadProperty( 0 ).disk_type , Vantrel::PLY_FLOAT );
	EXPECT_EQ( swapped.plyStaticReadProperty( 3 ).name , "x" );
	EXPECT_EQ( swapped.plyStaticReadProperty( 3 ).disk_type , Vantrel::PLY_UINT );
	EXPECT_EQ( swapped.plyStaticReadProperty( 3 ).memory_type , Vantrel::PLY_DOUBLE );
}

TEST( VertexFactories , PointPropertyNamesAndDefaults )
{
	const NamedPoint vf( "vf" , DOUBLE ) , none( "" , DOUBLE ) , p( "p" , INT );
	const VectorField field( DOUBLE );
	for( unsigned int i=0 ; i<3 ; i++ )
	{
		EXPECT_EQ( vf.plyReadProperty( i ).name , "vf_" + std::to_string( i ) );
		EXPECT_EQ( field.plyStaticWriteProperty( i ).name , "vf_" + std::to_string( i ) );
		EXPECT_EQ( none.plyWriteProperty( i ).name , "_" + std::to_string( i ) );
		// The offset steps by 8 although the disk type is INT. The packed buffer holds doubles,
		// and the constructor argument changes only how a value is stored in the file.
		EXPECT_EQ( p.plyReadProperty( i ).offset , static_cast< int >( 8*i ) );
		EXPECT_EQ( p.plyReadProperty( i ).disk_type , Vantrel::PLY_INT );
	}
	EXPECT_EQ( Position( DOUBLE ).plyReadProperty( 1 ).name , "y" );
	EXPECT_EQ( Normal( DOUBLE ).plyWriteProperty( 2 ).name , "nz" );
	const WriteFactory factory = MakeWriteFactory();
	EXPECT_EQ( factory.defaultValue() , WriteFactory::VertexType() );
	EXPECT_EQ( factory.defaultValue().get< 2 >() , Point3() );
	EXPECT_EQ( WriteFactory::QualifiedName() , WriteName );
	EXPECT_EQ( ReadFactory::QualifiedName() , ReadName );
}

TEST( VertexFactories , ReadFlagsPerComponent )
{
	const ReadFactory factory = MakeReadFactory();
	struct Case { std::vector< bool > flags ; bool position , normal , all; };
	const Case cases[] =
	{
		{ { true , true , true , true , true , true } , true , true , true } ,
		{ { false , false , false , true , true , true } , false , true , false } ,
		{ { true , false , true , true , true , true } , false , true , false } ,
		{ { true , true , true , true , true , false } , true , false , false } ,
		{ { true , true , true , false , true , true } , true , false , false } ,
		{ { true , true , true } , true , false , false } ,   // missing flags count as unset
		{ {} , false , false , false } ,
	};
	for( const Case &c : cases )
	{
		// Component 0 looks at flags 0 to 2 and component 1 at flags 3 to 5. One unset flag clears
		// its own component and the overall answer, but leaves the other component alone.
		EXPECT_EQ( factory.componentHasReadProperties( 0 , c.flags ) , c.position );
		EXPECT_EQ( factory.componentHasReadProperties( 1 , c.flags ) , c.normal );
		EXPECT_EQ( factory.hasReadProperties( c.flags ) , c.all );
		// The array form is compared only where a case supplies six flags, since the copy below
		// would otherwise read past the end of the vector.
		if( c.flags.size()==6 )
		{
			bool array[6];
			for( int i=0 ; i<6 ; i++ ) array[i] = c.flags[i];
			EXPECT_EQ( factory.hasReadProperties( array ) , c.all );
		}
	}
	std::vector< Vantrel::PlyProperty > properties;
	EXPECT_FALSE( factory.coversReadProperties( properties ) );
	// Coverage goes by name: neither the order nor the extra "red" matters, and the answer stays
	// false until the one absent name, "ny", is added.
	for( const char *name : { "nz" , "x" , "y" , "z" , "red" , "nx" } ) properties.push_back( Vantrel::PlyProperty( name , 0 , 0 , 0 ) );
	EXPECT_FALSE( factory.coversReadProperties( properties ) );
	properties.push_back( Vantrel::PlyProperty( "ny" , 0 , 0 , 0 ) );
	EXPECT_TRUE( factory.coversReadProperties( properties ) );
}

TEST( VertexFactories , EqualityComparesKindDiskTypeAndPrefix )
{
	EXPECT_TRUE( NamedPoint( "vf" , DOUBLE ).equals( NamedPoint( "vf" , DOUBLE ) ) );
	EXPECT_FALSE( NamedPoint( "vf" , DOUBLE ).equals( NamedPoint( "uv" , DOUBLE ) ) );
	EXPECT_FALSE( NamedPoint( "vf" , DOUBLE ).equals( NamedPoint( "vf" , FLOAT ) ) );
	// A vector field equals a point factory with the prefix "vf", so the comparison sees the kind,
	// prefix and disk type and not which alias built the object.
	EXPECT_TRUE( VectorField( DOUBLE ).equals( NamedPoint( "vf" , DOUBLE ) ) );
	EXPECT_TRUE( Position( FLOAT ).equals( Position( FLOAT ) ) );
	EXPECT_FALSE( Position( FLOAT ).equals( Position( DOUBLE ) ) );
	EXPECT_FALSE( Normal( INT ).equals( Normal( UINT ) ) );
	EXPECT_TRUE( MakeWriteFactory().equals( MakeWriteFactory() ) );
	// One component with another disk type is enough to make the composites unequal.
	const WriteFactory other{ Position( DOUBLE ) , Normal( DOUBLE ) , VectorField( FLOAT ) };
	EXPECT_FALSE( MakeWriteFactory().equals( other ) );
}

// Each disk type names its PLY type code.
TEST( VertexFactories , DiskTypesGiveTheirPlyTypeCodes )
{
	// Matched by position with plyTypes. The codes are not in step with the disk types: INT gives
	// 3 while UCHAR, listed before it, gives 5.
	const int diskTypes[] = { CHAR , UCHAR , INT , UINT , FLOAT , DOUBLE };
	const int plyTypes[] = { 1 , 5 , 3 , 7 , 9 , 10 };
	for( int i=0 ; i<6 ; i++ ) EXPECT_EQ( ToPlyType( diskTypes[i] ) , plyTypes[i] ) << diskTypes[i];
}

TEST( VertexFactoriesErrors , BoundsAndTypeErrorsAreFatal )
{
	const WriteFactory writer = MakeWriteFactory();
	const ReadFactory reader = MakeReadFactory();
	// Nine properties make 9 the first index out of range. Reports of a composite name the inner
	// method with a leading underscore, while those of a single component, further down, name the
	// public method.
	EXPECT_ERROR( writer.plyReadProperty( 9 ) , FatalReport( "PlyData.h" , WriteName + "::_plyReadProperty" , "read property out of bounds" ) );
	EXPECT_ERROR( writer.plyWriteProperty( 9 ) , FatalReport( "PlyData.h" , WriteName + "::_plyWriteProperty" , "write property out of bounds" ) );
	EXPECT_ERROR( writer.plyStaticReadProperty( 9 ) , FatalReport( "PlyData.h" , WriteName + "::_plyStaticReadProperty" , "read property out of bounds" ) );
	EXPECT_ERROR( writer.plyStaticWriteProperty( 100 ) , FatalReport( "PlyData.h" , WriteName + "::_plyStaticWriteProperty" , "write property out of bounds" ) );
	EXPECT_ERROR( reader.plyStaticReadProperty( 6 ) , FatalReport( "PlyData.h" , ReadName + "::_plyStaticReadProperty" , "read property out of bounds" ) );

	EXPECT_ERROR( Position( DOUBLE ).plyReadProperty( 3 ) ,
		FatalReport( "PlyData.h" , "Tolvane::DataFactory::PositionFactory<double,3>::plyReadProperty" , "read property out of bounds" ) );
	EXPECT_ERROR( Normal( DOUBLE ).plyStaticWriteProperty( 3 ) ,
		FatalReport( "PlyData.h" , "Tolvane::DataFactory::NormalFactory<double,3>::plyStaticWriteProperty" , "write property out of bounds" ) );
	EXPECT_ERROR( NamedPoint( "p" , DOUBLE ).plyWriteProperty( 4 ) ,
		FatalReport( "PlyData.h" , "Tolvane::DataFactory::PointFactory<double,3>::plyWriteProperty" , "write property out of bounds" ) );
	EXPECT_ERROR( VectorField( DOUBLE ).plyStaticReadProperty( 3 ) ,
		FatalReport( "PlyData.h" , "Tolvane::DataFactory::PointFactory<double,3>::plyStaticReadProperty" , "read property out of bounds" ) );

	EXPECT_ERROR( ToPlyType( 6 ) , FatalReport( "PlyData.h" , "Tolvane::DataFactory::ToPlyType" , "Unrecognized type: 6" ) );
	// A leaf with a bad disk type fails as soon as a description is asked for.
	EXPECT_ERROR( Position( 6 ).plyStaticReadProperty( 0 ) , FatalReport( "PlyData.h" , "Tolvane::DataFactory::ToPlyType" , "Unrecognized type: 6" ) );
}
