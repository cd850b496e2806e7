#include "ply/PlyFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <type_traits>

#include <sys/stat.h>

#include "util/Exceptions.h"
#include "util/ThreadPool.h"

using Tolvane::ErrorOut;
using Tolvane::Warn;

namespace Vantrel
{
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
		template< typename T > T Load( const void *address ){ T v ; std::memcpy( &v , address , sizeof( T ) ) ; return v; }

		// Strict conversions of a word [first,last). Integers: an optional sign and decimal digits only, in the range of
		// the type. Reals: what strtod reads in full, with strtod's value; std::from_chars gives the same (correctly
		// rounded) value for the plain decimal words it reads whole, and strtod takes the rest ('+', hexadecimal,
		// values out of range, spellings of nan and inf).
		inline bool IsDigit( char c ){ return c>='0' && c<='9'; }

		// Sign and magnitude; false for anything but [+-]digits or a magnitude beyond 64 bits.
		[[gnu::always_inline]] inline bool ParseInteger( const char *first , const char *last , bool &negative , uint64_t &magnitude )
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

		// A file (or stream) that ends before the element's records do: the record it ends in or before, and the count.
		[[noreturn]] void EndOfFile( const char *function , const PlyElement &e , uint64_t record )
		{
			ErrorOut( __FILE__ , __LINE__ , function , "Unexpected end of file at record " , record , " of element '" , e.name , "' (the header declares " , e.count , e.count==1 ? " record)" : " records)" );
		}
		[[noreturn]] void BinaryReadFailed( const PlyElement &e ){ EndOfFile( "Vantrel::get_binary_item" , e , e.records_read ); }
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

	/////////////////////
	// Item conversion //
	/////////////////////

	int find_type_code( const std::string &name )
	{
		for( int t=PLY_CHAR ; t<PLY_END_TYPE ; t++ ) if( name==PlyTypeNames[t] ) return t;
		return PLY_INVALID;
	}

	namespace
	{
		// parse_ascii_item, inlined into the record readers; real words go straight to the real parser.
		[[gnu::always_inline]] inline bool ParseAsciiItem( const char *first , const char *last , int type , double &real , uint64_t &bits )
		{
			if( IsFloat( type ) )
			{
				double d;
				if( !ParseReal( first , last , d ) ) return false;
				real = d , bits = static_cast< uint64_t >( DoubleToLLong( d ) );
				return true;
			}
			uint64_t largest;
			bool isSigned;
			if( IntegerRange( type , largest , isSigned ) )
			{
				bool negative;
				uint64_t magnitude;
				if( !ParseInteger( first , last , negative , magnitude ) ) return false;
				if( negative ? ( isSigned ? magnitude>largest+1 : magnitude!=0 ) : magnitude>largest ) return false;
				bits = negative ? 0-magnitude : magnitude;
				real = isSigned ? static_cast< double >( static_cast< int64_t >( bits ) ) : static_cast< double >( bits );
				return true;
			}
			return false;
		}
	}

	bool parse_ascii_item( const char *first , const char *last , int type , double &real , uint64_t &bits ){ return ParseAsciiItem( first , last , type , real , bits ); }

	namespace
	{
		// binary_item_value, inlined into the loops over records.
		[[gnu::always_inline]] inline void ItemValue( const char *b , int type , double &real , uint64_t &bits )
		{
		switch( type )
		{
			case PLY_CHAR: case PLY_INT_8:        bits = static_cast< uint64_t >( static_cast< int64_t >( Load< int8_t >( b ) ) ) ; break;
			case PLY_SHORT: case PLY_INT_16:      bits = static_cast< uint64_t >( static_cast< int64_t >( Load< int16_t >( b ) ) ) ; break;
			case PLY_INT: case PLY_INT_32:        bits = static_cast< uint64_t >( static_cast< int64_t >( Load< int32_t >( b ) ) ) ; break;
			case PLY_LONGLONG: case PLY_INT_64:   bits = Load< uint64_t >( b ) ; break;
			case PLY_UCHAR: case PLY_UINT_8:      real = Load< uint8_t >( b ) , bits = Load< uint8_t >( b ) ; return;
			case PLY_USHORT: case PLY_UINT_16:    real = Load< uint16_t >( b ) , bits = Load< uint16_t >( b ) ; return;
			case PLY_UINT: case PLY_UINT_32:      real = Load< uint32_t >( b ) , bits = Load< uint32_t >( b ) ; return;
			case PLY_ULONGLONG: case PLY_UINT_64: bits = Load< uint64_t >( b ) , real = static_cast< double >( bits ) ; return;
			case PLY_FLOAT: case PLY_FLOAT_32:    real = Load< float >( b ) , bits = static_cast< uint64_t >( DoubleToLLong( real ) ) ; return;
			default:                              real = Load< double >( b ) , bits = static_cast< uint64_t >( DoubleToLLong( real ) ) ; return;
		}
		real = static_cast< double >( static_cast< int64_t >( bits ) );
		}
	}

	void binary_item_value( const char *b , int type , double &real , uint64_t &bits ){ ItemValue( b , type , real , bits ); }

	// One binary item from the stream, its bytes in the host's order (fatal when it cannot be read whole).
	static void get_binary_item( PlyStream &stream , bool swap , int type , char *bytes , const PlyElement &e )
	{
		const int size = ply_type_size( type );
		if( !size || !stream.read_item( bytes , size ) ) BinaryReadFailed( e );
		if( swap && size>1 ) std::reverse( bytes , bytes+size );
	}

	static void write_scalar_type( PlyStream &stream , int type )
	{
		if( type<=PLY_INVALID || type>=PLY_END_TYPE ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::write_scalar_type" , "Bad data code: " , type );
		stream.write( PlyTypeNames[type] , std::strlen( PlyTypeNames[type] ) );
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
		e->properties.push_back( property );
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
			for( const PlyProperty &p : e.properties )
			{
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
		e->records_read = 0;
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
		elements.clear() , comments.clear() , obj_infos.clear();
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
				PlyProperty p;
				p.header_line = lineNumber;
				if( words.is( 1 , "list" ) )
				{
					if( words.count!=5 ) fail( "a list property line is \"property list <count type> <item type> <name>\"" );
					p.is_list = 1;
					p.count_disk_type = typeCode( words , 2 );
					p.disk_type = typeCode( words , 3 );
					p.name = words.word( 4 );
				}
				else
				{
					if( words.count!=3 ) fail( "a property line is \"property <type> <name>\" or \"property list <count type> <item type> <name>\"" );
					p.disk_type = typeCode( words , 1 );
					p.name = words.word( 2 );
				}
				elements.back().properties.push_back( std::move( p ) );
			}
			else if( words.is( 0 , "comment" ) ) comments.push_back( textAfter( 7 ) );
			else if( words.is( 0 , "obj_info" ) ) obj_infos.push_back( textAfter( 8 ) );
			else fail( "unknown keyword \"" + std::string( words.first[0] , std::min< size_t >( words.last[0]-words.first[0] , 64 ) ) + "\"" );
		}
		if( !haveFormat ){ Warn( __FILE__ , __LINE__ , "Vantrel::PlyFile::_read_header" , "Header without a format line" ) ; return false; }
		return true;
	}

	bool PlyFile::records_fit( const std::string &elementName , uint64_t count )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::records_fit" , "Can't find element '" , elementName , "'" );
		if( !file.size_known() ) return false;
		// Binary records without properties take no bytes: they are counted, never stored.
		if( e->properties.empty() ) return true;
		// The fewest bytes a record can take.
		uint64_t least = 0;
		for( const PlyProperty &p : e->properties )
			least += file_type==FILE_ASCII ? 2 : static_cast< uint64_t >( ply_type_size( p.is_list ? p.count_disk_type : p.disk_type ) );
		least = std::max< uint64_t >( least , 1 );
		// A last ASCII line may lack its newline.
		const uint64_t room = file.remaining() + ( file_type==FILE_ASCII ? 1 : 0 );
		return count<=room/least;
	}

	namespace
	{
		// A list count checked for the readers: never negative, and small enough for int item counts. The count is the
		// value of an integer (unsigned 64-bit values beyond INT64_MAX taken as INT64_MAX), a float's truncated toward zero.
		int CheckedListCount( uint64_t bits , const PlyProperty &p , const PlyElement &e , const char *function )
		{
			uint64_t largest;
			bool isSigned;
			const int64_t count = IntegerRange( p.count_disk_type , largest , isSigned ) && !isSigned ? static_cast< int64_t >( std::min< uint64_t >( bits , INT64_MAX ) ) : static_cast< int64_t >( bits );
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
				if( c==end ) ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Record " , e.records_read , " of element '" , e.name , "' is a blank line (a record line holds its record's words)" );
			}

			bool next( const char *&first , const char *&last )
			{
				// Scanned in locals: the line's bytes could alias the members as far as the compiler knows.
				const char *x = c , *const stop = end;
				while( x<stop && IsBlank( *x ) ) x++;
				if( x==stop ){ c = x ; return false; }
				first = x;
				while( x<stop && !IsBlank( *x ) ) x++;
				last = c = x;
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
			// The next word as parse_ascii_item converts it: its value, and its bits.
			uint64_t word( const PlyProperty &p , int type , bool isCount , double &real )
			{
				const char *first , *last;
				if( !next( first , last ) ) tooFew();
				uint64_t bits = 0;
				if( !ParseAsciiItem( first , last , type , real , bits ) ) bad( p , isCount , first , last , type );
				return bits;
			}
			void finish( void )
			{
				const char *first , *last;
				if( next( first , last ) )
					ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::_ascii_get_element" , "Too many words (" , words() , ") in record " , e.records_read , " of element '" , e.name , "': " , Quoted( first , last ) , " follows the last property" );
			}
		};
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
		// No larger than what is left of the file.
		file.reserve( static_cast< size_t >( std::min< uint64_t >( AsciiBufferSize , file.remaining() ) ) );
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


	namespace
	{
		// One item of an integer value (negative and magnitude, in the type's range) or, for a float type, of a real.
		struct ItemWriter
		{
			PlyStream &file;
			const bool ascii , swap;
			bool dry;   // checks only, writes nothing

			void bytes( const void *item , int size )
			{
				char b[8];
				std::memcpy( b , item , size );
				if( swap && size>1 ) std::reverse( b , b+size );
				if( !file.write( b , size ) ) WriteFailed( file , "Vantrel::write_binary_item" );
			}
			void text( const std::to_chars_result &r , char *first )
			{
				if( r.ec!=std::errc() ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::write_ascii_item" , "fprintf() failed -- aborting" );
				*r.ptr = ' ';
				if( !file.write( first , r.ptr+1-first ) ) WriteFailed( file , "Vantrel::write_ascii_item" );
			}
			void real( int type , double v )
			{
				if( dry ) return;
				char t[64];
				if( ply_type_size( type )==4 )
				{
					const float f = static_cast< float >( v );
					if( ascii ) text( WriteReal( t , t+sizeof( t )-1 , f ) , t );
					else bytes( &f , 4 );
				}
				else if( ascii ) text( WriteReal( t , t+sizeof( t )-1 , v ) , t );
				else bytes( &v , 8 );
			}
			void whole( int type , bool negative , uint64_t magnitude )
			{
				if( dry ) return;
				if( IsFloat( type ) ){ real( type , negative ? -static_cast< double >( magnitude ) : static_cast< double >( magnitude ) ) ; return; }
				if( ascii )
				{
					char t[32] , *c = t;
					if( negative && magnitude ) *c++ = '-';
					text( std::to_chars( c , t+sizeof( t )-1 , magnitude ) , t );
				}
				else
				{
					const uint64_t bits = negative ? 0-magnitude : magnitude;
					const int size = ply_type_size( type );
					unsigned char b[8];
					for( int k=0 ; k<size ; k++ ) b[k] = static_cast< unsigned char >( bits>>( 8*k ) );
					if( native_binary_type()==FILE_BINARY_BIG_ENDIAN ) std::reverse( b , b+size );
					bytes( b , size );
				}
			}
		};

		// Whether the integer is in the range of the integer type.
		bool InRange( int type , bool negative , uint64_t magnitude )
		{
			uint64_t largest;
			bool isSigned;
			if( !IntegerRange( type , largest , isSigned ) ) return true;
			return negative && magnitude ? isSigned && magnitude-1<=largest : magnitude<=largest;
		}
	}

	void PlyFile::put_columns( const std::vector< PlyColumn > &scalars , const std::vector< PlyListColumn > &lists , uint64_t count )
	{
		if( !current_element ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::put_columns" , "No current element" );
		PlyElement &e = *current_element;
		// records_read counts the records written so far.
		const uint64_t first = e.records_read , n = std::min( count , e.count-first );
		size_t scalarCount = 0 , listCount = 0;
		for( const PlyProperty &p : e.properties ) ( p.is_list ? listCount : scalarCount )++;
		if( scalarCount!=scalars.size() || listCount!=lists.size() )
			ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::put_columns" , "Element '" , e.name , "' has " , scalarCount , " scalar and " , listCount , " list properties, but got " , scalars.size() , " and " , lists.size() , " columns" );
		ItemWriter out{ file , file_type==FILE_ASCII , file_type!=FILE_ASCII && file_type!=native_binary_type() , true };
		auto notWhole = [&]( uint64_t r , const PlyProperty &p , int type , const std::string &value )
		{
			ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::put_columns" , "Record " , first+r , " of element '" , e.name , "', property '" , p.name , "': " , value , " is not " , TypeExpectation( type ) );
		};
		auto integer = [&]( uint64_t r , const PlyProperty &p , int type , uint64_t v )
		{
			if( !InRange( type , false , v ) ) notWhole( r , p , type , std::to_string( v ) );
			out.whole( type , false , v );
		};
		// Every value is checked before anything is written, so a failure leaves no partial record.
		for( bool dry : { true , false } ) for( uint64_t r=0 ; r<n ; r++ )
		{
			out.dry = dry;
			size_t s = 0 , l = 0;
			for( const PlyProperty &p : e.properties )
			{
				if( !p.is_list )
				{
					const double v = scalars[s].data[ r*scalars[s].stride ];
					s++;
					if( IsFloat( p.disk_type ) ){ out.real( p.disk_type , v ) ; continue; }
					// Integers are written only from whole numbers of the type.
					const bool negative = v<0;
					const double magnitude = std::fabs( v );
					if( !( magnitude<18446744073709551616.0 ) || magnitude!=std::floor( magnitude ) || !InRange( p.disk_type , negative , static_cast< uint64_t >( magnitude ) ) )
					{
						char t[64];
						const std::to_chars_result c = WriteReal( t , t+sizeof( t ) , v );
						notWhole( r , p , p.disk_type , std::string( t , c.ptr ) );
					}
					out.whole( p.disk_type , negative , static_cast< uint64_t >( magnitude ) );
					continue;
				}
				const PlyListColumn &list = lists[l++];
				const uint64_t start = list.offsets ? list.offsets[r] : r*static_cast< uint64_t >( list.length );
				const uint64_t length = list.offsets ? list.offsets[r+1]-start : static_cast< uint64_t >( list.length );
				integer( r , p , p.count_disk_type , length );
				for( uint64_t k=0 ; k<length ; k++ ) integer( r , p , p.disk_type , list.items[start+k] );
			}
			if( !out.dry && out.ascii && !file.write( "\n" , 1 ) ) WriteFailed( file , "Vantrel::write_ascii_item" );
		}
		e.records_read += n;
	}

	/////////////
	// Columns //
	/////////////

	namespace
	{
		// The items of one ASCII record line, in the order the converter asks for them.
		struct AsciiCursor
		{
			AsciiRecord line;
			double real;
			AsciiCursor( const char *begin , const char *end , const PlyElement &e ) : line( begin , end , e ) {}
			double value( const PlyProperty &p ){ line.word( p , p.disk_type , false , real ) ; return real; }
			void skip( const PlyProperty &p ){ value( p ); }
			int count( const PlyProperty &p )
			{
				const int n = CheckedListCount( line.word( p , p.count_disk_type , true , real ) , p , line.e , "Vantrel::PlyFile::_ascii_get_element" );
				if( static_cast< uint64_t >( n )>line.room() ) line.tooFew();
				return n;
			}
			uint32_t index( const PlyProperty &p ){ return static_cast< uint32_t >( line.word( p , p.disk_type , false , real ) ); }
			void skip_items( const PlyProperty &p , int n ){ for( int k=0 ; k<n ; k++ ) index( p ); }
			void finish( void ){ line.finish(); }
		};

		// The items of one binary record, read from the stream as the converter asks for them.
		struct BinaryCursor
		{
			PlyStream &file;
			const PlyElement &e;
			const bool swap;
			char bytes[8];
			double real;

			uint64_t item( int type ){ get_binary_item( file , swap , type , bytes , e ) ; uint64_t bits ; ItemValue( bytes , type , real , bits ) ; return bits; }
			double value( const PlyProperty &p ){ item( p.disk_type ) ; return real; }
			void skip( const PlyProperty &p ){ const int size = ply_type_size( p.disk_type ) ; if( !size || !file.skip( size ) ) BinaryReadFailed( e ); }
			int count( const PlyProperty &p )
			{
				const int n = CheckedListCount( item( p.count_disk_type ) , p , e , "Vantrel::PlyFile::_binary_get_element" );
				// The items must be in the file before anything is sized by them.
				const int size = ply_type_size( p.disk_type );
				if( n && ( !size || static_cast< uint64_t >( n )*size>file.remaining() ) ) BinaryReadFailed( e );
				return n;
			}
			uint32_t index( const PlyProperty &p ){ return static_cast< uint32_t >( item( p.disk_type ) ); }
			void skip_items( const PlyProperty &p , int n ){ if( n && !file.skip( static_cast< uint64_t >( n )*ply_type_size( p.disk_type ) ) ) BinaryReadFailed( e ); }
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
				const PlyProperty &p = e.properties[i];
				if( !p.is_list )
				{
					if( columnOf[i]>=0 ) sink.scalar( columnOf[i] , r , cursor.value( p ) );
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
			double *column( int c , uint64_t r ){ return columns[c]->data() + r; }
			size_t stride( int ) const { return 1; }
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
			uint64_t size = 0;
			void grow( uint64_t n ){ if( n>size || !words ) words = slots( n ) , size = n; }
			void scalar( int , uint64_t , double ){}
			template< typename Cursor > void list( uint64_t r , int n , Cursor &cursor , const PlyProperty &p )
			{
				if( n==3 ){ for( int k=0 ; k<3 ; k++ ) words[ 3*r+k ] = cursor.index( p ) ; return; }
				cursor.skip_items( p , n );
				std::lock_guard< std::mutex > lock( mutex );
				if( r<first ) first = r , otherLength = n;
			}
		};

		// Scalars into the caller's memory, sized by the caller for all records of the call.
		struct TargetSink
		{
			std::vector< PlyColumnTarget > targets;
			bool parallel( void ) const { return true; }
			void grow( uint64_t ){}
			void scalar( int c , uint64_t r , double v ){ targets[c].data[ static_cast< size_t >( r )*targets[c].stride ] = v; }
			double *column( int c , uint64_t r ){ return targets[c].data + static_cast< size_t >( r )*targets[c].stride; }
			size_t stride( int c ) const { return targets[c].stride; }
			template< typename Cursor > void list( uint64_t , int n , Cursor &cursor , const PlyProperty &p ){ cursor.skip_items( p , n ); }
		};

		// Ignored elements go line by line, as before the columns: converting them concurrently would take a large buffer
		// for records nothing is kept of.
		struct NoSink
		{
			bool parallel( void ) const { return false; }
			void grow( uint64_t ){}
			void scalar( int , uint64_t , double ){}
			template< typename Cursor > void list( uint64_t , int n , Cursor &cursor , const PlyProperty &p ){ cursor.skip_items( p , n ); }
		};
	}

	namespace
	{
		// An item of machine type T at source, its bytes in the file's order (reversed when Swap).
		template< typename T , bool Swap >
		[[gnu::always_inline]] inline T LoadItem( const char *source )
		{
			if constexpr( !Swap || sizeof( T )==1 ) return Load< T >( source );
			else
			{
				typedef std::conditional_t< sizeof( T )==2 , uint16_t , std::conditional_t< sizeof( T )==4 , uint32_t , uint64_t > > Bits;
				Bits b = Load< Bits >( source );
				if constexpr( sizeof( T )==2 ) b = __builtin_bswap16( b );
				else if constexpr( sizeof( T )==4 ) b = __builtin_bswap32( b );
				else b = __builtin_bswap64( b );
				T v;
				std::memcpy( &v , &b , sizeof( T ) );
				return v;
			}
		}

		// One scalar of n binary records: the item at source in each record, as the double ItemValue gives, to values[ k*stride ].
		template< typename T , bool Swap >
		void ScalarRun( const char *source , size_t recordSize , size_t n , double *values , size_t stride )
		{
			for( size_t k=0 ; k<n ; k++ ) values[ k*stride ] = static_cast< double >( LoadItem< T , Swap >( source + k*recordSize ) );
		}
		typedef void ( *ScalarRunFunction )( const char * , size_t , size_t , double * , size_t );

		// Records of a count of type C and three 32-bit items into three words each (the items' bits, as the reader
		// takes the low 32 bits of an integer), up to the first whose count is not 3. @return the records converted.
		template< typename C , bool Swap >
		size_t TriangleRun( const char *source , size_t n , uint32_t *words )
		{
			const size_t recordSize = sizeof( C ) + 12;
			for( size_t r=0 ; r<n ; r++ )
			{
				const char *record = source + r*recordSize;
				if( !( LoadItem< C , Swap >( record )==static_cast< C >( 3 ) ) ) return r;
				for( size_t k=0 ; k<3 ; k++ ) words[ 3*r+k ] = LoadItem< uint32_t , Swap >( record + sizeof( C ) + 4*k );
			}
			return n;
		}
		typedef size_t ( *TriangleRunFunction )( const char * , size_t , uint32_t * );

		// The run of a scalar type, or the triangle run of a count type: F< T > for the machine type of the code.
		template< template< typename > class F > typename F< int8_t >::Function ForType( int type )
		{
			switch( type )
			{
				case PLY_CHAR: case PLY_INT_8:        return F< int8_t >::function;
				case PLY_UCHAR: case PLY_UINT_8:      return F< uint8_t >::function;
				case PLY_SHORT: case PLY_INT_16:      return F< int16_t >::function;
				case PLY_USHORT: case PLY_UINT_16:    return F< uint16_t >::function;
				case PLY_INT: case PLY_INT_32:        return F< int32_t >::function;
				case PLY_UINT: case PLY_UINT_32:      return F< uint32_t >::function;
				case PLY_LONGLONG: case PLY_INT_64:   return F< int64_t >::function;
				case PLY_ULONGLONG: case PLY_UINT_64: return F< uint64_t >::function;
				case PLY_FLOAT: case PLY_FLOAT_32:    return F< float >::function;
				case PLY_DOUBLE: case PLY_FLOAT_64:   return F< double >::function;
				default: return nullptr;
			}
		}
		template< typename T > struct SwappedScalar { typedef ScalarRunFunction Function ; static constexpr Function function = ScalarRun< T , true >; };
		template< typename T > struct NativeScalar { typedef ScalarRunFunction Function ; static constexpr Function function = ScalarRun< T , false >; };
		template< typename T > struct SwappedTriangles { typedef TriangleRunFunction Function ; static constexpr Function function = TriangleRun< T , true >; };
		template< typename T > struct NativeTriangles { typedef TriangleRunFunction Function ; static constexpr Function function = TriangleRun< T , false >; };
	}

	template< typename Sink >
	void PlyFile::_convert( PlyElement &e , uint64_t count , const std::vector< int > &columnOf , int list , Sink &sink )
	{
		// Binary records without properties hold no bytes, and no bound on their count: all of them at once, not one
		// by one for up to 2^64 turns.
		if( file_type!=FILE_ASCII && e.properties.empty() )
		{
			sink.grow( count );
			e.records_read += count;
			return;
		}
		uint64_t done = 0;
		auto one = [&]( void )
		{
			if( file_type==FILE_ASCII )
			{
				const char *begin , *end;
				if( !file.next_line( begin , end ) ) EndOfFile( "Vantrel::PlyFile::_ascii_get_element" , e , e.records_read );
				AsciiCursor cursor( begin , end , e );
				ConvertRecord( cursor , e , columnOf , list , sink , done );
			}
			else
			{
				BinaryCursor cursor{ file , e , file_type!=native_binary_type() , {} , 0 };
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
		if( file_type!=FILE_ASCII ) _binary_blocks( e , count , done , columnOf , list , sink );
		// Storage grows block by block, with the records that arrive. Whatever the blocks left (a record of another
		// layout, a short file) goes record by record, which gives the failures.
		const uint64_t Block = 1<<12;
		while( done<count )
		{
			const uint64_t end = done + std::min( count-done , Block );
			sink.grow( end );
			while( done<end ) one();
		}
	}

	template< typename Sink >
	void PlyFile::_binary_blocks( PlyElement &e , uint64_t count , uint64_t &done , const std::vector< int > &columnOf , int list , Sink &sink )
	{
		// Records of one size: scalars only, or the triangle list alone with 3 items in the record. Their items are
		// converted straight from the stream's buffer, a block of records at a time.
		const bool swap = file_type!=native_binary_type();
		size_t recordSize = 0;
		bool scalars = true;
		bool sized = true;
		for( const PlyProperty &p : e.properties )
		{
			const int size = ply_type_size( p.is_list ? p.count_disk_type : p.disk_type );
			scalars = scalars && !p.is_list , recordSize += size , sized = sized && size;
		}
		const bool triangles = std::is_same< Sink , TriangleSink >::value && e.properties.size()==1 && list==0 && ply_type_size( e.properties[0].disk_type );
		if( triangles ) recordSize += 3*ply_type_size( e.properties[0].disk_type );
		if( !( scalars || triangles ) || !sized || !recordSize || recordSize>file.capacity()/4 ) return;
		// Each asked-for scalar through a loop of its own type; triangles of 32-bit items through one of their count's type.
		std::vector< ScalarRunFunction > runs;
		std::vector< size_t > offsets;
		if( scalars )
		{
			size_t offset = 0;
			for( size_t i=0 ; i<e.properties.size() ; offset += ply_type_size( e.properties[i].disk_type ) , i++ ) if( columnOf[i]>=0 )
			{
				runs.push_back( swap ? ForType< SwappedScalar >( e.properties[i].disk_type ) : ForType< NativeScalar >( e.properties[i].disk_type ) );
				offsets.push_back( offset );
			}
		}
		TriangleRunFunction triangleRun = nullptr;
		if( triangles && ply_type_size( e.properties[0].disk_type )==4 && !IsFloat( e.properties[0].disk_type ) )
			triangleRun = swap ? ForType< SwappedTriangles >( e.properties[0].count_disk_type ) : ForType< NativeTriangles >( e.properties[0].count_disk_type );
		char b[8];
		double real;
		uint64_t bits;
		auto item = [&]( const char *source , int type ) __attribute__(( always_inline ))
		{
			switch( ply_type_size( type ) )
			{
				case 1: b[0] = source[0] ; break;
				case 2: std::memcpy( b , source , 2 ) ; if( swap ) std::reverse( b , b+2 ) ; break;
				case 4: std::memcpy( b , source , 4 ) ; if( swap ) std::reverse( b , b+4 ) ; break;
				default: std::memcpy( b , source , 8 ) ; if( swap ) std::reverse( b , b+8 );
			}
			ItemValue( b , type , real , bits );
		};
		while( done<count )
		{
			const uint64_t want = std::min< uint64_t >( count-done , file.capacity()/recordSize );
			const size_t n = static_cast< size_t >( std::min< uint64_t >( want , file.gather( want*recordSize )/recordSize ) );
			if( !n ) return;
			sink.grow( done+n );
			const char *const block = file.peek();
			size_t r = 0;
			if( scalars )
			{
				if constexpr( std::is_same< Sink , ColumnSink >::value || std::is_same< Sink , TargetSink >::value )
				{
					size_t c = 0;
					for( size_t i=0 ; i<e.properties.size() ; i++ ) if( columnOf[i]>=0 )
					{
						runs[c]( block + offsets[c] , recordSize , n , sink.column( columnOf[i] , done ) , sink.stride( columnOf[i] ) );
						c++;
					}
				}
				r = n;
			}
			else if constexpr( std::is_same< Sink , TriangleSink >::value )
			{
				if( triangleRun ) r = triangleRun( block , n , sink.words + 3*done );
				// Up to the first record whose count is not 3: that one goes through the record reader.
				const PlyProperty &p = e.properties[0];
				const size_t countSize = ply_type_size( p.count_disk_type ) , itemSize = ply_type_size( p.disk_type );
				for( ; !triangleRun && r<n ; r++ )
				{
					const char *record = block + r*recordSize;
					item( record , p.count_disk_type );
					if( IsFloat( p.count_disk_type ) ? real!=3 : bits!=3 ) break;
					for( size_t k=0 ; k<3 ; k++ ){ item( record + countSize + k*itemSize , p.disk_type ) ; sink.words[ 3*( done+r )+k ] = static_cast< uint32_t >( bits ); }
				}
			}
			file.consume( r*recordSize );
			done += r , e.records_read += r;
			if( r<n ) return;
		}
	}

	PlyElement &PlyFile::_start_columns( const std::string &elementName , const char *function , uint64_t &count )
	{
		PlyElement *e = _find_reading_element( elementName );
		if( !e ) ErrorOut( __FILE__ , __LINE__ , function , "Can't find element '" , elementName , "'" );
		// Whether the file's size bounds the whole element's count is settled when its first records are read.
		if( !e->records_read ) e->sized = records_fit( elementName , e->count );
		count = std::min( count , e->count-std::min( e->records_read , e->count ) );
		current_element = e;
		return *e;
	}

	int PlyFile::_requested( const PlyElement &e , const std::string &name , bool list ) const
	{
		for( size_t i=0 ; i<e.properties.size() ; i++ ) if( e.properties[i].name==name )
		{
			const PlyProperty &p = e.properties[i];
			if( ( p.is_list!=0 )!=list )
				ErrorOut< Tolvane::InvalidInputError >( __FILE__ , __LINE__ , "Vantrel::PlyFile::get_property" , "Header line " , p.header_line , " (\"" , property_declaration( p ) , "\"): property '" , p.name , "' of element '" , e.name , "' is declared as " , p.is_list ? "a list" : "a single value" , ", but is read as " , list ? "a list" : "a single value" );
			return static_cast< int >( i );
		}
		return -1;
	}

	void PlyFile::read_columns( const std::string &elementName , PlyColumns &columns , uint64_t count )
	{
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::read_columns" , count );
		std::vector< int > columnOf( e.properties.size() , -1 );
		ColumnSink sink;
		// Emptied, their storage kept: an element read block by block reuses it.
		columns.values.resize( columns.names.size() );
		for( std::vector< double > &v : columns.values ) v.clear();
		columns.found.assign( columns.names.size() , false );
		for( size_t c=0 ; c<columns.names.size() ; c++ )
		{
			const int i = _requested( e , columns.names[c] , false );
			if( i<0 || columnOf[i]>=0 ) continue;
			columnOf[i] = static_cast< int >( sink.columns.size() );
			sink.columns.push_back( &columns.values[c] );
			columns.found[c] = true;
			if( e.sized ) columns.values[c].reserve( count );
		}
		columns.items.clear() , columns.offsets.assign( 1 , 0 );
		const int list = columns.list.empty() ? -1 : _requested( e , columns.list , true );
		columns.list_found = list>=0;
		if( list>=0 ) sink.items = &columns.items , sink.offsets = &columns.offsets;
		_convert( e , count , columnOf , list , sink );
	}

	std::vector< bool > PlyFile::read_scalars( const std::string &elementName , const std::vector< std::string > &names , const std::vector< PlyColumnTarget > &targets , uint64_t count )
	{
		if( targets.size()!=names.size() ) ErrorOut( __FILE__ , __LINE__ , "Vantrel::PlyFile::read_scalars" , "Got " , names.size() , " names and " , targets.size() , " targets" );
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::read_scalars" , count );
		std::vector< int > columnOf( e.properties.size() , -1 );
		std::vector< bool > found( names.size() , false );
		TargetSink sink;
		for( size_t c=0 ; c<names.size() ; c++ )
		{
			const int i = _requested( e , names[c] , false );
			if( i<0 || columnOf[i]>=0 ) continue;
			found[c] = true;
			if( !targets[c].data ) continue;
			columnOf[i] = static_cast< int >( sink.targets.size() );
			sink.targets.push_back( targets[c] );
		}
		_convert( e , count , columnOf , -1 , sink );
		return found;
	}

	uint64_t PlyFile::read_triangles( const std::string &elementName , const std::string &listName , const std::function< uint32_t *( uint64_t ) > &slots , int &otherLength , uint64_t count )
	{
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::read_triangles" , count );
		const int list = _requested( e , listName , true );
		// Without the list no record holds 3 items (it holds none): the records are read, no slots are asked for (the
		// count of records without properties has no byte bound to size them by).
		if( list<0 )
		{
			NoSink none;
			_convert( e , count , std::vector< int >( e.properties.size() , -1 ) , -1 , none );
			otherLength = 0;
			return 0;
		}
		TriangleSink sink( slots );
		// Sized by the count at once only when the file's size has bounded it; else the records grow as they arrive.
		if( e.sized && count ) sink.grow( count );
		_convert( e , count , std::vector< int >( e.properties.size() , -1 ) , list , sink );
		if( sink.first==UINT64_MAX ) return count;
		otherLength = sink.otherLength;
		return sink.first;
	}

	void PlyFile::skip_records( const std::string &elementName )
	{
		uint64_t count = UINT64_MAX;
		PlyElement &e = _start_columns( elementName , "Vantrel::PlyFile::skip_records" , count );
		// Binary records of one size are skipped by size.
		bool fixed = file_type!=FILE_ASCII;
		uint64_t recordSize = 0;
		for( const PlyProperty &p : e.properties )
		{
			if( p.is_list || !ply_type_size( p.disk_type ) ){ fixed = false ; break; }
			recordSize += ply_type_size( p.disk_type );
		}
		if( fixed && recordSize )
		{
			for( uint64_t done=0 ; done<count ; )
			{
				const uint64_t n = std::min< uint64_t >( count-done , ( uint64_t(1)<<20 ) );
				// The first record not wholly in what there was.
				const uint64_t before = file.consumed();
				if( !file.skip( n*recordSize ) ) EndOfFile( "Vantrel::get_binary_item" , e , e.records_read + ( file.consumed()-before )/recordSize );
				done += n , e.records_read += n;
			}
			return;
		}
		NoSink sink;
		_convert( e , count , std::vector< int >( e.properties.size() , -1 ) , -1 , sink );
	}
}
