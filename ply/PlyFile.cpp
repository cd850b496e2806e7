#include "ply/PlyFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include <sys/stat.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"

using Tolvane::ErrorOut;
using Tolvane::Warn;

namespace Vantrel
{
	static_assert( sizeof( void * )==8 , "other blocks keep list pointers in 8-byte slots" );
	static_assert( sizeof( int )==4 && sizeof( long long )==8 , "the five forms are 32- and 64-bit integers" );

	namespace
	{
		const size_t StreamBufferSize = size_t(1)<<16;

		bool HasPlyEnding( const std::string &name ){ return name.size()>=4 && name.compare( name.size()-4 , 4 , ".ply" )==0; }
		std::string WithPlyEnding( const std::string &name ){ return HasPlyEnding( name ) ? name : name + ".ply"; }

		// Float to integer conversions truncate toward zero; values out of range saturate and NaN gives 0,
		// so no file content can trigger an undefined conversion.
		long long DoubleToLLong( double d )
		{
			if( !( d==d ) ) return 0;
			if( d>=9223372036854775808.0 ) return LLONG_MAX;
			if( d<-9223372036854775808.0 ) return LLONG_MIN;
			return static_cast< long long >( d );
		}
		int DoubleToInt( double d )
		{
			if( !( d==d ) ) return 0;
			if( d>=2147483648.0 ) return INT_MAX;
			if( d<=-2147483649.0 ) return INT_MIN;
			return static_cast< int >( d );
		}
		unsigned long long DoubleToULLong( double d )
		{
			if( !( d==d ) ) return 0;
			if( d>=18446744073709551616.0 ) return ULLONG_MAX;
			if( d>=0 ) return static_cast< unsigned long long >( d );
			return static_cast< unsigned long long >( DoubleToLLong( d ) );
		}

		// The five forms of each kind of value.
		PlyValue FromSigned( long long v )
		{
			PlyValue f;
			f.int_value = static_cast< int >( v ) , f.uint_value = static_cast< unsigned int >( v ) , f.llong_value = v , f.ullong_value = static_cast< unsigned long long >( v ) , f.double_value = static_cast< double >( v );
			return f;
		}
		PlyValue FromUnsigned( unsigned int v )
		{
			PlyValue f;
			f.int_value = static_cast< int >( v ) , f.uint_value = v , f.llong_value = v , f.ullong_value = v , f.double_value = v;
			return f;
		}
		PlyValue FromLLong( long long v )
		{
			PlyValue f;
			f.int_value = static_cast< int >( static_cast< unsigned int >( v ) ) , f.uint_value = static_cast< unsigned int >( v );
			f.llong_value = v , f.ullong_value = static_cast< unsigned long long >( v ) , f.double_value = static_cast< double >( v );
			return f;
		}
		PlyValue FromULLong( unsigned long long v )
		{
			PlyValue f;
			f.int_value = static_cast< int >( static_cast< unsigned int >( v ) ) , f.uint_value = static_cast< unsigned int >( v );
			f.llong_value = static_cast< long long >( v ) , f.ullong_value = v , f.double_value = static_cast< double >( v );
			return f;
		}
		PlyValue FromDouble( double d )
		{
			PlyValue f;
			f.double_value = d;
			f.int_value = DoubleToInt( d );
			f.llong_value = DoubleToLLong( d );
			f.uint_value = static_cast< unsigned int >( f.llong_value );
			f.ullong_value = DoubleToULLong( d );
			return f;
		}

		template< typename T > T Load( const void *address ){ T v ; std::memcpy( &v , address , sizeof( T ) ) ; return v; }
		template< typename T > void Save( void *address , T v ){ std::memcpy( address , &v , sizeof( T ) ); }

		// Strict conversions of a word [first,last). Integers: an optional sign and decimal digits only, in the range of
		// the type. Reals: what strtod reads in full, with strtod's value; std::from_chars gives the same (correctly
		// rounded) value for the plain decimal words it reads whole, and strtod takes the rest ('+', hexadecimal,
		// values out of range, spellings of nan and inf).
		inline bool IsDigit( char c ){ return c>='0' && c<='9'; }

		// Sign and magnitude; false for anything but [+-]digits or a magnitude beyond 64 bits.
		inline bool ParseInteger( const char *first , const char *last , bool &negative , uint64_t &magnitude )
		{
			negative = false;
			if( first<last && ( *first=='-' || *first=='+' ) ) negative = *first=='-' , first++;
			if( first==last ) return false;
			while( last-first>1 && *first=='0' ) first++;
			if( last-first>20 ) return false;
			uint64_t v = 0;
			// Nineteen digits cannot overflow; only a twentieth needs the check.
			const char *safe = last-first>19 ? first+19 : last;
			for( const char *c=first ; c<safe ; c++ )
			{
				if( !IsDigit( *c ) ) return false;
				v = v*10 + static_cast< uint64_t >( *c-'0' );
			}
			if( safe<last )
			{
				if( !IsDigit( *safe ) ) return false;
				const uint64_t d = static_cast< uint64_t >( *safe-'0' );
				if( v>( UINT64_MAX-d )/10 ) return false;
				v = v*10 + d;
			}
			magnitude = v;
			return true;
		}

		bool ParseReal( const char *first , const char *last , double &value )
		{
			// strtod would skip leading white space; a word has none.
			if( first==last || *first==' ' || ( *first>='\t' && *first<='\r' ) ) return false;
			if( *first!='+' )
			{
				const std::from_chars_result r = std::from_chars( first , last , value );
				// A NaN's payload is strtod's to give.
				if( r.ec==std::errc() && r.ptr==last && value==value ) return true;
			}
			// The C function needs a terminated copy; words are short, except in hostile files.
			char small[64];
			std::string large;
			const size_t n = static_cast< size_t >( last-first );
			char *copy = small;
			if( n>=sizeof( small ) ){ large.assign( first , last ) ; copy = &large[0]; }
			else{ std::memcpy( small , first , n ) ; small[n] = 0; }
			char *end = nullptr;
			const double v = std::strtod( copy , &end );
			if( end!=copy+n ) return false;
			value = v;
			return true;
		}

		// Largest magnitude of each integer type code, and whether it is signed.
		inline bool IntegerRange( int type , uint64_t &largest , bool &isSigned )
		{
			switch( type )
			{
				case PLY_CHAR: case PLY_INT_8:        largest = INT8_MAX   , isSigned = true  ; return true;
				case PLY_SHORT: case PLY_INT_16:      largest = INT16_MAX  , isSigned = true  ; return true;
				case PLY_INT: case PLY_INT_32:        largest = INT32_MAX  , isSigned = true  ; return true;
				case PLY_LONGLONG: case PLY_INT_64:   largest = INT64_MAX  , isSigned = true  ; return true;
				case PLY_UCHAR: case PLY_UINT_8:      largest = UINT8_MAX  , isSigned = false ; return true;
				case PLY_USHORT: case PLY_UINT_16:    largest = UINT16_MAX , isSigned = false ; return true;
				case PLY_UINT: case PLY_UINT_32:      largest = UINT32_MAX , isSigned = false ; return true;
				case PLY_ULONGLONG: case PLY_UINT_64: largest = UINT64_MAX , isSigned = false ; return true;
				default: return false;
			}
		}

		// What a word of the type must be, for messages.
		std::string TypeExpectation( int type )
		{
			uint64_t largest;
			bool isSigned;
			const std::string name = ( type>PLY_INVALID && type<PLY_END_TYPE ) ? PlyTypeNames[type] : "invalid";
			const std::string article = name[0]=='i' ? "an " : "a ";
			if( IntegerRange( type , largest , isSigned ) )
			{
				const std::string low = isSigned ? "-" + std::to_string( largest+1 ) : std::string( "0" );
				return article + name + " (a decimal integer from " + low + " to " + std::to_string( largest ) + ")";
			}
			return article + name + " (a decimal number)";
		}

		// A word as messages show it: quoted, cut after 64 characters.
		std::string Quoted( const char *first , const char *last )
		{
			const size_t n = static_cast< size_t >( last-first );
			return "\"" + std::string( first , std::min< size_t >( n , 64 ) ) + ( n>64 ? "...\"" : "\"" );
		}

		// The reports of a failed write: pending output of a record is part of its last item's write.
		[[noreturn]] void WriteFailed( const PlyStream &stream , const char *function )
		{
			ErrorOut< Tolvane::IOFailure >( __FILE__ , __LINE__ , function , "Failed to write file: " , stream.write_error() );
		}

		// Width and kind of each type code: the size in bytes, 0x10 added for the float types, 0 for no type.
		const unsigned char Kinds[] = { 0 , 1 , 2 , 4 , 8 , 1 , 2 , 4 , 8 , 0x14 , 0x18 , 1 , 1 , 2 , 2 , 4 , 4 , 8 , 8 , 0x14 , 0x18 };
		inline unsigned char Kind( int type ){ return ( type>PLY_INVALID && type<PLY_END_TYPE ) ? Kinds[type] : 0; }
		inline bool IsFloat( int type ){ return ( Kind( type ) & 0x10 )!=0; }

		// Integer types of one width, and a float type with a float type of its width, convert by copying the
		// bits: the five forms would give back exactly the same bytes. Records take this path without the forms.
		inline bool BitCopy( int diskType , int memoryType ){ const unsigned char k = Kind( diskType ) ; return k && k==Kind( memoryType ); }

		void ReverseItems( char *items , size_t count , int size ){ for( size_t k=0 ; k<count ; k++ ) std::reverse( items + k*size , items + ( k+1 )*size ); }

		// True when the text reads back to v the way the ASCII reader reads it (a double, narrowed for floats).
		template< typename Real >
		bool ReadsBack( const char *first , const char *last , Real v )
		{
			double d = 0;
			const std::from_chars_result r = std::from_chars( first , last , d );
			return r.ec==std::errc() && r.ptr==last && static_cast< Real >( d )==v;
		}

		// The "%g" text when it reads back exactly, else the same style with the fewest significant digits that do:
		// six digits would silently change coordinates that need more. The digits are those of the shortest
		// round-trip text. For a normal number with at most six of them they are also the digits "%g" prints (the
		// six-digit grid is coarser than the spacing of the type, so only one of its points reads back); subnormal
		// numbers are checked instead. The layout is that of "%g": fixed when -4 <= exponent < max( digits , 6 ),
		// else d.ddde+XX, trailing zeros dropped.
		template< typename Real >
		std::to_chars_result WriteReal( char *first , char *last , Real v )
		{
			if( v!=0 && std::fabs( v )<std::numeric_limits< Real >::min() )
			{
				const std::to_chars_result g = std::to_chars( first , last , v , std::chars_format::general , 6 );
				if( g.ec==std::errc() && ReadsBack( first , g.ptr , v ) ) return g;
			}
			char shortest[64];
			const std::to_chars_result s = std::to_chars( shortest , shortest+sizeof( shortest ) , v , std::chars_format::scientific );
			if( s.ec!=std::errc() ) return s;
			const size_t length = s.ptr - shortest;
			if( !std::isfinite( v ) || static_cast< size_t >( last-first )<length+32 )
			{
				if( static_cast< size_t >( last-first )<length ) return { last , std::errc::value_too_large };
				std::memcpy( first , shortest , length );
				return { first+length , std::errc() };
			}
			// Split into sign, significant digits and the decimal exponent of the first digit.
			const char *c = shortest;
			const bool negative = *c=='-';
			if( negative ) c++;
			char digits[32];
			int count = 0 , beforePoint = 0 , leadingZeros = 0;
			bool point = false , significant = false;
			for( ; c<s.ptr && *c!='e' ; c++ )
			{
				if( *c=='.' ){ point = true ; continue; }
				if( !point ) beforePoint++;
				if( *c=='0' && !significant ){ leadingZeros++ ; continue; }
				significant = true;
				digits[count++] = *c;
			}
			int exponent = 0;
			if( c<s.ptr ) std::from_chars( c + 1 + ( c[1]=='+' ) , s.ptr , exponent );
			while( count && digits[count-1]=='0' ) count--;

			char *out = first;
			if( negative ) *out++ = '-';
			if( !count ){ *out++ = '0' ; return { out , std::errc() }; }
			const int x = beforePoint - leadingZeros - 1 + exponent;
			const int precision = std::max( count , 6 );
			if( x>=-4 && x<precision )
			{
				if( x<0 )
				{
					*out++ = '0' , *out++ = '.';
					for( int k=0 ; k<-x-1 ; k++ ) *out++ = '0';
					for( int k=0 ; k<count ; k++ ) *out++ = digits[k];
				}
				else
				{
					for( int k=0 ; k<=x ; k++ ) *out++ = k<count ? digits[k] : '0';
					if( count>x+1 )
					{
						*out++ = '.';
						for( int k=x+1 ; k<count ; k++ ) *out++ = digits[k];
					}
				}
			}
			else
			{
				*out++ = digits[0];
				if( count>1 )
				{
					*out++ = '.';
					for( int k=1 ; k<count ; k++ ) *out++ = digits[k];
				}
				*out++ = 'e' , *out++ = x<0 ? '-' : '+';
				const int magnitude = x<0 ? -x : x;
				if( magnitude<10 ) *out++ = '0';
				out = std::to_chars( out , last , magnitude ).ptr;
			}
			return { out , std::errc() };
		}

		void *ReadPointer( const char *address ){ return Load< void * >( address ); }
		void WritePointer( char *address , const void *pointer ){ Save< const void * >( address , pointer ); }

		[[noreturn]] void BinaryReadFailed( void ){ ErrorOut( __FILE__ , __LINE__ , "Vantrel::get_binary_item" , "fread() failed -- aborting." ); }

		// One binary item, its bytes as they are in the file, into memory: bits copied where the types allow, float
		// widths converted directly, everything else through the five forms. Every record reader converts through here
		// or through ConvertRun, which does the same per type pair.
		void ConvertItem( const char *source , bool swap , char *address , int diskType , int memoryType )
		{
			const int size = ply_type_size( diskType );
			char bytes[8];
			std::memcpy( bytes , source , size );
			if( swap ) std::reverse( bytes , bytes+size );
			if( BitCopy( diskType , memoryType ) ) std::memcpy( address , bytes , size );
			else if( IsFloat( diskType ) && IsFloat( memoryType ) )
			{
				const double d = size==4 ? static_cast< double >( Load< float >( bytes ) ) : Load< double >( bytes );
				if( ply_type_size( memoryType )==4 ) Save( address , static_cast< float >( d ) );
				else Save( address , d );
			}
			else store_item( address , memoryType , get_stored_item( bytes , diskType ) );
		}

		// Reads one item from the stream and converts it (fatal when it cannot be read whole, as get_binary_item).
		void ReadBinaryItem( PlyStream &file , bool swap , char *address , int diskType , int memoryType )
		{
			char bytes[8];
			const int size = ply_type_size( diskType );
			if( !size || !file.read_item( bytes , size ) ) BinaryReadFailed();
			ConvertItem( bytes , swap , address , diskType , memoryType );
		}

		inline uint8_t ByteSwap( uint8_t v ){ return v; }
		inline uint16_t ByteSwap( uint16_t v ){ return __builtin_bswap16( v ); }
		inline uint32_t ByteSwap( uint32_t v ){ return __builtin_bswap32( v ); }
		inline uint64_t ByteSwap( uint64_t v ){ return __builtin_bswap64( v ); }
		inline int8_t ByteSwap( int8_t v ){ return v; }
		inline int16_t ByteSwap( int16_t v ){ return static_cast< int16_t >( __builtin_bswap16( static_cast< uint16_t >( v ) ) ); }
		inline int32_t ByteSwap( int32_t v ){ return static_cast< int32_t >( __builtin_bswap32( static_cast< uint32_t >( v ) ) ); }

		// The unsigned word of an item's bits, reversed when the file's byte order is not the host's.
		template< bool Swap , typename U > inline U LoadBits( const char *p ){ U v ; std::memcpy( &v , p , sizeof( U ) ) ; return Swap ? ByteSwap( v ) : v; }
		template< typename U > struct FloatOfBits;
		template<> struct FloatOfBits< uint32_t >{ typedef float Type; };
		template<> struct FloatOfBits< uint64_t >{ typedef double Type; };

		// One stored scalar of a fixed-size binary record: its byte offset in the file's record and in the caller's.
		struct BlockItem
		{
			size_t disk_offset;
			int disk_type , memory_type;
			size_t memory_offset;
		};

		// Converts one property of n consecutive records from the buffer: what ConvertItem does item by item, with the
		// decision taken once for the run.
		template< bool Swap >
		void ConvertRun( const BlockItem &item , const char *records , size_t recordSize , char *destination , size_t stride , size_t n )
		{
			const char *s = records + item.disk_offset;
			char *d = destination + item.memory_offset;
			const int diskSize = ply_type_size( item.disk_type );
			auto copy = [&]( auto word )
			{
				typedef decltype( word ) U;
				for( size_t r=0 ; r<n ; r++ ) Save( d + r*stride , LoadBits< Swap , U >( s + r*recordSize ) );
			};
			auto widen = [&]( auto word )
			{
				typedef decltype( word ) U;
				typedef typename FloatOfBits< U >::Type From;
				const bool toFloat = ply_type_size( item.memory_type )==4;
				for( size_t r=0 ; r<n ; r++ )
				{
					From f;
					const U bits = LoadBits< Swap , U >( s + r*recordSize );
					std::memcpy( &f , &bits , sizeof( f ) );
					const double v = static_cast< double >( f );
					if( toFloat ) Save( d + r*stride , static_cast< float >( v ) );
					else Save( d + r*stride , v );
				}
			};
			if( BitCopy( item.disk_type , item.memory_type ) ) switch( diskSize )
			{
				case 1: copy( uint8_t() ) ; break;
				case 2: copy( uint16_t() ) ; break;
				case 4: copy( uint32_t() ) ; break;
				default: copy( uint64_t() );
			}
			else if( IsFloat( item.disk_type ) && IsFloat( item.memory_type ) )
			{
				if( diskSize==4 ) widen( uint32_t() );
				else widen( uint64_t() );
			}
			else for( size_t r=0 ; r<n ; r++ ) ConvertItem( s + r*recordSize , Swap , d + r*stride , item.disk_type , item.memory_type );
		}

		// Binary records made of a list only, with counts of type Count and items copied bit for bit: copies the items
		// of consecutive records whose count is length into consecutive slots, and stops at the first other count.
		// @return the number of records copied.
		template< typename Count , bool Swap , typename Item >
		size_t CopyFixedLists( const char *source , size_t records , int length , char *slots )
		{
			const size_t slotSize = static_cast< size_t >( length )*sizeof( Item ) , recordSize = sizeof( Count ) + slotSize;
			for( size_t r=0 ; r<records ; r++ , source += recordSize , slots += slotSize )
			{
				Count c;
				std::memcpy( &c , source , sizeof( c ) );
				if( Swap ) c = ByteSwap( c );
				if( static_cast< int >( c )!=length ) return r;
				if( slotSize==12 ) std::memcpy( slots , source + sizeof( Count ) , 12 );
				else std::memcpy( slots , source + sizeof( Count ) , slotSize );
				if( Swap ) for( int k=0 ; k<length ; k++ ) Save( slots + k*sizeof( Item ) , LoadBits< true , Item >( slots + k*sizeof( Item ) ) );
			}
			return records;
		}

		typedef size_t ( *FixedListCopier )( const char * , size_t , int , char * );

		// The copier for a count type (an integer type of at most 4 bytes; its int form is its value, as for
		// get_stored_item) and an item size, or nullptr when the record layout takes the general path.
		template< bool Swap , typename Item >
		FixedListCopier FixedListCopierFor( int countType )
		{
			switch( countType )
			{
				case PLY_CHAR: case PLY_INT_8: return CopyFixedLists< int8_t , Swap , Item >;
				case PLY_UCHAR: case PLY_UINT_8: return CopyFixedLists< uint8_t , Swap , Item >;
				case PLY_SHORT: case PLY_INT_16: return CopyFixedLists< int16_t , Swap , Item >;
				case PLY_USHORT: case PLY_UINT_16: return CopyFixedLists< uint16_t , Swap , Item >;
				case PLY_INT: case PLY_INT_32: case PLY_UINT: case PLY_UINT_32: return CopyFixedLists< uint32_t , Swap , Item >;
				default: return nullptr;
			}
		}
		template< bool Swap >
		FixedListCopier FixedListCopierFor( int countType , int itemSize )
		{
			switch( itemSize )
			{
				case 1: return FixedListCopierFor< Swap , uint8_t >( countType );
				case 2: return FixedListCopierFor< Swap , uint16_t >( countType );
				case 4: return FixedListCopierFor< Swap , uint32_t >( countType );
				case 8: return FixedListCopierFor< Swap , uint64_t >( countType );
				default: return nullptr;
			}
		}
	}

	int native_binary_type( void )
	{
		static const int type = []( void )
		{
			const uint16_t probe = 1;
			unsigned char first;
			std::memcpy( &first , &probe , 1 );
			return first==1 ? FILE_BINARY_LITTLE_ENDIAN : FILE_BINARY_BIG_ENDIAN;
		}();
		return type;
	}

	////////////////
	// PlyStream //
	////////////////

	PlyStream::~PlyStream( void ){ close(); }

	bool PlyStream::open_read( const std::string &fileName )
	{
		close();
		_fp = std::fopen( fileName.c_str() , "rb" );
		if( !_fp ) return false;
		std::setvbuf( _fp , nullptr , _IONBF , 0 );
		_write_failed = false;
		_buffer.resize( StreamBufferSize );
		_pos = _end = _wpos = 0 , _file_offset = 0;
		_size = UINT64_MAX;
		// The size bounds what the declared counts can claim. Only a regular file has one: a pipe, a FIFO or a
		// device may seek and still report no size worth trusting.
		struct stat st;
		if( ::fstat( ::fileno( _fp ) , &st )==0 && S_ISREG( st.st_mode ) && std::fseek( _fp , 0 , SEEK_END )==0 )
		{
			long size = std::ftell( _fp );
			if( size>=0 && std::fseek( _fp , 0 , SEEK_SET )==0 ) _size = static_cast< uint64_t >( size );
			else std::rewind( _fp );
		}
		return true;
	}

	void PlyStream::open_memory( const void *data , size_t size )
	{
		close();
		_memory = true;
		_buffer.assign( static_cast< const char * >( data ) , static_cast< const char * >( data ) + size );
		_pos = 0 , _end = size , _wpos = 0 , _file_offset = size;
		_size = size;
	}

	void PlyStream::open_write( const std::string &fileName ){ open_write( std::unique_ptr< Tolvane::OutputFile >( new Tolvane::OutputFile( fileName ) ) ); }

	void PlyStream::open_write( std::unique_ptr< Tolvane::OutputFile > out )
	{
		close();
		_out = std::move( out );
		_write_failed = false;
		_buffer.resize( StreamBufferSize );
		_pos = _end = _wpos = 0 , _file_offset = 0;
		_size = UINT64_MAX;
	}

	bool PlyStream::close( void )
	{
		bool ok = true;
		if( _out )
		{
			ok = _flush();
			try{ _out->commit(); }
			catch( const Tolvane::Exception & ){ ok = false , _write_failed = true; }
			_failure = _out->failure();
			_out.reset();
		}
		if( _fp && std::fclose( _fp )!=0 ) ok = false;
		_fp = nullptr , _memory = false;
		_pos = _end = _wpos = 0;
		return ok;
	}

	void PlyStream::discard( void )
	{
		if( _out ){ _out->discard() ; _out.reset(); }
		close();
	}

	std::string PlyStream::write_error( void ) const { return _out ? _out->failure() : _failure; }

	bool PlyStream::_fill( void )
	{
		if( !_fp ) return false;
		_pos = _end = 0;
		size_t n = std::fread( _buffer.data() , 1 , _buffer.size() , _fp );
		_end = n , _file_offset += n;
		return n>0;
	}

	bool PlyStream::_read_slow( void *destination , size_t n )
	{
		char *out = static_cast< char * >( destination );
		while( n )
		{
			if( _pos==_end && !_fill() ) return false;
			size_t k = std::min( n , _end-_pos );
			std::memcpy( out , _buffer.data()+_pos , k );
			_pos += k , out += k , n -= k;
		}
		return true;
	}

	bool PlyStream::skip( uint64_t n )
	{
		while( n )
		{
			if( _pos==_end && !_fill() ) return false;
			size_t k = static_cast< size_t >( std::min< uint64_t >( n , _end-_pos ) );
			_pos += k , n -= k;
		}
		return true;
	}

	void PlyStream::reserve( size_t n )
	{
		if( _memory || _out || _buffer.size()>=n ) return;
		// The unread bytes stay where they are; the buffer only grows.
		_buffer.resize( n );
	}

	size_t PlyStream::gather( size_t n )
	{
		n = std::min( n , _buffer.size() );
		if( _end-_pos>=n || !_fp ) return _end-_pos;
		// Move the unread tail to the front, then fill behind it.
		if( _pos ) std::memmove( _buffer.data() , _buffer.data()+_pos , _end-_pos );
		_end -= _pos , _pos = 0;
		while( _end<n )
		{
			const size_t got = std::fread( _buffer.data()+_end , 1 , _buffer.size()-_end , _fp );
			if( !got ) break;
			_end += got , _file_offset += got;
		}
		return _end;
	}

	bool PlyStream::read_line( std::string &line )
	{
		line.clear();
		bool got = false;
		while( true )
		{
			if( _pos==_end && !_fill() ) return got;
			got = true;
			const char *begin = _buffer.data()+_pos;
			const void *newline = std::memchr( begin , '\n' , _end-_pos );
			if( newline )
			{
				size_t k = static_cast< const char * >( newline ) - begin;
				line.append( begin , k );
				_pos += k+1;
				return true;
			}
			line.append( begin , _end-_pos );
			_pos = _end;
		}
	}

	bool PlyStream::next_line( const char *&begin , const char *&end )
	{
		size_t scanned = 0;
		while( true )
		{
			const char *first = _buffer.data()+_pos;
			const size_t available = _end-_pos;
			const void *newline = available>scanned ? std::memchr( first+scanned , '\n' , available-scanned ) : nullptr;
			if( newline )
			{
				begin = first , end = static_cast< const char * >( newline );
				_pos += ( end-first ) + 1;
				return true;
			}
			scanned = available;
			if( available>=_buffer.size() ) break;
			if( gather( available+1 )==available )
			{
				// The end of the file: a last line without its newline, or nothing.
				if( !available ) return false;
				begin = _buffer.data()+_pos , end = begin + available;
				_pos = _end;
				return true;
			}
		}
		// A line longer than the buffer: gathered in a string of its own, piece by piece.
		_long_line.assign( _buffer.data()+_pos , _end-_pos );
		_pos = _end;
		while( _fill() )
		{
			const char *first = _buffer.data()+_pos;
			const void *newline = std::memchr( first , '\n' , _end-_pos );
			if( newline )
			{
				const size_t k = static_cast< const char * >( newline ) - first;
				_long_line.append( first , k );
				_pos += k+1;
				break;
			}
			_long_line.append( first , _end-_pos );
			_pos = _end;
		}
		begin = _long_line.data() , end = begin + _long_line.size();
		return true;
	}

	bool PlyStream::_flush( void )
	{
		if( _wpos && !_write_failed && !_out->write( _buffer.data() , _wpos ) ) _write_failed = true;
		_wpos = 0;
		return !_write_failed;
	}

	bool PlyStream::_write_slow( const void *source , size_t n )
	{
		if( !_out ) return false;
		if( !_flush() ) return false;
		if( n>=_buffer.size() )
		{
			if( !_out->write( source , n ) ) _write_failed = true;
		}
		else std::memcpy( _buffer.data() , source , n ) , _wpos = n;
		return !_write_failed;
	}

	namespace
	{
		// read_words, with the line's copy only when asked for: record lines need none.
		bool SplitLine( PlyStream &stream , bool copy )
		{
			stream.words.clear();
			std::string &buffer = stream.words_buffer;
			if( !stream.read_line( buffer ) ){ buffer.clear() ; stream.line_copy.clear() ; return false; }
			if( copy )
			{
				for( char &c : buffer ) if( c=='\t' || c=='\r' ) c = ' ';
				stream.line_copy = buffer;
			}
			// Split in place: every space, tab and carriage return becomes a terminator; the string's own terminator ends the last word.
			char *c = &buffer[0] , *const end = c + buffer.size();
			auto blank = []( char x ){ return x==' ' || x=='\t' || x=='\r'; };
			while( c<end )
			{
				while( c<end && blank( *c ) ) *c++ = 0;
				if( c==end ) break;
				stream.words.push_back( c );
				while( c<end && !blank( *c ) ) c++;
			}
			return true;
		}
	}

	bool read_words( PlyStream &stream ){ return SplitLine( stream , true ); }

	//////////////////////
	// PlyOtherElement //
	//////////////////////

	void free_other_block( void *block , const PlyOtherProperties &otherProperties )
	{
		if( !block ) return;
		for( const PlyProperty &p : otherProperties.properties ) if( p.is_list ) std::free( ReadPointer( static_cast< const char * >( block ) + p.offset ) );
		std::free( block );
	}

	PlyOtherElement::PlyOtherElement( PlyOtherElement &&other ) noexcept
		: name( std::move( other.name ) ) , records( std::move( other.records ) ) , properties( std::move( other.properties ) )
	{
		other.records.clear();
	}

	PlyOtherElement &PlyOtherElement::operator = ( PlyOtherElement &&other ) noexcept
	{
		if( this!=&other )
		{
			for( void *block : records ) free_other_block( block , properties );
			name = std::move( other.name ) , records = std::move( other.records ) , properties = std::move( other.properties );
			other.records.clear();
		}
		return *this;
	}

	PlyOtherElement::~PlyOtherElement( void ){ for( void *block : records ) free_other_block( block , properties ); }

	/////////////////////
	// Item conversion //
	/////////////////////

	int find_type_code( const std::string &name )
	{
		for( int t=PLY_CHAR ; t<PLY_END_TYPE ; t++ ) if( name==PlyTypeNames[t] ) return t;
		return PLY_INVALID;
	}

	PlyValue get_stored_item( const void *address , int type )
	{
		switch( type )
		{
			case PLY_CHAR: case PLY_INT_8:      return FromSigned( Load< int8_t >( address ) );
			case PLY_SHORT: case PLY_INT_16:    return FromSigned( Load< int16_t >( address ) );
			case PLY_INT: case PLY_INT_32:      return FromSigned( Load< int32_t >( address ) );
			case PLY_LONGLONG: case PLY_INT_64: return FromLLong( Load< int64_t >( address ) );
			case PLY_UCHAR: case PLY_UINT_8:    return FromUnsigned( Load< uint8_t >( address ) );
			case PLY_USHORT: case PLY_UINT_16:  return FromUnsigned( Load< uint16_t >( address ) );
			case PLY_UINT: case PLY_UINT_32:    return FromUnsigned( Load< uint32_t >( address ) );
			case PLY_ULONGLONG: case PLY_UINT_64: return FromULLong( Load< uint64_t >( address ) );
			case PLY_FLOAT: case PLY_FLOAT_32:  return FromDouble( Load< float >( address ) );
			case PLY_DOUBLE: case PLY_FLOAT_64: return FromDouble( Load< double >( address ) );
			default: ErrorOut( __FILE__ , __LINE__ , "Vantrel::get_stored_item" , "Bad type: " , type );
		}
	}

	void store_item( void *address , int type , const PlyValue &value )
	{
		switch( type )
		{
			case PLY_CHAR: case PLY_INT_8:      Save( address , static_cast< int8_t >( value.int_value ) ) ; break;
			case PLY_SHORT: case PLY_INT_16:    Save( address , static_cast< int16_t >( value.int_value ) ) ; break;
			case PLY_INT: case PLY_INT_32:      Save( address , static_cast< int32_t >( value.int_value ) ) ; break;
			case PLY_LONGLONG: case PLY_INT_64: Save( address , static_cast< int64_t >( value.llong_value ) ) ; break;
			case PLY_UCHAR: case PLY_UINT_8:    Save( address , static_cast< uint8_t >( value.uint_value ) ) ; break;
			case PLY_USHORT: case PLY_UINT_16:  Save( address , static_cast< uint16_t >( value.uint_value ) ) ; break;
			case PLY_UINT: case PLY_UINT_32:    Save( address , static_cast< uint32_t >( value.uint_value ) ) ; break;
			case PLY_ULONGLONG: case PLY_UINT_64: Save( address , static_cast< uint64_t >( value.ullong_value ) ) ; break;
			case PLY_FLOAT: case PLY_FLOAT_32:  Save( address , static_cast< float >( value.double_value ) ) ; break;
			case PLY_DOUBLE: case PLY_FLOAT_64: Save( address , value.double_value ) ; break;
			default: ErrorOut( __FILE__ , __LINE__ , "Vantrel::store_item" , "Bad type: " , type );
		}
	}

	bool parse_ascii_item( const char *first , const char *last , int type , PlyValue &value )
	{
		uint64_t largest;
		bool isSigned;
		if( IntegerRange( type , largest , isSigned ) )
		{
			bool negative;
			uint64_t magnitude;
			if( !ParseInteger( first , last , negative , magnitude ) ) return false;
			if( negative ? ( isSigned ? magnitude>largest+1 : magnitude!=0 ) : magnitude>largest ) return false;
			const int size = ply_type_size( type );
			if( isSigned )
			{
				const long long v = negative ? static_cast< long long >( 0-magnitude ) : static_cast< long long >( magnitude );
				value = size==8 ? FromLLong( v ) : FromSigned( v );
			}
			else value = size==8 ? FromULLong( magnitude ) : FromUnsigned( static_cast< unsigned int >( magnitude ) );
			return true;
		}
		if( !IsFloat( type ) ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::get_ascii_item" , "Bad type: " , type );
		double d;
		if( !ParseReal( first , last , d ) ) return false;
		value = FromDouble( d );
		return true;
	}

	PlyValue get_ascii_item( const char *word , int type )
	{
		PlyValue value;
		const char *last = word + std::strlen( word );
		if( !parse_ascii_item( word , last , type , value ) )
			ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::get_ascii_item" , Quoted( word , last ) , " is not " , TypeExpectation( type ) );
		return value;
	}

	PlyValue get_binary_item( PlyStream &stream , int fileType , int type )
	{
		char bytes[8];
		const int size = ply_type_size( type );
		if( !size || !stream.read_item( bytes , size ) ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::get_binary_item" , "fread() failed -- aborting." );
		if( size>1 && fileType!=native_binary_type() ) std::reverse( bytes , bytes+size );
		return get_stored_item( bytes , type );
	}

	void write_scalar_type( PlyStream &stream , int type )
	{
		if( type<=PLY_INVALID || type>=PLY_END_TYPE ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::write_scalar_type" , "Bad data code: " , type );
		stream.write( PlyTypeNames[type] , std::strlen( PlyTypeNames[type] ) );
	}

	void write_ascii_item( PlyStream &stream , const PlyValue &given , int type )
	{
		// Integers narrowed to the type's width, as a binary file stores them, so the text reads back as that type.
		PlyValue value = given;
		if( !IsFloat( type ) && type>PLY_INVALID && type<PLY_END_TYPE )
		{
			unsigned char bytes[8];
			store_item( bytes , type , given );
			value = get_stored_item( bytes , type );
		}
		// Decimal for integers; floats as "%g" prints them, with more digits where six would not read back.
		char text[64];
		char *const first = text , *const last = text + sizeof( text ) - 1;
		std::to_chars_result r;
		switch( type )
		{
			case PLY_CHAR: case PLY_SHORT: case PLY_INT: case PLY_INT_8: case PLY_INT_16: case PLY_INT_32:
				r = std::to_chars( first , last , value.int_value ) ; break;
			case PLY_UCHAR: case PLY_USHORT: case PLY_UINT: case PLY_UINT_8: case PLY_UINT_16: case PLY_UINT_32:
				r = std::to_chars( first , last , value.uint_value ) ; break;
			case PLY_LONGLONG: case PLY_INT_64:
				r = std::to_chars( first , last , value.llong_value ) ; break;
			case PLY_ULONGLONG: case PLY_UINT_64:
				r = std::to_chars( first , last , value.ullong_value ) ; break;
			case PLY_FLOAT: case PLY_FLOAT_32:
				r = WriteReal( first , last , static_cast< float >( value.double_value ) ) ; break;
			case PLY_DOUBLE: case PLY_FLOAT_64:
				r = WriteReal( first , last , value.double_value ) ; break;
			default: ErrorOut( __FILE__ , __LINE__ , "Vantrel::write_ascii_item" , "Bad type: " , type );
		}
		if( r.ec!=std::errc() ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::write_ascii_item" , "fprintf() failed -- aborting" );
		*r.ptr++ = ' ';
		if( !stream.write( text , r.ptr-text ) ) WriteFailed( stream , "Vantrel::write_ascii_item" );
	}

	void write_binary_item( PlyStream &stream , int fileType , const PlyValue &value , int type )
	{
		unsigned char bytes[8];
		const int size = ply_type_size( type );
		if( !size ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::write_binary_item" , "Bad type: " , type );
		store_item( bytes , type , value );
		if( size>1 && fileType!=native_binary_type() ) std::reverse( bytes , bytes+size );
		if( !stream.write( bytes , size ) ) WriteFailed( stream , "Vantrel::write_binary_item" );
	}

	//////////////
	// PlyFile //
	//////////////

	PlyFile::~PlyFile( void )
	{
		// A file being written is put in place as finish_write does, without a report; but one abandoned by an exception
		// (a failure on the way) is removed, never left half-written over its target.
		if( file.is_writing() && std::uncaught_exceptions()>_exceptions ) file.discard();
		else file.close();
	}

	void PlyFile::finish_write( void )
	{
		const bool writing = file.is_writing();
		if( !file.close() && writing ) WriteFailed( file , "Vantrel::PlyFile::finish_write" );
	}

	PlyElement *PlyFile::find_element( const std::string &elementName )
	{
		for( PlyElement &e : elements ) if( e.name==elementName ) return &e;
		return nullptr;
	}

	PlyElement *PlyFile::_find_reading_element( const std::string &elementName )
	{
		// Records are read in header order, so of several elements with one name the first with records left is next.
		// The elements before the cursor have none left, so a reader going through the header costs no search.
		while( _next_element<elements.size() && elements[_next_element].records_read>=elements[_next_element].count ) _next_element++;
		for( size_t i=_next_element ; i<elements.size() ; i++ ) if( elements[i].name==elementName && elements[i].records_read<elements[i].count ) return &elements[i];
		return find_element( elementName );
	}

	std::string write_name( const std::string &fileName ){ return WithPlyEnding( fileName ); }

	std::unique_ptr< PlyFile > PlyFile::Write( const std::string &fileName , const std::vector< std::string > &elementNames , int fileType , float &version )
	{
		std::unique_ptr< Tolvane::OutputFile > out;
		try{ out.reset( new Tolvane::OutputFile( WithPlyEnding( fileName ) ) ); }
		catch( const Tolvane::IOFailure &e ){ ErrorOut< Tolvane::IOFailure >( __FILE__ , __LINE__ , "Vantrel::PlyFile::Write" , e.reason() ); }
		return Write( std::move( out ) , elementNames , fileType , version );
	}

	std::unique_ptr< PlyFile > PlyFile::Write( std::unique_ptr< Tolvane::OutputFile > out , const std::vector< std::string > &elementNames , int fileType , float &version )
	{
		std::unique_ptr< PlyFile > ply( new PlyFile() );
		ply->_name = out->name();
		ply->_exceptions = std::uncaught_exceptions();
		ply->file.open_write( std::move( out ) );
		ply->file_type = fileType==FILE_BINARY_NATIVE ? native_binary_type() : fileType;
		ply->version = 1.f;
		ply->elements.resize( elementNames.size() );
		for( size_t i=0 ; i<elementNames.size() ; i++ ) ply->elements[i].name = elementNames[i];
		version = 1.f;
		return ply;
	}

	void PlyFile::element_count( const std::string &elementName , uint64_t count )
	{
		PlyElement *e = find_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::element_count" , "Can't find element '" , elementName , "'" );
		e->count = count;
	}

	void PlyFile::describe_property( const std::string &elementName , const PlyProperty &property )
	{
		PlyElement *e = find_element( elementName );
		if( !e ){ Warn( __FILE__ , __LINE__ , "Vantrel::PlyFile::describe_property" , "Can't find element '" , elementName , "'" ) ; return; }
		PlyElementProperty ep;
		ep.prop = property , ep.store = true;
		e->properties.push_back( ep );
	}

	void PlyFile::header_complete( void )
	{
		const char *format = nullptr;
		switch( file_type )
		{
			case FILE_ASCII: format = "format ascii 1.0\n" ; break;
			case FILE_BINARY_BIG_ENDIAN: format = "format binary_big_endian 1.0\n" ; break;
			case FILE_BINARY_LITTLE_ENDIAN: format = "format binary_little_endian 1.0\n" ; break;
			default: ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::header_complete" , "Bad file type: " , file_type );
		}
		std::string text = "ply\n";
		text += format;
		for( const std::string &c : comments ) text += "comment " + c + "\n";
		for( const std::string &o : obj_infos ) text += "obj_info " + o + "\n";
		file.write( text );
		for( const PlyElement &e : elements )
		{
			file.write( "element " + e.name + " " + std::to_string( e.count ) + "\n" );
			for( const PlyElementProperty &ep : e.properties )
			{
				const PlyProperty &p = ep.prop;
				if( p.is_list )
				{
					file.write( "property list " );
					write_scalar_type( file , p.count_disk_type );
					file.write( " " );
				}
				else file.write( "property " );
				write_scalar_type( file , p.disk_type );
				file.write( " " + p.name + "\n" );
			}
		}
		if( !file.write( "end_header\n" ) ) WriteFailed( file , "Vantrel::PlyFile::header_complete" );
	}

	void PlyFile::put_element_setup( const std::string &elementName )
	{
		PlyElement *e = find_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::put_element_setup" , "Can't find element '" , elementName , "'" );
		current_element = e;
	}

	void PlyFile::put_element( const void *record )
	{
		if( !current_element ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::put_element" , "No current element" );
		const PlyElement &e = *current_element;
		const char *const rec = static_cast< const char * >( record );
		const char *const other = e.other_offset!=-1 ? static_cast< const char * >( ReadPointer( rec + e.other_offset ) ) : rec;
		const bool ascii = file_type==FILE_ASCII;
		const bool swap = !ascii && file_type!=native_binary_type();
		auto put = [&]( const char *address , int memoryType , int diskType )
		{
			if( ascii ) write_ascii_item( file , get_stored_item( address , memoryType ) , diskType );
			else if( BitCopy( diskType , memoryType ) )
			{
				char bytes[8];
				const int size = ply_type_size( diskType );
				std::memcpy( bytes , address , size );
				if( swap ) std::reverse( bytes , bytes+size );
				if( !file.write( bytes , size ) ) WriteFailed( file , "Vantrel::write_binary_item" );
			}
			else write_binary_item( file , file_type , get_stored_item( address , memoryType ) , diskType );
		};
		for( const PlyElementProperty &ep : e.properties )
		{
			const PlyProperty &p = ep.prop;
			const char *base = ep.store ? rec : other;
			if( !p.is_list ){ put( base + p.offset , p.memory_type , p.disk_type ) ; continue; }
			put( base + p.count_offset , p.count_memory_type , p.count_disk_type );
			const int count = get_stored_item( base + p.count_offset , p.count_memory_type ).int_value;
			if( count<=0 ) continue;
			const char *items = static_cast< const char * >( ReadPointer( base + p.offset ) );
			const int itemSize = ply_type_size( p.memory_type );
			// Items already in the file's form go out in one write.
			if( !ascii && !swap && BitCopy( p.disk_type , p.memory_type ) )
			{
				if( !file.write( items , static_cast< size_t >( count )*itemSize ) ) WriteFailed( file , "Vantrel::write_binary_item" );
			}
			else for( int k=0 ; k<count ; k++ ) put( items + static_cast< size_t >( k )*itemSize , p.memory_type , p.disk_type );
		}
		if( ascii && !file.write( "\n" , 1 ) ) WriteFailed( file , "Vantrel::write_ascii_item" );
	}

	namespace
	{
		bool HasPlySuffixAnyCase( const std::string &name )
		{
			if( name.size()<4 ) return false;
			std::string tail = name.substr( name.size()-4 );
			for( char &c : tail ) if( c>='A' && c<='Z' ) c = c - 'A' + 'a';
			return tail==".ply";
		}
	}

	std::string resolve_read_name( const std::string &fileName )
	{
		// The name as given; "name.ply" only for a name that names nothing and has no .ply ending, as older runs did.
		struct stat st;
		if( ::stat( fileName.c_str() , &st )!=0 && errno==ENOENT && !HasPlySuffixAnyCase( fileName ) )
		{
			const std::string withEnding = fileName + ".ply";
			if( ::stat( withEnding.c_str() , &st )==0 ) return withEnding;
		}
		return fileName;
	}

	std::unique_ptr< PlyFile > PlyFile::Read( const std::string &fileName , std::vector< std::string > &elementNames , int &fileType , float &version )
	{
		const std::string name = resolve_read_name( fileName );
		std::unique_ptr< PlyFile > ply( new PlyFile() );
		ply->_name = name;
		if( !ply->file.open_read( name ) )
		{
			const int error = errno;
			ErrorOut< Tolvane::IOFailure >( __FILE__ , __LINE__ , "Vantrel::PlyFile::Read" , "Failed to open file for reading: " , name , " (" , std::strerror( error ) , ")" );
		}
		return _Open( std::move( ply ) , elementNames , fileType , version );
	}

	std::unique_ptr< PlyFile > PlyFile::ReadMemory( const void *data , size_t size , const std::string &name , std::vector< std::string > &elementNames , int &fileType , float &version )
	{
		std::unique_ptr< PlyFile > ply( new PlyFile() );
		ply->_name = name;
		ply->file.open_memory( data , size );
		return _Open( std::move( ply ) , elementNames , fileType , version );
	}

	std::unique_ptr< PlyFile > PlyFile::_Open( std::unique_ptr< PlyFile > ply , std::vector< std::string > &elementNames , int &fileType , float &version )
	{
		native_binary_type();
		if( !ply->_read_header() ) return nullptr;
		fileType = ply->file_type;
		version = ply->version;
		elementNames.resize( ply->elements.size() );
		for( size_t i=0 ; i<ply->elements.size() ; i++ ) elementNames[i] = ply->elements[i].name;
		return ply;
	}

	std::string property_declaration( const PlyProperty &p )
	{
		auto typeName = []( int type ){ return std::string( ( type>PLY_INVALID && type<PLY_END_TYPE ) ? PlyTypeNames[type] : "invalid" ); };
		if( p.is_list ) return "property list " + typeName( p.count_disk_type ) + " " + typeName( p.disk_type ) + " " + p.name;
		return "property " + typeName( p.disk_type ) + " " + p.name;
	}

	namespace
	{
		inline bool IsBlank( char c ){ return c==' ' || c=='\t' || c=='\r'; }

		// The first few words of a line, and how many words it has; nothing of the line is copied.
		struct HeaderWords
		{
			static const size_t Kept = 6;
			const char *first[Kept] , *last[Kept];
			size_t count = 0;

			HeaderWords( const char *begin , const char *end )
			{
				const char *c = begin;
				while( true )
				{
					while( c<end && IsBlank( *c ) ) c++;
					if( c==end ) break;
					const char *w = c;
					while( c<end && !IsBlank( *c ) ) c++;
					if( count<Kept ) first[count] = w , last[count] = c;
					count++;
				}
			}
			bool is( size_t i , const char *text ) const
			{
				const size_t n = std::strlen( text );
				return i<count && i<Kept && static_cast< size_t >( last[i]-first[i] )==n && std::memcmp( first[i] , text , n )==0;
			}
			std::string word( size_t i ) const { return std::string( first[i] , last[i] ); }
		};
	}

	bool PlyFile::_read_header( void )
	{
		version = 1.f;
		elements.clear() , comments.clear() , obj_infos.clear() , other_elements.clear();
		current_element = nullptr;
		_next_element = 0;
		const char *begin , *end;
		if( !file.next_line( begin , end ) ) return false;
		{
			const HeaderWords words( begin , end );
			if( !words.is( 0 , "ply" ) ) return false;
		}
		uint64_t lineNumber = 1;
		// Every fault names the line and shows its text (tabs and carriage returns as spaces, cut after 80 characters).
		auto fail = [&]( const std::string &reason )
		{
			std::string text( begin , std::min< size_t >( end-begin , 80 ) );
			for( char &c : text ) if( c=='\t' || c=='\r' ) c = ' ';
			if( end-begin>80 ) text += "...";
			ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_read_header" , "Header line " , lineNumber , " (\"" , text , "\"): " , reason );
		};
		// Comment and obj_info texts start after the keyword, leading spaces skipped, tabs and carriage returns made spaces.
		auto textAfter = [&]( size_t start )
		{
			const char *c = begin + std::min< size_t >( start , end-begin );
			while( c<end && IsBlank( *c ) ) c++;
			std::string text( c , end );
			for( char &x : text ) if( x=='\t' || x=='\r' ) x = ' ';
			return text;
		};
		auto typeCode = [&]( const HeaderWords &words , size_t i )
		{
			const int type = find_type_code( words.word( i ) );
			if( type==PLY_INVALID ) fail( "unknown property type \"" + words.word( i ) + "\"" );
			return type;
		};
		bool haveFormat = false;
		while( true )
		{
			if( !file.next_line( begin , end ) )
			{
				begin = end = "";
				lineNumber++;
				fail( "the file ends before \"end_header\"" );
			}
			lineNumber++;
			const HeaderWords words( begin , end );
			if( !words.count ) fail( "blank line before \"end_header\"" );
			if( words.is( 0 , "end_header" ) ) break;
			if( words.is( 0 , "format" ) )
			{
				if( words.count!=3 ) return false;
				if( words.is( 1 , "ascii" ) ) file_type = FILE_ASCII;
				else if( words.is( 1 , "binary_big_endian" ) ) file_type = FILE_BINARY_BIG_ENDIAN;
				else if( words.is( 1 , "binary_little_endian" ) ) file_type = FILE_BINARY_LITTLE_ENDIAN;
				else return false;
				version = static_cast< float >( std::strtod( words.word( 2 ).c_str() , nullptr ) );
				haveFormat = true;
			}
			else if( words.is( 0 , "element" ) )
			{
				if( words.count!=3 ) fail( "an element line is \"element <name> <count>\"" );
				bool negative;
				uint64_t count;
				if( !ParseInteger( words.first[2] , words.last[2] , negative , count ) || ( negative && count ) || *words.first[2]=='+' )
					fail( "the element count " + Quoted( words.first[2] , words.last[2] ) + " is not a whole number from 0 to 18446744073709551615" );
				PlyElement e;
				e.name = words.word( 1 );
				e.count = count;
				elements.push_back( std::move( e ) );
			}
			else if( words.is( 0 , "property" ) )
			{
				if( elements.empty() ) fail( "a property line before any element line" );
				PlyElementProperty ep;
				ep.header_line = lineNumber;
				if( words.is( 1 , "list" ) )
				{
					if( words.count!=5 ) fail( "a list property line is \"property list <count type> <item type> <name>\"" );
					ep.prop.is_list = 1;
					ep.prop.count_disk_type = typeCode( words , 2 );
					ep.prop.disk_type = typeCode( words , 3 );
					ep.prop.name = words.word( 4 );
				}
				else
				{
					if( words.count!=3 ) fail( "a property line is \"property <type> <name>\" or \"property list <count type> <item type> <name>\"" );
					ep.prop.disk_type = typeCode( words , 1 );
					ep.prop.name = words.word( 2 );
				}
				elements.back().properties.push_back( std::move( ep ) );
			}
			else if( words.is( 0 , "comment" ) ) comments.push_back( textAfter( 7 ) );
			else if( words.is( 0 , "obj_info" ) ) obj_infos.push_back( textAfter( 8 ) );
			else fail( "unknown keyword \"" + std::string( words.first[0] , std::min< size_t >( words.last[0]-words.first[0] , 64 ) ) + "\"" );
		}
		if( !haveFormat ){ Warn( __FILE__ , __LINE__ , "Vantrel::PlyFile::_read_header" , "Header without a format line" ) ; return false; }
		for( PlyElement &e : elements )
		{
			for( PlyElementProperty &ep : e.properties ) ep.store = false;
			e.other_offset = -1;
		}
		return true;
	}

	int PlyFile::get_property( const std::string &elementName , const PlyProperty &property )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_property" , "Can't find element '" , elementName , "'" );
		current_element = e;
		for( PlyElementProperty &ep : e->properties ) if( ep.prop.name==property.name )
		{
			if( ( ep.prop.is_list!=0 )!=( property.is_list!=0 ) )
				ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_property" , "Header line " , ep.header_line , " (\"" , property_declaration( ep.prop ) , "\"): property '" , ep.prop.name , "' of element '" , e->name , "' is declared as " , ep.prop.is_list ? "a list" : "a single value" , ", but is read as " , property.is_list ? "a list" : "a single value" );
			ep.prop.memory_type = property.memory_type;
			ep.prop.offset = property.offset;
			ep.prop.count_memory_type = property.count_memory_type;
			ep.prop.count_offset = property.count_offset;
			ep.store = true;
			return 1;
		}
		return 0;
	}

	void PlyFile::get_element( void *record )
	{
		if( !current_element ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_element" , "No current element" );
		if( file_type==FILE_ASCII ) _ascii_get_element( record );
		else _binary_get_element( record );
		current_element->records_read++;
	}

	void PlyFile::ensure_records_fit( const std::string &elementName , uint64_t count )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::ensure_records_fit" , "Can't find element '" , elementName , "'" );
		if( e->properties.empty() || !file.size_known() ) return;
		// The fewest bytes a record can take.
		uint64_t least = 0;
		for( const PlyElementProperty &ep : e->properties )
			least += file_type==FILE_ASCII ? 2 : static_cast< uint64_t >( ply_type_size( ep.prop.is_list ? ep.prop.count_disk_type : ep.prop.disk_type ) );
		least = std::max< uint64_t >( least , 1 );
		// A last ASCII line may lack its newline.
		const uint64_t room = file.remaining() + ( file_type==FILE_ASCII ? 1 : 0 );
		if( count<=room/least ) return;
		if( file_type==FILE_ASCII ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" );
		else ErrorOut( __FILE__ , __LINE__ , "Vantrel::get_binary_item" , "fread() failed -- aborting." );
	}

	// The record's block for unrequested properties, when the element keeps them (else null).
	// Zeroed, so list pointers not yet read are null and the block can always be freed.
	static char *AttachOtherBlock( const PlyElement &e , char *record , const char *function )
	{
		if( e.other_offset==-1 ) return nullptr;
		char *other = static_cast< char * >( std::calloc( std::max( e.other_size , 1 ) , 1 ) );
		if( !other ) ErrorOut( __FILE__ , __LINE__ , function , "Out of memory for a record of element '" , e.name , "'" );
		WritePointer( record + e.other_offset , other );
		return other;
	}

	namespace
	{
		// The true value of a list count (int64; UINT64 counts beyond INT64_MAX give INT64_MAX, real counts truncate).
		int64_t ListCount( const PlyValue &c , int countType )
		{
			uint64_t largest;
			bool isSigned;
			if( IntegerRange( countType , largest , isSigned ) && ply_type_size( countType )==8 )
				return isSigned ? c.llong_value : static_cast< int64_t >( std::min< unsigned long long >( c.ullong_value , INT64_MAX ) );
			if( IntegerRange( countType , largest , isSigned ) && !isSigned ) return c.uint_value;
			if( IsFloat( countType ) ) return DoubleToLLong( c.double_value );
			return c.int_value;
		}

		// A list count checked for the record readers: never negative, and small enough for int item counts.
		int CheckedListCount( const PlyValue &c , const PlyProperty &p , const PlyElement &e , const char *function )
		{
			const int64_t count = ListCount( c , p.count_disk_type );
			if( count<0 ) ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , function , "Negative list count " , count , " in record " , e.records_read , " of element '" , e.name , "', property '" , p.name , "'" );
			if( count>INT_MAX ) ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , function , "List count " , count , " too large in record " , e.records_read , " of element '" , e.name , "', property '" , p.name , "'" );
			return static_cast< int >( count );
		}

		// One ASCII record line, read word by word in place: every word must be a whole number of its property's type and
		// the line must hold exactly the record's words.
		struct AsciiRecord
		{
			const char *begin , *c , *end;
			const PlyElement &e;

			// The record on the line [first,last).
			AsciiRecord( const char *first , const char *last , const PlyElement &element ) : begin( first ) , c( first ) , end( last ) , e( element )
			{
				while( c<end && IsBlank( *c ) ) c++;
				if( c==end ) UnexpectedEnd();
			}
			[[noreturn]] static void UnexpectedEnd( void ){ ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Unexpected end of file" ); }

			bool next( const char *&first , const char *&last )
			{
				while( c<end && IsBlank( *c ) ) c++;
				if( c==end ) return false;
				first = c;
				while( c<end && !IsBlank( *c ) ) c++;
				last = c;
				return true;
			}
			size_t words( void ) const
			{
				size_t n = 0;
				for( const char *x=begin ; x<end ; )
				{
					while( x<end && IsBlank( *x ) ) x++;
					if( x==end ) break;
					n++;
					while( x<end && !IsBlank( *x ) ) x++;
				}
				return n;
			}
			// At most this many words can follow.
			uint64_t room( void ) const { return static_cast< uint64_t >( end-c+1 )/2; }

			[[noreturn]] void tooFew( void ) const
			{
				ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Too few words (" , words() , ") in record " , e.records_read , " of element '" , e.name , "'" );
			}
			[[noreturn]] void bad( const PlyProperty &p , bool isCount , const char *first , const char *last , int type ) const
			{
				ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Record " , e.records_read , " of element '" , e.name , "', property '" , p.name , isCount ? "' (list count)" : "'" , ": " , Quoted( first , last ) , " is not " , TypeExpectation( type ) );
			}
			PlyValue value( const PlyProperty &p , int type , bool isCount )
			{
				const char *first , *last;
				if( !next( first , last ) ) tooFew();
				PlyValue v;
				if( !parse_ascii_item( first , last , type , v ) ) bad( p , isCount , first , last , type );
				return v;
			}
			// An integer word of an integer type, range checked, as the two's-complement bits of its value.
			uint64_t whole( const PlyProperty &p , int type , bool isCount , uint64_t largest , bool isSigned )
			{
				const char *first , *last;
				if( !next( first , last ) ) tooFew();
				bool negative;
				uint64_t magnitude;
				if( !ParseInteger( first , last , negative , magnitude ) || ( negative ? ( isSigned ? magnitude>largest+1 : magnitude!=0 ) : magnitude>largest ) )
					bad( p , isCount , first , last , type );
				return negative ? 0-magnitude : magnitude;
			}
			double real( const PlyProperty &p )
			{
				const char *first , *last;
				if( !next( first , last ) ) tooFew();
				double d;
				if( !ParseReal( first , last , d ) ) bad( p , false , first , last , p.disk_type );
				return d;
			}
			void finish( void )
			{
				const char *first , *last;
				if( next( first , last ) )
					ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Too many words (" , words() , ") in record " , e.records_read , " of element '" , e.name , "': " , Quoted( first , last ) , " follows the last property" );
			}
		};
	}

	void PlyFile::_ascii_get_element( void *record )
	{
		const char *begin , *end;
		if( !file.next_line( begin , end ) ) AsciiRecord::UnexpectedEnd();
		_ascii_record( begin , end , record );
	}

	void PlyFile::_ascii_record( const char *begin , const char *end , void *record ) const
	{
		const PlyElement &e = *current_element;
		char *const rec = static_cast< char * >( record );
		char *other = AttachOtherBlock( e , rec , "Vantrel::PlyFile::_ascii_get_element" );
		AsciiRecord line( begin , end , e );
		for( const PlyElementProperty &ep : e.properties )
		{
			const PlyProperty &p = ep.prop;
			const bool stored = ep.store || other;
			char *const base = ep.store ? rec : other;
			if( !p.is_list )
			{
				// Real words into a double member: the word's value as it is, without the five forms.
				if( IsFloat( p.disk_type ) && ( p.memory_type==PLY_DOUBLE || p.memory_type==PLY_FLOAT_64 || !stored ) )
				{
					const double d = line.real( p );
					if( stored ) Save( base + p.offset , d );
					continue;
				}
				const PlyValue v = line.value( p , p.disk_type , false );
				if( stored ) store_item( base + p.offset , p.memory_type , v );
				continue;
			}
			const PlyValue c = line.value( p , p.count_disk_type , true );
			if( stored ) store_item( base + p.count_offset , p.count_memory_type , c );
			const int count = CheckedListCount( c , p , e , "Vantrel::PlyFile::_ascii_get_element" );
			if( static_cast< uint64_t >( count )>line.room() ) line.tooFew();
			char *items = nullptr;
			if( stored )
			{
				if( count>0 )
				{
					items = static_cast< char * >( std::malloc( static_cast< size_t >( count ) * std::max( ply_type_size( p.memory_type ) , 1 ) ) );
					if( !items ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Out of memory for a list of " , count , " items" );
				}
				WritePointer( base + p.offset , items );
			}
			const int itemSize = ply_type_size( p.memory_type );
			for( int k=0 ; k<count ; k++ )
			{
				const PlyValue v = line.value( p , p.disk_type , false );
				if( stored ) store_item( items + static_cast< size_t >( k )*itemSize , p.memory_type , v );
			}
		}
		line.finish();
	}

	void PlyFile::_binary_get_element( void *record )
	{
		PlyElement &e = *current_element;
		char *const rec = static_cast< char * >( record );
		char *other = AttachOtherBlock( e , rec , "Vantrel::PlyFile::_binary_get_element" );
		const bool swap = file_type!=native_binary_type();
		auto readFailed = []( void ){ BinaryReadFailed(); };
		auto get = [&]( char *address , int diskType , int memoryType ){ ReadBinaryItem( file , swap , address , diskType , memoryType ); };
		for( PlyElementProperty &ep : e.properties )
		{
			const PlyProperty &p = ep.prop;
			const bool stored = ep.store || other;
			char *const base = ep.store ? rec : other;
			if( !p.is_list )
			{
				if( stored ) get( base + p.offset , p.disk_type , p.memory_type );
				else
				{
					// Dropped items are only skipped, but fail as reading them would.
					const int size = ply_type_size( p.disk_type );
					if( !size || !file.skip( size ) ) readFailed();
				}
				continue;
			}
			const PlyValue c = get_binary_item( file , file_type , p.count_disk_type );
			if( stored ) store_item( base + p.count_offset , p.count_memory_type , c );
			const int count = CheckedListCount( c , p , e , "Vantrel::PlyFile::_binary_get_element" );
			if( count==0 ){ if( stored ) WritePointer( base + p.offset , nullptr ) ; continue; }
			// The items must be in the file before anything is allocated for them.
			const int diskSize = ply_type_size( p.disk_type );
			const uint64_t diskBytes = static_cast< uint64_t >( count )*diskSize;
			if( !diskSize || diskBytes>file.remaining() ) readFailed();
			if( !stored ){ if( !file.skip( diskBytes ) ) readFailed() ; continue; }
			const int itemSize = ply_type_size( p.memory_type );
			if( !file.size_known() && diskBytes>StreamBufferSize )
			{
				// A stream of unknown size: a long list is taken as it arrives before anything is sized by its count.
				std::vector< char > bytes;
				for( uint64_t done=0 ; done<diskBytes ; )
				{
					const size_t k = static_cast< size_t >( std::min< uint64_t >( diskBytes-done , StreamBufferSize ) );
					bytes.resize( static_cast< size_t >( done ) + k );
					if( !file.read( bytes.data() + done , k ) ) readFailed();
					done += k;
				}
				char *items = static_cast< char * >( std::malloc( static_cast< size_t >( count ) * std::max( itemSize , 1 ) ) );
				if( !items ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::_binary_get_element" , "Out of memory for a list of " , count , " items" );
				WritePointer( base + p.offset , items );
				for( int k=0 ; k<count ; k++ ) ConvertItem( bytes.data() + static_cast< size_t >( k )*diskSize , swap , items + static_cast< size_t >( k )*itemSize , p.disk_type , p.memory_type );
				continue;
			}
			char *items = static_cast< char * >( std::malloc( static_cast< size_t >( count ) * std::max( itemSize , 1 ) ) );
			if( !items ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::_binary_get_element" , "Out of memory for a list of " , count , " items" );
			WritePointer( base + p.offset , items );
			if( BitCopy( p.disk_type , p.memory_type ) )
			{
				// The whole list in one read, reversed in place when the byte orders differ.
				if( !file.read( items , diskBytes ) ) readFailed();
				if( swap && diskSize>1 ) ReverseItems( items , count , diskSize );
			}
			else for( int k=0 ; k<count ; k++ ) get( items + static_cast< size_t >( k )*itemSize , p.disk_type , p.memory_type );
		}
	}

	namespace
	{
		// Lines converted concurrently at a time, and the fewest records for which that pays.
		const size_t ParallelLines = size_t(1)<<17 , ParallelLinesMin = size_t(1)<<12;
		// The stream's buffer while ASCII lines are converted concurrently in it.
		const size_t AsciiBufferSize = size_t(1)<<24;

		// Converts lines 0 ... n-1 with convert( k ) concurrently. On a failure the first failing line is converted again
		// alone, with the element's record count set to its record, so the error is the one the serial reader gives.
		template< typename Convert >
		void ConvertLines( size_t n , const Convert &convert , PlyElement &e )
		{
			std::atomic< size_t > firstBad( SIZE_MAX );
			Tolvane::ThreadPool::ParallelFor( 0 , n , [&]( size_t k )
			{
				if( k>firstBad.load( std::memory_order_relaxed ) ) return;
				try{ convert( k ); }
				catch( ... )
				{
					size_t seen = firstBad.load();
					while( k<seen && !firstBad.compare_exchange_weak( seen , k ) ){}
				}
			} , Tolvane::ThreadPool::ASYNC , Tolvane::ThreadPool::DYNAMIC , 256 );
			if( firstBad.load()==SIZE_MAX ) return;
			const uint64_t base = e.records_read;
			for( size_t k=firstBad.load() ; k<n ; k++ ){ e.records_read = base + k ; convert( k ); }
			e.records_read = base;
		}
	}

	size_t PlyFile::_buffered_lines( size_t n , std::vector< const char * > &starts , size_t &bytes )
	{
		file.reserve( AsciiBufferSize );
		const size_t available = file.gather( file.capacity() );
		const char *const first = file.peek() , *const last = first + available , *p = first;
		starts.clear();
		while( starts.size()<n )
		{
			const void *newline = p<last ? std::memchr( p , '\n' , last-p ) : nullptr;
			if( !newline ) break;
			starts.push_back( p );
			p = static_cast< const char * >( newline ) + 1;
		}
		// Line k ends where line k+1 starts, less its newline.
		starts.push_back( p );
		bytes = static_cast< size_t >( p-first );
		return starts.size()-1;
	}

	void PlyFile::get_elements( void *records , size_t stride , uint64_t count )
	{
		if( !current_element ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_elements" , "No current element" );
		PlyElement &e = *current_element;
		char *const rec = static_cast< char * >( records );
		// Records of one size with every type known are converted in blocks; anything else, and whatever a short file
		// leaves over, goes record by record, which also gives the failures.
		bool fixed = file_type!=FILE_ASCII && e.other_offset==-1;
		size_t recordSize = 0;
		std::vector< BlockItem > items;
		for( const PlyElementProperty &ep : e.properties )
		{
			const PlyProperty &p = ep.prop;
			const int size = ply_type_size( p.disk_type );
			if( !fixed || p.is_list || !size || ( ep.store && !ply_type_size( p.memory_type ) ) ){ fixed = false ; break; }
			if( ep.store ) items.push_back( { recordSize , p.disk_type , p.memory_type , static_cast< size_t >( p.offset ) } );
			recordSize += size;
		}
		uint64_t done = 0;
		if( fixed && recordSize && recordSize<=file.capacity()/4 )
		{
			const bool swap = file_type!=native_binary_type();
			const uint64_t perBlock = file.capacity()/recordSize;
			while( done<count )
			{
				const uint64_t want = std::min< uint64_t >( count-done , perBlock );
				const size_t n = static_cast< size_t >( std::min< uint64_t >( want , file.gather( want*recordSize )/recordSize ) );
				if( !n ) break;
				char *destination = rec + done*stride;
				for( const BlockItem &item : items )
				{
					if( swap ) ConvertRun< true >( item , file.peek() , recordSize , destination , stride , n );
					else ConvertRun< false >( item , file.peek() , recordSize , destination , stride , n );
				}
				file.consume( n*recordSize );
				done += n , e.records_read += n;
			}
		}
		// ASCII records of scalars only are converted line by line concurrently: each line is independent, so the result is
		// the same as one by one. A bad line is converted again on its own with its record number, which gives its error.
		bool scalars = file_type==FILE_ASCII && e.other_offset==-1;
		for( const PlyElementProperty &ep : e.properties ) if( ep.prop.is_list || ( ep.store && !ply_type_size( ep.prop.memory_type ) ) ) scalars = false;
		if( scalars && Tolvane::ThreadPool::NumThreads>1 && count-done>=ParallelLinesMin )
		{
			// Whole lines in the stream's buffer are converted in place; a line that is not whole there (longer than the
			// buffer, or the last one without its newline) goes through the serial reader.
			std::vector< const char * > starts;
			while( done<count )
			{
				size_t bytes = 0;
				const size_t n = _buffered_lines( static_cast< size_t >( std::min< uint64_t >( count-done , ParallelLines ) ) , starts , bytes );
				if( !n ){ get_element( rec + done*stride ) ; done++ ; continue; }
				char *const first = rec + done*stride;
				ConvertLines( n , [&]( size_t k ){ _ascii_record( starts[k] , starts[k+1]-1 , first + k*stride ); } , e );
				file.consume( bytes );
				done += n , e.records_read += n;
			}
		}
		for( ; done<count ; done++ ) get_element( rec + done*stride );
	}

	uint64_t PlyFile::get_fixed_lists( uint64_t count , int length , void *items , int &otherLength )
	{
		if( !current_element ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_fixed_lists" , "No current element" );
		PlyElement &e = *current_element;
		const PlyElementProperty *list = nullptr;
		int stored = 0;
		for( const PlyElementProperty &ep : e.properties ) if( ep.store ) stored++ , list = &ep;
		if( stored!=1 || !list->prop.is_list || e.other_offset!=-1 || length<0 )
			ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_fixed_lists" , "Element '" , e.name , "' must keep exactly one stored property, a list, and no other block" );
		const PlyProperty &p = list->prop;
		const size_t slotSize = static_cast< size_t >( length )*ply_type_size( p.memory_type );
		char *const slots = static_cast< char * >( items );

		// Records that are the list alone, with an integer count, items copied bit for bit and the count of length,
		// are copied in blocks from the stream's buffer; the first record that is not so goes through the general
		// record reader, and so does whatever a short file leaves over.
		FixedListCopier copier = nullptr;
		size_t recordSize = 0;
		if( file_type!=FILE_ASCII && e.properties.size()==1 && length>0 && BitCopy( p.disk_type , p.memory_type ) && ply_type_size( p.count_memory_type ) )
		{
			const bool swap = file_type!=native_binary_type();
			copier = swap ? FixedListCopierFor< true >( p.count_disk_type , ply_type_size( p.disk_type ) ) : FixedListCopierFor< false >( p.count_disk_type , ply_type_size( p.disk_type ) );
			recordSize = ply_type_size( p.count_disk_type ) + slotSize;
			if( recordSize>file.capacity()/4 ) copier = nullptr;
		}
		uint64_t first = count;
		uint64_t r = 0;
		// ASCII records are converted concurrently, line by line, as get_elements does.
		if( file_type==FILE_ASCII && Tolvane::ThreadPool::NumThreads>1 && count>=ParallelLinesMin )
		{
			std::vector< const char * > starts;
			std::vector< int > kept;
			while( r<count )
			{
				size_t bytes = 0;
				const size_t n = _buffered_lines( static_cast< size_t >( std::min< uint64_t >( count-r , ParallelLines ) ) , starts , bytes );
				if( !n )
				{
					const int k = _ascii_get_fixed_list( slots + r*slotSize , length );
					if( k!=length && first==count ) first = r , otherLength = k;
					e.records_read++ , r++;
					continue;
				}
				kept.assign( n , length );
				char *const firstSlot = slots + r*slotSize;
				ConvertLines( n , [&]( size_t k ){ kept[k] = _ascii_fixed_list( starts[k] , starts[k+1]-1 , firstSlot + k*slotSize , length ); } , e );
				file.consume( bytes );
				for( size_t k=0 ; k<n && first==count ; k++ ) if( kept[k]!=length ) first = r+k , otherLength = kept[k];
				r += n , e.records_read += n;
			}
		}
		while( r<count )
		{
			if( copier )
			{
				const uint64_t want = std::min< uint64_t >( count-r , file.capacity()/recordSize );
				const size_t available = static_cast< size_t >( std::min< uint64_t >( want , file.gather( want*recordSize )/recordSize ) );
				const size_t n = copier( file.peek() , available , length , slots + r*slotSize );
				file.consume( n*recordSize );
				r += n , e.records_read += n;
				if( n && n==available ) continue;
				if( r==count ) break;
			}
			const int n = file_type==FILE_ASCII ? _ascii_get_fixed_list( slots + r*slotSize , length ) : _binary_get_fixed_list( slots + r*slotSize , length );
			if( n!=length && first==count ) first = r , otherLength = n;
			e.records_read++ , r++;
		}
		return first;
	}

	int PlyFile::_ascii_get_fixed_list( char *slot , int length )
	{
		const char *begin , *end;
		if( !file.next_line( begin , end ) ) AsciiRecord::UnexpectedEnd();
		return _ascii_fixed_list( begin , end , slot , length );
	}

	int PlyFile::_ascii_fixed_list( const char *begin , const char *end , char *slot , int length ) const
	{
		// _ascii_record with the stored list's items going to the slot (or nowhere) in place of an allocated array.
		const PlyElement &e = *current_element;
		AsciiRecord line( begin , end , e );
		int kept = 0;
		char scratch[8];
		auto is32 = []( int type ){ return type==PLY_INT || type==PLY_UINT || type==PLY_INT_32 || type==PLY_UINT_32; };
		for( const PlyElementProperty &ep : e.properties )
		{
			const PlyProperty &p = ep.prop;
			// Dropped items are still converted: a word can be bad.
			if( !p.is_list ){ line.value( p , p.disk_type , false ) ; continue; }
			// Integer counts and items into 32-bit integers, the usual face list: the words straight to their bits, which
			// is what the five forms store (the low 32 bits of the value).
			uint64_t countLargest , itemLargest;
			bool countSigned , itemSigned;
			if( IntegerRange( p.count_disk_type , countLargest , countSigned ) && IntegerRange( p.disk_type , itemLargest , itemSigned ) && ( !ep.store || ( is32( p.count_memory_type ) && is32( p.memory_type ) ) ) )
			{
				const uint64_t bits = line.whole( p , p.count_disk_type , true , countLargest , countSigned );
				const int64_t value = countSigned ? static_cast< int64_t >( bits ) : static_cast< int64_t >( std::min< uint64_t >( bits , INT64_MAX ) );
				if( value<0 ) ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Negative list count " , value , " in record " , e.records_read , " of element '" , e.name , "', property '" , p.name , "'" );
				if( value>INT_MAX ) ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "List count " , value , " too large in record " , e.records_read , " of element '" , e.name , "', property '" , p.name , "'" );
				const int count = static_cast< int >( value );
				if( static_cast< uint64_t >( count )>line.room() ) line.tooFew();
				for( int k=0 ; k<count ; k++ )
				{
					const uint32_t item = static_cast< uint32_t >( line.whole( p , p.disk_type , false , itemLargest , itemSigned ) );
					if( ep.store && count==length ) std::memcpy( slot + static_cast< size_t >( k )*4 , &item , 4 );
				}
				if( ep.store ) kept = count;
				continue;
			}
			const PlyValue c = line.value( p , p.count_disk_type , true );
			if( ep.store ) store_item( scratch , p.count_memory_type , c );
			const int count = CheckedListCount( c , p , e , "Vantrel::PlyFile::_ascii_get_element" );
			if( static_cast< uint64_t >( count )>line.room() ) line.tooFew();
			const int itemSize = ply_type_size( p.memory_type );
			for( int k=0 ; k<count ; k++ )
			{
				const PlyValue v = line.value( p , p.disk_type , false );
				if( ep.store ) store_item( count==length ? slot + static_cast< size_t >( k )*itemSize : scratch , p.memory_type , v );
			}
			if( ep.store ) kept = count;
		}
		line.finish();
		return kept;
	}

	int PlyFile::_binary_get_fixed_list( char *slot , int length )
	{
		// _binary_get_element with the stored list's items going to the slot (or nowhere) in place of an allocated array.
		PlyElement &e = *current_element;
		const bool swap = file_type!=native_binary_type();
		int kept = 0;
		char scratch[8];
		for( const PlyElementProperty &ep : e.properties )
		{
			const PlyProperty &p = ep.prop;
			if( !p.is_list )
			{
				const int size = ply_type_size( p.disk_type );
				if( !size || !file.skip( size ) ) BinaryReadFailed();
				continue;
			}
			const PlyValue c = get_binary_item( file , file_type , p.count_disk_type );
			if( ep.store ) store_item( scratch , p.count_memory_type , c );
			const int count = CheckedListCount( c , p , e , "Vantrel::PlyFile::_binary_get_element" );
			if( ep.store ) kept = count;
			if( count==0 ) continue;
			const int diskSize = ply_type_size( p.disk_type );
			const uint64_t diskBytes = static_cast< uint64_t >( count )*diskSize;
			if( !diskSize || diskBytes>file.remaining() ) BinaryReadFailed();
			if( !ep.store || ( count!=length && BitCopy( p.disk_type , p.memory_type ) ) ){ if( !file.skip( diskBytes ) ) BinaryReadFailed() ; continue; }
			const int itemSize = ply_type_size( p.memory_type );
			for( int k=0 ; k<count ; k++ ) ReadBinaryItem( file , swap , count==length ? slot + static_cast< size_t >( k )*itemSize : scratch , p.disk_type , p.memory_type );
		}
		return kept;
	}

	bool PlyFile::set_other_properties( const std::string &elementName , PlyOtherProperties &otherProperties )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ){ Warn( __FILE__ , __LINE__ , "Vantrel::PlyFile::set_other_properties" , "Can't find element '" , elementName , "'" ) ; return false; }
		current_element = e;
		e->other_offset = 0;
		// Largest classes first keeps every slot aligned in a block from the allocator.
		int size = 0;
		for( int cls : { 8 , 4 , 2 , 1 } ) for( PlyElementProperty &ep : e->properties )
		{
			if( ep.store ) continue;
			PlyProperty &p = ep.prop;
			p.memory_type = p.disk_type;
			p.count_memory_type = p.count_disk_type;
			if( p.is_list )
			{
				if( cls==8 ) p.offset = size , size += 8;
				if( ply_type_size( p.count_disk_type )==cls ) p.count_offset = size , size += cls;
			}
			else if( ply_type_size( p.disk_type )==cls ) p.offset = size , size += cls;
		}
		e->other_size = size;
		otherProperties.size = size;
		otherProperties.properties.clear();
		for( const PlyElementProperty &ep : e->properties ) if( !ep.store ) otherProperties.properties.push_back( ep.prop );
		if( otherProperties.properties.empty() ) e->other_offset = -1;
		return true;
	}

	const std::vector< PlyOtherElement > &PlyFile::get_other_element( const std::string &elementName , uint64_t count )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_other_element" , "Can't find element '" , elementName , "'" );
		ensure_records_fit( elementName , count );
		other_elements.emplace_back();
		PlyOtherElement &other = other_elements.back();
		other.name = elementName;
		if( file.size_known() ) other.records.reserve( count );
		set_other_properties( elementName , other.properties );
		// other_offset is 0: each record's block address lands in its entry of records, which grows as records arrive.
		for( uint64_t i=0 ; i<count ; i++ )
		{
			other.records.push_back( nullptr );
			get_element( &other.records.back() );
		}
		return other_elements;
	}

	void PlyFile::skip_element( const std::string &elementName , uint64_t count )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::skip_element" , "Can't find element '" , elementName , "'" );
		ensure_records_fit( elementName , count );
		current_element = e;
		for( PlyElementProperty &ep : e->properties ) ep.store = false;
		e->other_offset = -1;
		// Binary records of one size are skipped by size; everything else is read (and checked) and dropped.
		bool fixed = file_type!=FILE_ASCII;
		uint64_t recordSize = 0;
		for( const PlyElementProperty &ep : e->properties )
		{
			if( ep.prop.is_list || !ply_type_size( ep.prop.disk_type ) ){ fixed = false ; break; }
			recordSize += ply_type_size( ep.prop.disk_type );
		}
		if( fixed && recordSize )
		{
			for( uint64_t done=0 ; done<count ; )
			{
				const uint64_t n = std::min< uint64_t >( count-done , ( uint64_t(1)<<20 ) );
				if( !file.skip( n*recordSize ) ) BinaryReadFailed();
				done += n , e->records_read += n;
			}
			return;
		}
		for( uint64_t i=0 ; i<count ; i++ ) get_element( nullptr );
	}

	/////////////
	// Columns //
	/////////////

	namespace
	{
		// The value of a binary item as a double (what store_item gives a double member).
		double ItemValue( const char *b , int type )
		{
			switch( type )
			{
				case PLY_CHAR: case PLY_INT_8:        return Load< int8_t >( b );
				case PLY_SHORT: case PLY_INT_16:      return Load< int16_t >( b );
				case PLY_INT: case PLY_INT_32:        return Load< int32_t >( b );
				case PLY_LONGLONG: case PLY_INT_64:   return static_cast< double >( Load< int64_t >( b ) );
				case PLY_UCHAR: case PLY_UINT_8:      return Load< uint8_t >( b );
				case PLY_USHORT: case PLY_UINT_16:    return Load< uint16_t >( b );
				case PLY_UINT: case PLY_UINT_32:      return Load< uint32_t >( b );
				case PLY_ULONGLONG: case PLY_UINT_64: return static_cast< double >( Load< uint64_t >( b ) );
				case PLY_FLOAT: case PLY_FLOAT_32:    return Load< float >( b );
				default:                              return Load< double >( b );
			}
		}

		// The items of one ASCII record line, in the order the converter asks for them.
		struct AsciiCursor
		{
			AsciiRecord line;
			AsciiCursor( const char *begin , const char *end , const PlyElement &e ) : line( begin , end , e ) {}
			double real( const PlyProperty &p ){ return IsFloat( p.disk_type ) ? line.real( p ) : line.value( p , p.disk_type , false ).double_value; }
			void skip( const PlyProperty &p ){ real( p ); }
			int count( const PlyProperty &p )
			{
				const int n = CheckedListCount( line.value( p , p.count_disk_type , true ) , p , line.e , "Vantrel::PlyFile::_ascii_get_element" );
				if( static_cast< uint64_t >( n )>line.room() ) line.tooFew();
				return n;
			}
			uint32_t index( const PlyProperty &p ){ return line.value( p , p.disk_type , false ).uint_value; }
			void skip_items( const PlyProperty &p , int n ){ for( int k=0 ; k<n ; k++ ) index( p ); }
			void finish( void ){ line.finish(); }
		};

		// The items of one binary record, read from the stream as the converter asks for them.
		struct BinaryCursor
		{
			PlyStream &file;
			const PlyElement &e;
			const int fileType;
			const bool swap;
			char bytes[8];

			const char *item( int type )
			{
				const int size = ply_type_size( type );
				if( !size || !file.read_item( bytes , size ) ) BinaryReadFailed();
				if( swap && size>1 ) std::reverse( bytes , bytes+size );
				return bytes;
			}
			double real( const PlyProperty &p ){ return ItemValue( item( p.disk_type ) , p.disk_type ); }
			void skip( const PlyProperty &p ){ const int size = ply_type_size( p.disk_type ) ; if( !size || !file.skip( size ) ) BinaryReadFailed(); }
			int count( const PlyProperty &p )
			{
				const int n = CheckedListCount( get_stored_item( item( p.count_disk_type ) , p.count_disk_type ) , p , e , "Vantrel::PlyFile::_binary_get_element" );
				// The items must be in the file before anything is sized by them.
				const int size = ply_type_size( p.disk_type );
				if( n && ( !size || static_cast< uint64_t >( n )*size>file.remaining() ) ) BinaryReadFailed();
				return n;
			}
			uint32_t index( const PlyProperty &p ){ return get_stored_item( item( p.disk_type ) , p.disk_type ).uint_value; }
			void skip_items( const PlyProperty &p , int n ){ if( n && !file.skip( static_cast< uint64_t >( n )*ply_type_size( p.disk_type ) ) ) BinaryReadFailed(); }
			void finish( void ){}
		};

		// The one record-to-columns conversion: the record's properties in header order, each item from the cursor to
		// the sink when asked for (columnOf[i] the column of scalar i, list the list's property), checked and dropped
		// otherwise.
		template< typename Cursor , typename Sink >
		void ConvertRecord( Cursor &cursor , const PlyElement &e , const std::vector< int > &columnOf , int list , Sink &sink , uint64_t r )
		{
			for( size_t i=0 ; i<e.properties.size() ; i++ )
			{
				const PlyProperty &p = e.properties[i].prop;
				if( !p.is_list )
				{
					if( columnOf[i]>=0 ) sink.scalar( columnOf[i] , r , cursor.real( p ) );
					else cursor.skip( p );
					continue;
				}
				const int n = cursor.count( p );
				if( static_cast< int >( i )==list ) sink.list( r , n , cursor , p );
				else cursor.skip_items( p , n );
			}
			cursor.finish();
		}

		// Scalars into columns of doubles, a list flat with offsets (appended, so records go in order).
		struct ColumnSink
		{
			std::vector< std::vector< double > * > columns;
			std::vector< uint32_t > *items = nullptr;
			std::vector< uint64_t > *offsets = nullptr;
			bool parallel( void ) const { return !items; }
			void grow( uint64_t n ){ for( std::vector< double > *c : columns ) c->resize( static_cast< size_t >( n ) ); }
			void scalar( int c , uint64_t r , double v ){ ( *columns[c] )[ static_cast< size_t >( r ) ] = v; }
			template< typename Cursor > void list( uint64_t , int n , Cursor &cursor , const PlyProperty &p )
			{
				for( int k=0 ; k<n ; k++ ) items->push_back( cursor.index( p ) );
				offsets->push_back( items->size() );
			}
		};

		// A list of 3 items per record into three words per record; the first record of another size is remembered.
		struct TriangleSink
		{
			const std::function< uint32_t *( uint64_t ) > &slots;
			uint32_t *words = nullptr;
			uint64_t first = UINT64_MAX;
			int otherLength = 0;
			std::mutex mutex;
			explicit TriangleSink( const std::function< uint32_t *( uint64_t ) > &s ) : slots( s ) {}
			bool parallel( void ) const { return true; }
			void grow( uint64_t n ){ words = slots( n ); }
			void scalar( int , uint64_t , double ){}
			template< typename Cursor > void list( uint64_t r , int n , Cursor &cursor , const PlyProperty &p )
			{
				if( n==3 ){ for( int k=0 ; k<3 ; k++ ) words[ 3*r+k ] = cursor.index( p ) ; return; }
				cursor.skip_items( p , n );
				std::lock_guard< std::mutex > lock( mutex );
				if( r<first ) first = r , otherLength = n;
			}
		};

		struct NoSink
		{
			bool parallel( void ) const { return true; }
			void grow( uint64_t ){}
			void scalar( int , uint64_t , double ){}
			template< typename Cursor > void list( uint64_t , int n , Cursor &cursor , const PlyProperty &p ){ cursor.skip_items( p , n ); }
		};
	}

	template< typename Sink >
	void PlyFile::_convert( PlyElement &e , const std::vector< int > &columnOf , int list , Sink &sink )
	{
		const uint64_t count = e.count;
		uint64_t done = 0;
		auto one = [&]( void )
		{
			if( file_type==FILE_ASCII )
			{
				const char *begin , *end;
				if( !file.next_line( begin , end ) ) AsciiRecord::UnexpectedEnd();
				AsciiCursor cursor( begin , end , e );
				ConvertRecord( cursor , e , columnOf , list , sink , done );
			}
			else
			{
				BinaryCursor cursor{ file , e , file_type , file_type!=native_binary_type() , {} };
				ConvertRecord( cursor , e , columnOf , list , sink , done );
			}
			done++ , e.records_read++;
		};
		// ASCII lines are independent, so converting them concurrently gives what converting them in turn gives.
		if( file_type==FILE_ASCII && sink.parallel() && Tolvane::ThreadPool::NumThreads>1 && count>=ParallelLinesMin )
		{
			std::vector< const char * > starts;
			while( done<count )
			{
				size_t bytes = 0;
				const size_t n = _buffered_lines( static_cast< size_t >( std::min< uint64_t >( count-done , ParallelLines ) ) , starts , bytes );
				sink.grow( done + std::max< size_t >( n , 1 ) );
				if( !n ){ one() ; continue; }
				const uint64_t first = done;
				ConvertLines( n , [&]( size_t k ){ AsciiCursor cursor( starts[k] , starts[k+1]-1 , e ) ; ConvertRecord( cursor , e , columnOf , list , sink , first+k ); } , e );
				file.consume( bytes );
				done += n , e.records_read += n;
			}
			return;
		}
		// Storage grows block by block, with the records that arrive.
		const uint64_t Block = 1<<12;
		while( done<count )
		{
			const uint64_t end = done + std::min( count-done , Block );
			sink.grow( end );
			while( done<end ) one();
		}
	}

	PlyElement &PlyFile::_start_columns( const std::string &elementName , const char *function )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , function , "Can't find element '" , elementName , "'" );
		ensure_records_fit( elementName , e->count );
		current_element = e;
		return *e;
	}

	int PlyFile::_requested( const PlyElement &e , const std::string &name , bool list ) const
	{
		for( size_t i=0 ; i<e.properties.size() ; i++ ) if( e.properties[i].prop.name==name )
		{
			const PlyElementProperty &ep = e.properties[i];
			if( ( ep.prop.is_list!=0 )!=list )
				ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_property" , "Header line " , ep.header_line , " (\"" , property_declaration( ep.prop ) , "\"): property '" , ep.prop.name , "' of element '" , e.name , "' is declared as " , ep.prop.is_list ? "a list" : "a single value" , ", but is read as " , list ? "a list" : "a single value" );
			return static_cast< int >( i );
		}
		return -1;
	}

	void PlyFile::read_columns( const std::string &elementName , PlyColumns &columns )
	{
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::read_columns" );
		std::vector< int > columnOf( e.properties.size() , -1 );
		ColumnSink sink;
		columns.values.assign( columns.names.size() , std::vector< double >() );
		columns.found.assign( columns.names.size() , false );
		for( size_t c=0 ; c<columns.names.size() ; c++ )
		{
			const int i = _requested( e , columns.names[c] , false );
			if( i<0 || columnOf[i]>=0 ) continue;
			columnOf[i] = static_cast< int >( sink.columns.size() );
			sink.columns.push_back( &columns.values[c] );
			columns.found[c] = true;
			if( file.size_known() ) columns.values[c].reserve( e.count );
		}
		columns.items.clear() , columns.offsets.assign( 1 , 0 );
		const int list = columns.list.empty() ? -1 : _requested( e , columns.list , true );
		columns.list_found = list>=0;
		if( list>=0 ) sink.items = &columns.items , sink.offsets = &columns.offsets;
		_convert( e , columnOf , list , sink );
	}

	uint64_t PlyFile::read_triangles( const std::string &elementName , const std::string &listName , const std::function< uint32_t *( uint64_t ) > &slots , int &otherLength )
	{
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::read_triangles" );
		TriangleSink sink( slots );
		_convert( e , std::vector< int >( e.properties.size() , -1 ) , _requested( e , listName , true ) , sink );
		if( sink.first==UINT64_MAX ) return e.count;
		otherLength = sink.otherLength;
		return sink.first;
	}

	void PlyFile::skip_records( const std::string &elementName )
	{
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::skip_records" );
		// Binary records of one size are skipped by size.
		bool fixed = file_type!=FILE_ASCII;
		uint64_t recordSize = 0;
		for( const PlyElementProperty &ep : e.properties )
		{
			if( ep.prop.is_list || !ply_type_size( ep.prop.disk_type ) ){ fixed = false ; break; }
			recordSize += ply_type_size( ep.prop.disk_type );
		}
		if( fixed && recordSize )
		{
			for( uint64_t done=0 ; done<e.count ; )
			{
				const uint64_t n = std::min< uint64_t >( e.count-done , ( uint64_t(1)<<20 ) );
				if( !file.skip( n*recordSize ) ) BinaryReadFailed();
				done += n , e.records_read += n;
			}
			return;
		}
		NoSink sink;
		_convert( e , std::vector< int >( e.properties.size() , -1 ) , -1 , sink );
	}
}
