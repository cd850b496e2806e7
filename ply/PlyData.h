#pragma once

// Vertex data factories: each describes one per-vertex value type to the PLY library (its properties,
// where they live in a record or a packed buffer, its default). The composite Factory joins several into
// one vertex record.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/Algebra.h"
#include "ply/PlyFile.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace DataFactory
	{
		/// Number type a leaf factory uses on disk.
		enum DiskType : int { CHAR=0 , UCHAR=1 , INT=2 , UINT=3 , FLOAT=4 , DOUBLE=5 };

		/// The PLY type code of a DiskType: CHAR 1, UCHAR 5, INT 3, UINT 7, FLOAT 9, DOUBLE 10 (fatal for anything else).
		inline int ToPlyType( int diskType )
		{
			switch( diskType )
			{
				case CHAR: return Vantrel::PLY_CHAR;
				case UCHAR: return Vantrel::PLY_UCHAR;
				case INT: return Vantrel::PLY_INT;
				case UINT: return Vantrel::PLY_UINT;
				case FLOAT: return Vantrel::PLY_FLOAT;
				case DOUBLE: return Vantrel::PLY_DOUBLE;
				default: ErrorOut( __FILE__ , __LINE__ , "Tolvane::DataFactory::ToPlyType" , "Unrecognized type: " , diskType );
			}
		}

		/// The interface of a vertex factory for values of type Value; FactoryType is the factory's own type.
		/// The "read" operations describe properties for reading, the "write" ones for writing. Two layouts place a
		/// composite's parts: the record layout (where the value type keeps them; the Static operations) and the packed
		/// layout (back to back, packedSize each, in declaration order).
		template< typename Value , typename FactoryType >
		struct _Factory
		{
			typedef Value VertexType;
			virtual ~_Factory( void ) = default;

			/// The value a record holds before it is read.
			virtual Value defaultValue( void ) const = 0;
			/// Number of properties read / written.
			virtual unsigned int readPropertyCount( void ) const = 0;
			virtual unsigned int writePropertyCount( void ) const = 0;
			/// True when every read property's name occurs among the given properties (an empty list covers nothing,
			/// unless there is nothing to read).
			virtual bool coversReadProperties( const std::vector< Vantrel::PlyProperty > &properties ) const
			{
				if( !readPropertyCount() ) return true;
				if( properties.empty() ) return false;
				for( unsigned int i=0 ; i<readPropertyCount() ; i++ )
				{
					const std::string name = plyReadProperty( i ).name;
					bool found = false;
					for( const Vantrel::PlyProperty &p : properties ) if( p.name==name ){ found = true ; break; }
					if( !found ) return false;
				}
				return true;
			}
			/// True when the flags (one per read property, in order) show all properties the value needs.
			virtual bool hasReadProperties( const std::vector< bool > &flags ) const = 0;
			/// The same on an array of readPropertyCount() flags.
			virtual bool hasReadProperties( const bool *flags ) const = 0;
			/// Description of read / write property idx, offsets in the packed layout.
			virtual Vantrel::PlyProperty plyReadProperty( unsigned int idx ) const = 0;
			virtual Vantrel::PlyProperty plyWriteProperty( unsigned int idx ) const = 0;
			/// Bytes of one value in the packed layout.
			virtual size_t packedSize( void ) const = 0;
			/// Description of read / write property idx, offsets in the record layout.
			virtual Vantrel::PlyProperty plyStaticReadProperty( unsigned int idx ) const = 0;
			virtual Vantrel::PlyProperty plyStaticWriteProperty( unsigned int idx ) const = 0;
			/// True when the other factory describes the value the same way.
			virtual bool equals( const FactoryType &other ) const = 0;
		};

		/// Shared behaviour of the leaf factories: one Point< double , 3 > as three "double" items in memory,
		/// component i at offset 8 i, stored on disk as diskType. FactoryType gives the property names and its
		/// qualified name for the bounds messages.
		template< typename FactoryType >
		struct _Point3Factory : public _Factory< Point< double , 3 > , FactoryType >
		{
			typedef Point< double , 3 > Value;
			int diskType;

			explicit _Point3Factory( int diskType_ ) : diskType( diskType_ ) {}

			Value defaultValue( void ) const override { return Value(); }
			unsigned int readPropertyCount( void ) const override { return 3; }
			unsigned int writePropertyCount( void ) const override { return 3; }
			bool hasReadProperties( const std::vector< bool > &flags ) const override { return flags.size()>=3 && flags[0] && flags[1] && flags[2]; }
			bool hasReadProperties( const bool *flags ) const override { return flags[0] && flags[1] && flags[2]; }
			Vantrel::PlyProperty plyReadProperty( unsigned int idx ) const override { return _property( idx , readPropertyCount() , "::plyReadProperty" , "read property out of bounds" ); }
			Vantrel::PlyProperty plyWriteProperty( unsigned int idx ) const override { return _property( idx , writePropertyCount() , "::plyWriteProperty" , "write property out of bounds" ); }
			Vantrel::PlyProperty plyStaticReadProperty( unsigned int idx ) const override { return _property( idx , readPropertyCount() , "::plyStaticReadProperty" , "read property out of bounds" ); }
			Vantrel::PlyProperty plyStaticWriteProperty( unsigned int idx ) const override { return _property( idx , writePropertyCount() , "::plyStaticWriteProperty" , "write property out of bounds" ); }
			size_t packedSize( void ) const override { return sizeof( Value ); }

		private:
			Vantrel::PlyProperty _property( unsigned int idx , unsigned int count , const char *operation , const char *message ) const
			{
				if( idx>=count ) ErrorOut( __FILE__ , __LINE__ , ( std::string( FactoryType::QualifiedName() ) + operation ).c_str() , message );
				return Vantrel::PlyProperty( static_cast< const FactoryType & >( *this ).propertyName( idx ) , ToPlyType( diskType ) , Vantrel::PLY_DOUBLE , static_cast< int >( sizeof( double )*idx ) );
			}
		};

		template< typename Real , unsigned int Dim > struct PositionFactory;
		template< typename Real , unsigned int Dim > struct NormalFactory;
		template< typename Real , unsigned int Dim > struct PointFactory;
		template< typename Real , unsigned int Dim > struct VectorFieldFactory;

		/// A vertex position: properties "x", "y", "z".
		template<>
		struct PositionFactory< double , 3 > : public _Point3Factory< PositionFactory< double , 3 > >
		{
			explicit PositionFactory( int diskType_=DOUBLE ) : _Point3Factory( diskType_ ) {}
			static const char *QualifiedName( void ) { return "Tolvane::DataFactory::PositionFactory<double,3>"; }
			static std::string TypeName( void ) { return std::string( "struct " ) + QualifiedName(); }
			std::string propertyName( unsigned int idx ) const { static const char *names[] = { "x" , "y" , "z" } ; return names[idx]; }
			bool equals( const PositionFactory &other ) const override { return diskType==other.diskType; }
		};

		/// A vertex normal: properties "nx", "ny", "nz".
		template<>
		struct NormalFactory< double , 3 > : public _Point3Factory< NormalFactory< double , 3 > >
		{
			explicit NormalFactory( int diskType_=DOUBLE ) : _Point3Factory( diskType_ ) {}
			static const char *QualifiedName( void ) { return "Tolvane::DataFactory::NormalFactory<double,3>"; }
			static std::string TypeName( void ) { return std::string( "struct " ) + QualifiedName(); }
			std::string propertyName( unsigned int idx ) const { static const char *names[] = { "nx" , "ny" , "nz" } ; return names[idx]; }
			bool equals( const NormalFactory &other ) const override { return diskType==other.diskType; }
		};

		/// A named point: properties prefix + "_" + component index ("p_0", "p_1", "p_2").
		template<>
		struct PointFactory< double , 3 > : public _Point3Factory< PointFactory< double , 3 > >
		{
			std::string prefix;
			explicit PointFactory( const std::string &prefix_ , int diskType_=DOUBLE ) : _Point3Factory( diskType_ ) , prefix( prefix_ ) {}
			static const char *QualifiedName( void ) { return "Tolvane::DataFactory::PointFactory<double,3>"; }
			static std::string TypeName( void ) { return std::string( "struct " ) + QualifiedName(); }
			std::string propertyName( unsigned int idx ) const { return prefix + "_" + std::to_string( idx ); }
			bool equals( const PointFactory &other ) const override { return diskType==other.diskType && prefix==other.prefix; }
		};

		/// The vector field: a PointFactory with prefix "vf" ("vf_0", "vf_1", "vf_2").
		template<>
		struct VectorFieldFactory< double , 3 > : public PointFactory< double , 3 >
		{
			explicit VectorFieldFactory( int diskType_=DOUBLE ) : PointFactory( "vf" , diskType_ ) {}
			static std::string TypeName( void ) { return "struct Tolvane::DataFactory::VectorFieldFactory<double,3>"; }
		};

		namespace _detail
		{
			// Components back to back in declaration order.
			template< typename ... Values > struct Storage;
			template< typename V >
			struct Storage< V >
			{
				V value;
				template< unsigned int I > auto &get( void ){ static_assert( I==0 , "component index out of range" ) ; return value; }
				template< unsigned int I > const auto &get( void ) const { static_assert( I==0 , "component index out of range" ) ; return value; }
				bool operator == ( const Storage &s ) const { return value==s.value; }
			};
			template< typename V , typename ... Vs >
			struct Storage< V , Vs ... >
			{
				V value;
				Storage< Vs ... > rest;
				template< unsigned int I > auto &get( void ){ if constexpr( I==0 ) return ( value ) ; else return rest.template get< I-1 >(); }
				template< unsigned int I > const auto &get( void ) const { if constexpr( I==0 ) return ( value ) ; else return rest.template get< I-1 >(); }
				bool operator == ( const Storage &s ) const { return value==s.value && rest==s.rest; }
			};

			template< typename Real > struct RealName;
			template<> struct RealName< double > { static const char *Get( void ){ return "double"; } };
			template<> struct RealName< float > { static const char *Get( void ){ return "float"; } };
		}

		/// The composite vertex value: component k of type Vk, in declaration order in memory, reached by get< k >().
		template< typename Real , typename ... Values >
		struct VectorTypeUnion
		{
			static_assert( sizeof ... ( Values )>0 , "a vertex value has at least one component" );
			_detail::Storage< Values ... > components;

			template< unsigned int I > auto &get( void ){ return components.template get< I >(); }
			template< unsigned int I > const auto &get( void ) const { return components.template get< I >(); }
			bool operator == ( const VectorTypeUnion &v ) const { return components==v.components; }
			bool operator != ( const VectorTypeUnion &v ) const { return !( *this==v ); }
		};

		/// Joins the factories F1 ... Fn into one vertex record, VectorTypeUnion< Real , F1::VertexType , ... >,
		/// whose properties are those of its parts in order. Bounds messages name the full template.
		template< typename Real , typename ... Factories >
		struct Factory : public _Factory< VectorTypeUnion< Real , typename Factories::VertexType ... > , Factory< Real , Factories ... > >
		{
			typedef VectorTypeUnion< Real , typename Factories::VertexType ... > VertexType;
			static const unsigned int ComponentCount = sizeof ... ( Factories );
			std::tuple< Factories ... > factories;

			explicit Factory( const Factories & ... f ) : factories( f ... ) {}

			/// The composite's qualified name, as in its messages.
			static std::string QualifiedName( void )
			{
				std::string name = std::string( "Tolvane::DataFactory::Factory<" ) + _detail::RealName< Real >::Get();
				for( const std::string &component : { std::string( Factories::TypeName() ) ... } ) name += "," + component;
				return name + " >";
			}

			/// Byte position of component K in the record (VertexType).
			template< unsigned int K > static size_t RecordOffset( void )
			{
				const VertexType v{};
				return reinterpret_cast< const char * >( &v.template get< K >() ) - reinterpret_cast< const char * >( &v );
			}
			/// Byte position of component K in the packed layout.
			template< unsigned int K > size_t packedOffset( void ) const
			{
				if constexpr( K==0 ) return 0;
				else return packedOffset< K-1 >() + std::get< K-1 >( factories ).packedSize();
			}

			VertexType defaultValue( void ) const override { VertexType v ; _forEach( [&]( auto k ){ v.template get< k >() = std::get< k >( factories ).defaultValue(); } ) ; return v; }
			unsigned int readPropertyCount( void ) const override { unsigned int c = 0 ; _forEach( [&]( auto k ){ c += std::get< k >( factories ).readPropertyCount(); } ) ; return c; }
			unsigned int writePropertyCount( void ) const override { unsigned int c = 0 ; _forEach( [&]( auto k ){ c += std::get< k >( factories ).writePropertyCount(); } ) ; return c; }

			bool hasReadProperties( const std::vector< bool > &flags ) const override
			{
				bool has = true;
				_forEach( [&]( auto k ){ has = has && componentHasReadProperties( k , flags ); } );
				return has;
			}
			bool hasReadProperties( const bool *flags ) const override
			{
				bool has = true;
				unsigned int start = 0;
				_forEach( [&]( auto k ){ const auto &f = std::get< k >( factories ) ; has = has && f.hasReadProperties( flags+start ) ; start += f.readPropertyCount(); } );
				return has;
			}
			/// True when component k's check holds on its slice of the flags (those after the flags of components 0 to k-1).
			bool componentHasReadProperties( unsigned int k , const std::vector< bool > &flags ) const
			{
				if( k>=ComponentCount ) ErrorOut( __FILE__ , __LINE__ , ( QualifiedName() + "::componentHasReadProperties" ).c_str() , "component out of bounds" );
				bool has = false;
				size_t start = 0;
				_forEach( [&]( auto c )
				{
					const auto &f = std::get< c >( factories );
					const size_t end = start + f.readPropertyCount();
					if( c==k ) has = f.hasReadProperties( std::vector< bool >( flags.begin() + std::min( start , flags.size() ) , flags.begin() + std::min( end , flags.size() ) ) );
					start = end;
				} );
				return has;
			}

			Vantrel::PlyProperty plyReadProperty( unsigned int idx ) const override { return _lookup< 0 >( idx , false , false , "::_plyReadProperty" , "read property out of bounds" ); }
			Vantrel::PlyProperty plyWriteProperty( unsigned int idx ) const override { return _lookup< 0 >( idx , true , false , "::_plyWriteProperty" , "write property out of bounds" ); }
			Vantrel::PlyProperty plyStaticReadProperty( unsigned int idx ) const override { return _lookup< 0 >( idx , false , true , "::_plyStaticReadProperty" , "read property out of bounds" ); }
			Vantrel::PlyProperty plyStaticWriteProperty( unsigned int idx ) const override { return _lookup< 0 >( idx , true , true , "::_plyStaticWriteProperty" , "write property out of bounds" ); }

			size_t packedSize( void ) const override { size_t s = 0 ; _forEach( [&]( auto k ){ s += std::get< k >( factories ).packedSize(); } ) ; return s; }

			bool equals( const Factory &other ) const override { bool eq = true ; _forEach( [&]( auto k ){ eq = eq && std::get< k >( factories ).equals( std::get< k >( other.factories ) ); } ) ; return eq; }

		private:
			// Calls f( std::integral_constant< unsigned int , k > ) for k = 0 ... n-1 in order.
			template< typename F , unsigned int ... K > static void _forEach( F &&f , std::integer_sequence< unsigned int , K ... > ){ ( f( std::integral_constant< unsigned int , K >() ) , ... ); }
			template< typename F > static void _forEach( F &&f ){ _forEach( std::forward< F >( f ) , std::make_integer_sequence< unsigned int , sizeof ... ( Factories ) >() ); }

			// Property idx among components K ..., idx counted from component K's first property.
			template< unsigned int K >
			Vantrel::PlyProperty _lookup( unsigned int idx , bool write , bool record , const char *operation , const char *message ) const
			{
				if constexpr( K==sizeof ... ( Factories ) ) ErrorOut( __FILE__ , __LINE__ , ( QualifiedName() + operation ).c_str() , message );
				else
				{
					const auto &f = std::get< K >( factories );
					const unsigned int count = write ? f.writePropertyCount() : f.readPropertyCount();
					if( idx>=count ) return _lookup< K+1 >( idx-count , write , record , operation , message );
					Vantrel::PlyProperty p = record ? ( write ? f.plyStaticWriteProperty( idx ) : f.plyStaticReadProperty( idx ) ) : ( write ? f.plyWriteProperty( idx ) : f.plyReadProperty( idx ) );
					p.offset += static_cast< int >( record ? RecordOffset< K >() : packedOffset< K >() );
					return p;
				}
			}
		};
	}
}
