#pragma once

// A small PLY library: a header of elements and typed properties, a reader that fills the properties a caller asks
// for into columns, and a writer from columns, in ASCII, binary big-endian and binary little-endian.
//
// Failures are thrown as Tolvane::Error (Tolvane::ErrorOut): corrupt input as InvalidInputError naming the header line
// or the record, element, property and word; files that cannot be opened, read or written as IOFailure with the
// reason. A file that does not start with a "ply" line, or whose format line is malformed, only makes PlyFile::Read
// return nothing.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/OutputFile.h"

namespace Vantrel
{
	/// Scalar type codes. 1 to 10 and 11 to 20 are pairwise the same machine types and differ only in
	/// the name written into a header. 0 is no valid type.
	enum : int
	{
		PLY_INVALID = 0 ,
		PLY_CHAR , PLY_SHORT , PLY_INT , PLY_LONGLONG , PLY_UCHAR , PLY_USHORT , PLY_UINT , PLY_ULONGLONG , PLY_FLOAT , PLY_DOUBLE ,
		PLY_INT_8 , PLY_UINT_8 , PLY_INT_16 , PLY_UINT_16 , PLY_INT_32 , PLY_UINT_32 , PLY_INT_64 , PLY_UINT_64 , PLY_FLOAT_32 , PLY_FLOAT_64 ,
		PLY_END_TYPE
	};

	/// Header names of the type codes, indexed by code ("invalid" for 0).
	inline constexpr const char *PlyTypeNames[] =
	{
		"invalid" ,
		"char" , "short" , "int" , "longlong" , "uchar" , "ushort" , "uint" , "ulonglong" , "float" , "double" ,
		"int8" , "uint8" , "int16" , "uint16" , "int32" , "uint32" , "int64" , "uint64" , "float32" , "float64"
	};

	/// Size in bytes of an item of each type code (0 for code 0).
	inline constexpr int PlyTypeSizes[] = { 0 , 1 , 2 , 4 , 8 , 1 , 2 , 4 , 8 , 4 , 8 , 1 , 1 , 2 , 2 , 4 , 4 , 8 , 8 , 4 , 8 };

	/// Size in bytes of an item of the given type code; 0 for a code outside 1 to 20.
	inline int ply_type_size( int type ) { return ( type>PLY_INVALID && type<PLY_END_TYPE ) ? PlyTypeSizes[type] : 0; }

	/// Whether items of the type code can hold negative values (signed integers and floating point).
	inline bool ply_type_is_signed( int type )
	{
		switch( type )
		{
			case PLY_UCHAR: case PLY_USHORT: case PLY_UINT: case PLY_ULONGLONG: case PLY_UINT_8: case PLY_UINT_16: case PLY_UINT_32: case PLY_UINT_64: return false;
			default: return type>PLY_INVALID && type<PLY_END_TYPE;
		}
	}

	/// File type codes.
	enum : int
	{
		FILE_ASCII = 1 ,                 ///< "format ascii 1.0"
		FILE_BINARY_BIG_ENDIAN = 2 ,     ///< "format binary_big_endian 1.0"
		FILE_BINARY_LITTLE_ENDIAN = 3 ,  ///< "format binary_little_endian 1.0"
		FILE_BINARY_NATIVE = 4           ///< accepted by PlyFile::Write only: the host's binary type
	};

	/// The host's binary file type: FILE_BINARY_LITTLE_ENDIAN or FILE_BINARY_BIG_ENDIAN.
	/// Items of two or more bytes are byte-reversed exactly when a file's type differs from it.
	int native_binary_type( void );

	/// One property of an element: its name and the types of its items (and of a list's count) in the file.
	struct PlyProperty
	{
		std::string name;           ///< the property name, exactly as in the header
		int disk_type = 0;          ///< type code of the items in the file
		int is_list = 0;            ///< 0 for a scalar, 1 for a list
		int count_disk_type = 0;    ///< type code of a list's count in the file (0 for scalars)
		uint64_t header_line = 0;   ///< line of the header that declared it (1 is "ply"), 0 for written files

		PlyProperty( void ) = default;
		/// A scalar, or a list when isList is 1.
		PlyProperty( const std::string &name_ , int diskType , int isList=0 , int countDiskType=0 )
			: name( name_ ) , disk_type( diskType ) , is_list( isList ) , count_disk_type( countDiskType ) {}
	};

	/// The declaration of a property as a header line would write it ("property list uchar int vertex_indices").
	std::string property_declaration( const PlyProperty &property );

	/// One element of the header.
	struct PlyElement
	{
		std::string name;
		uint64_t count = 0;                    ///< number of records
		std::vector< PlyProperty > properties; ///< in header order
		uint64_t records_read = 0;             ///< records read (or written) so far, named in record errors
		bool sized = false;                    ///< the file's size bounds count (records_fit when its first records were read)
	};

	/// The columns of one element read by PlyFile::read_columns.
	struct PlyColumns
	{
		std::vector< std::string > names;            ///< the scalar properties asked for (set by the caller)
		std::string list;                            ///< the list property asked for, "" for none (set by the caller)
		std::vector< std::vector< double > > values; ///< per name, one value per record; empty when the element has no such scalar
		std::vector< bool > found;                   ///< per name, whether the element has it
		bool list_found = false;
		std::vector< uint32_t > items;               ///< the list's items, record after record (the low 32 bits of each value)
		std::vector< uint64_t > offsets;             ///< record r's items are items[ offsets[r] , offsets[r+1] ); offsets[0] is 0
	};

	/// The values of a scalar property to write: record r's value at data[ r * stride ].
	struct PlyColumn
	{
		const double *data = nullptr;
		size_t stride = 1;
	};

	/// Where PlyFile::read_scalars puts the values of a scalar property: record r's value at data[ r * stride ].
	struct PlyColumnTarget
	{
		double *data = nullptr;   ///< null: the property is read and checked, its values dropped
		size_t stride = 1;
	};

	/// The values of a list property to write: record r's items are items[ offsets[r] , offsets[r+1] ), or, without
	/// offsets, the length items from items[ r * length ].
	struct PlyListColumn
	{
		const uint32_t *items = nullptr;
		const uint64_t *offsets = nullptr;
		int length = 0;
	};

	/// Buffered file stream owned by a PlyFile. Reads and writes go through one large buffer, so items can
	/// be moved one at a time without a library call each; lines of any length are read whole.
	class PlyStream
	{
	public:
		PlyStream( void ) = default;
		PlyStream( const PlyStream & ) = delete;
		PlyStream &operator = ( const PlyStream & ) = delete;
		~PlyStream( void );

		/// Opens the named file for binary reading (no newline translation); false on failure (errno set).
		bool open_read( const std::string &fileName );
		/// Reads from a copy of size bytes at data instead of a file.
		void open_memory( const void *data , size_t size );
		/// Opens the named file for binary writing through a Tolvane::OutputFile: a regular file is replaced only when
		/// close() succeeds. Throws IOFailure (naming the file and the reason) when it cannot be opened.
		void open_write( const std::string &fileName );
		/// Writes to an output opened by the caller (io/OutputFile.h), which the stream then owns.
		void open_write( std::unique_ptr< Tolvane::OutputFile > out );
		/// Flushes pending output and closes the file, putting a written file in place; false when a write or the close
		/// failed (a written file is then removed, its target untouched; write_error() says why).
		bool close( void );
		/// Closes without putting a written file in place (its temporary file is removed).
		void discard( void );
		bool is_writing( void ) const { return _out!=nullptr; }
		/// Whether the size of what is being read is known (a regular file or memory), so counts can be bounded by it.
		bool size_known( void ) const { return _size!=UINT64_MAX; }
		/// The reason of the first failed write or close, as "<file> (<strerror>)".
		std::string write_error( void ) const;

		/// Reads exactly n bytes; false when fewer remain (what there was is consumed).
		bool read( void *destination , size_t n )
		{
			if( n<=_end-_pos ){ std::memcpy( destination , _buffer.data()+_pos , n ) ; _pos += n ; return true; }
			return _read_slow( destination , n );
		}
		/// Reads one item of 1, 2, 4 or 8 bytes, as read() does.
		bool read_item( char *destination , int size )
		{
			if( static_cast< size_t >( size )>_end-_pos ) return _read_slow( destination , size );
			const char *source = _buffer.data()+_pos;
			switch( size )
			{
				case 8: std::memcpy( destination , source , 8 ) ; break;
				case 4: std::memcpy( destination , source , 4 ) ; break;
				case 2: std::memcpy( destination , source , 2 ) ; break;
				default: std::memcpy( destination , source , size );
			}
			_pos += size;
			return true;
		}
		/// Skips exactly n bytes; false when fewer remain.
		bool skip( uint64_t n );
		/// Makes at least n unread bytes contiguous in the buffer (n at most capacity()), reading more of the file as needed.
		/// @return the number of unread bytes now in the buffer: at least n, or all that remain of the file.
		size_t gather( size_t n );
		/// The unread bytes in the buffer; valid until the next read.
		const char *peek( void ) const { return _buffer.data()+_pos; }
		/// Consumes n of the unread bytes in the buffer.
		void consume( size_t n ){ _pos += n; }
		/// Size of the buffer in bytes.
		size_t capacity( void ) const { return _buffer.size(); }
		/// Grows the read buffer to at least n bytes (a stream reading memory already holds everything).
		void reserve( size_t n );
		/// Bytes read or skipped so far.
		uint64_t consumed( void ) const { return _consumed(); }
		/// Bytes known to remain, or UINT64_MAX when the file's size is unknown (a pipe).
		uint64_t remaining( void ) const { return _size==UINT64_MAX ? UINT64_MAX : ( _size>_consumed()? _size-_consumed() : 0 ); }
		/// The next line without its "\n", in place: [begin,end) stays valid until the next read. A line longer than the
		/// buffer is gathered in one string of its own. False at the end of the file (nothing read).
		bool next_line( const char *&begin , const char *&end );

		/// Appends n bytes to the output; false once a write to the file has failed.
		bool write( const void *source , size_t n )
		{
			if( n<=_buffer.size()-_wpos ){ std::memcpy( _buffer.data()+_wpos , source , n ) ; _wpos += n ; return !_write_failed; }
			return _write_slow( source , n );
		}
		bool write( const std::string &text ){ return write( text.data() , text.size() ); }

	private:
		bool _fill( void );
		bool _read_slow( void *destination , size_t n );
		bool _write_slow( const void *source , size_t n );
		bool _flush( void );
		uint64_t _consumed( void ) const { return _file_offset - ( _end-_pos ); }

		std::FILE *_fp = nullptr;
		bool _memory = false;
		std::unique_ptr< Tolvane::OutputFile > _out;
		bool _write_failed = false;
		std::string _long_line , _failure;
		std::vector< char > _buffer;
		size_t _pos = 0 , _end = 0;   // unread input is _buffer[_pos,_end)
		size_t _wpos = 0;             // pending output is _buffer[0,_wpos)
		uint64_t _file_offset = 0;    // bytes taken from the file into the buffer so far
		uint64_t _size = UINT64_MAX;  // size of the file being read, when known
	};


	/// A PLY file being read or written: its header, and its records read into columns or written from them, element
	/// by element in header order. Made only by Write and Read. A file being written is closed by finish_write, which
	/// reports a failed write; the destructor closes silently.
	class PlyFile
	{
	public:
		/// The file type codes, also reachable as PlyFile members.
		static constexpr int FILE_ASCII = Vantrel::FILE_ASCII;
		static constexpr int FILE_BINARY_BIG_ENDIAN = Vantrel::FILE_BINARY_BIG_ENDIAN;
		static constexpr int FILE_BINARY_LITTLE_ENDIAN = Vantrel::FILE_BINARY_LITTLE_ENDIAN;
		static constexpr int FILE_BINARY_NATIVE = Vantrel::FILE_BINARY_NATIVE;

		PlyStream file;                                ///< the open stream, owned
		int file_type = 0;                             ///< FILE_ASCII, FILE_BINARY_BIG_ENDIAN or FILE_BINARY_LITTLE_ENDIAN
		float version = 1.f;
		std::vector< PlyElement > elements;            ///< in header order
		std::vector< std::string > comments , obj_infos;
		PlyElement *current_element = nullptr;         ///< the element whose records are read or written

		PlyFile( const PlyFile & ) = delete;
		PlyFile &operator = ( const PlyFile & ) = delete;
		/// Closes the file without reporting anything. A file being written is put in place as by finish_write (a failure
		/// leaves the target untouched, unreported), except when the destructor runs because of an exception: the file
		/// is then discarded.
		~PlyFile( void );
		/// Flushes and closes a file being written and puts it in place; a write or close that failed throws IOFailure
		/// ("Failed to write file: " with the name and the reason), the temporary file removed and the target untouched.
		void finish_write( void );

		/// Creates a file for writing with the given elements (count 0, no properties yet), in the given order.
		/// ".ply" is appended unless the name's last four characters are exactly ".ply".
		/// fileType: 1, 2, 3, or FILE_BINARY_NATIVE (replaced at once by the host's binary type).
		/// version receives 1.0. A regular file is written to a temporary file beside it and put in place by
		/// finish_write; a failed write leaves the target untouched. A file that cannot be opened throws IOFailure
		/// ("Failed to open file for writing: " with the name and the reason).
		static std::unique_ptr< PlyFile > Write( const std::string &fileName , const std::vector< std::string > &elementNames , int fileType , float &version );
		/// Write into an output the caller opened already (for the name write_name gives), which the file then owns.
		static std::unique_ptr< PlyFile > Write( std::unique_ptr< Tolvane::OutputFile > out , const std::vector< std::string > &elementNames , int fileType , float &version );

		/// Opens a file for reading and parses its header. The name is opened as given; only when no such file exists and
		/// the name does not end in ".ply" (any case) is the name with ".ply" appended tried (actual_name() says which).
		/// @return the file, or nothing when the first line is not "ply" or the format line is malformed (out values then
		/// unchanged). elementNames receives the element names in header order, fileType 1, 2 or 3, version the number of
		/// the format line. A file that cannot be opened throws IOFailure naming the file tried and the reason; any other
		/// fault of the header (a blank line, an unknown keyword, the end of the file before "end_header", a count that
		/// is not a whole number, an unknown type, a line with other words than its keyword needs) throws
		/// InvalidInputError naming the line number and its text. Parsing is linear in the header's size.
		static std::unique_ptr< PlyFile > Read( const std::string &fileName , std::vector< std::string > &elementNames , int &fileType , float &version );
		/// Read from size bytes at data (copied); name is used in messages only.
		static std::unique_ptr< PlyFile > ReadMemory( const void *data , size_t size , const std::string &name , std::vector< std::string > &elementNames , int &fileType , float &version );

		/// The name of the file being read or written (after the ".ply" rules), as messages show it.
		const std::string &actual_name( void ) const { return _name; }

		/// The first element named exactly elementName, or nullptr.
		PlyElement *find_element( const std::string &elementName );

		// ---- writing, in calling order ----

		/// Sets the named element's record count (fatal when there is no such element).
		void element_count( const std::string &elementName , uint64_t count );
		/// Appends the property to the named element (a warning and nothing else when there is no such element).
		void describe_property( const std::string &elementName , const PlyProperty &property );
		/// Writes the header, ending with "end_header\n".
		void header_complete( void );
		/// Makes the named element current for put_columns (fatal when there is no such element).
		void put_element_setup( const std::string &elementName );
		/// Writes all records of the current element: its scalars from the columns, in header order, and its lists from the
		/// list columns, in header order. ASCII items are followed by one space and records by "\n"; floats print as "%g"
		/// prints them when that reads back to the same value, else with the fewest digits that do. A value written as an
		/// integer type must be a whole number in the type's range (InvalidInputError naming the record, element and
		/// property); values written as a float type are narrowed to it.
		/// @param count at most this many records, the next ones of the element (the columns then hold those records only,
		/// from record 0), so an element can be written block by block.
		void put_columns( const std::vector< PlyColumn > &scalars , const std::vector< PlyListColumn > &lists={} , uint64_t count=UINT64_MAX );

		// ---- reading, element by element in header order ----

		/// Reads all records of the next element named elementName (fatal when there is none) into columns: each scalar
		/// of columns.names as doubles (integers by value, binary floats widened, an ASCII word of a float type as strtod
		/// reads it), and the list columns.list (when not empty) as the low 32 bits of each item's value (floats truncated
		/// toward zero), flat, record after record. Every other property is read, checked and dropped.
		/// Each ASCII word must be a whole word of its type: for an integer type an optionally signed decimal integer in
		/// the type's range, for a float type what strtod reads in full; and each line must hold exactly its record's
		/// words. Failures (InvalidInputError) name the record, element, property and word; a short file is "Unexpected end
		/// of file at record r of element 'e' (the header declares N records)", r the first record not whole; a negative
		/// or too large list count names its record.
		/// A request of the other kind (a list asked for as a scalar, or the other way round) names its header line.
		/// Columns are sized by the count at once only when the file's size bounds it (records_fit); otherwise they grow
		/// as records arrive. ASCII elements of many records, without a list asked for, have their lines converted concurrently.
		/// @param count at most this many records, the next ones of the element (the columns then hold those only), so an
		/// element can be read block by block; the whole element's count is bounded when its first block is read.
		void read_columns( const std::string &elementName , PlyColumns &columns , uint64_t count=UINT64_MAX );
		/// read_columns for the list listName of each record, into three 32-bit words per record at the address
		/// slots( n ) gives for n records (3 n words, valid until the next call; called with growing n, its words for
		/// earlier records kept). The slot of a record whose list does not hold 3 items is left as it was.
		/// @return the index of the first such record (counted from the first record of this call), or the number of
		/// records read when there is none; its item count goes to otherLength (0 for every record of an element without
		/// that list, whose records are read and no slots asked for). count as for read_columns.
		uint64_t read_triangles( const std::string &elementName , const std::string &listName , const std::function< uint32_t *( uint64_t ) > &slots , int &otherLength , uint64_t count=UINT64_MAX );
		/// read_columns for scalars only, straight into the caller's memory: names[c] of the next count records (record r
		/// counted from the first of this call) to targets[c], which must have room for them (size them by the element's
		/// count only when records_fit says so). A name the element lacks leaves its target untouched.
		/// @return per name, whether the element has it.
		std::vector< bool > read_scalars( const std::string &elementName , const std::vector< std::string > &names , const std::vector< PlyColumnTarget > &targets , uint64_t count );
		/// Reads all records of the next element named elementName and keeps nothing, with the failures of read_columns;
		/// binary records of one size are skipped by size.
		void skip_records( const std::string &elementName );

		/// Whether storage may be sized by count records of the named element at once: the file's size is known and
		/// count records can be in what remains of it (a binary record takes at least its scalars' and list counts'
		/// bytes, an ASCII record two bytes per property, a word and a separator). When not (a pipe, or a file too
		/// short for the count), the records are read as a pipe's are, storage growing as they arrive, so a short file
		/// fails at the first record it lacks with the error a pipe of the same bytes gives.
		bool records_fit( const std::string &elementName , uint64_t count );

	private:
		PlyFile( void ) = default;
		static std::unique_ptr< PlyFile > _Open( std::unique_ptr< PlyFile > ply , std::vector< std::string > &elementNames , int &fileType , float &version );
		std::string _name;
		int _exceptions = 0;        // exceptions in flight when the file was made for writing
		size_t _next_element = 0;   // elements before it have all their records read
		bool _read_header( void );
		PlyElement *_find_reading_element( const std::string &elementName );
		// The whole lines in the stream's buffer, at most n: line k is [ starts[k] , starts[k+1]-1 ) (its newline dropped);
		// bytes receives their total length. Valid until the stream is read again; consume( bytes ) moves past them.
		size_t _buffered_lines( size_t n , std::vector< const char * > &starts , size_t &bytes );
		// The element whose records come next under that name, made current, its count bounded by the file's size.
		// count is cut to the records it has left.
		PlyElement &_start_columns( const std::string &elementName , const char *function , uint64_t &count );
		// The property of e that a request of that name and kind gets (the first of that name), or -1.
		int _requested( const PlyElement &e , const std::string &name , bool list ) const;
		// The record-to-columns conversion of all records of e.
		template< typename Sink > void _convert( PlyElement &e , uint64_t count , const std::vector< int > &columnOf , int list , Sink &sink );
		// Its binary records of one size, converted a block at a time from the stream's buffer; done advances past them.
		template< typename Sink > void _binary_blocks( PlyElement &e , uint64_t count , uint64_t &done , const std::vector< int > &columnOf , int list , Sink &sink );
	};

	/// The file PlyFile::Read opens for a name: the name itself, or name + ".ply" when no file of that name exists,
	/// name.ply does, and the name does not end in ".ply" in any case.
	std::string resolve_read_name( const std::string &fileName );
	/// The name PlyFile::Write writes for fileName: ".ply" appended unless its last four characters are exactly ".ply".
	std::string write_name( const std::string &fileName );

	/// The type code of a header type name (exact comparison), 0 when unknown.
	int find_type_code( const std::string &name );

	/// Converts one ASCII word [first,last) of the given type as the reader does: for an integer type an optionally
	/// signed decimal integer in the type's range (real its value, bits its two's-complement bits), for a float type
	/// what strtod reads in full (real strtod's value, bits its value truncated toward zero as a 64-bit integer).
	/// @return false (out values unchanged) for any other word.
	bool parse_ascii_item( const char *first , const char *last , int type , double &real , uint64_t &bits );
	/// The value of one binary item of the given type whose bytes are in the host's order, as the reader converts it:
	/// real and bits as parse_ascii_item gives them for a word of that value.
	void binary_item_value( const char *bytes , int type , double &real , uint64_t &bits );
}
