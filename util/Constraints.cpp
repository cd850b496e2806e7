/*
 * Reads constraint records word by word. The overload taking a file name opens the file and passes
 * the stream to the other one, which gives the first word of a record to ParseIndex and the next
 * three to ParseComponent. A negative index or one past 64 bits throws; any other bad word, or an
 * end inside a record, stops with a warning and keeps what was read. Line breaks carry no meaning
 * and are counted only for the messages.
 */
#include "util/Constraints.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "util/Exceptions.h"

namespace Tolvane
{
	namespace
	{
		inline bool IsSpace( char c ){ return c==' ' || c=='\t' || c=='\r' || c=='\n' || c=='\v' || c=='\f'; }
		inline bool IsDigit( char c ){ return c>='0' && c<='9'; }

		// A word of decimal digits, below 2^64.
		bool ParseIndex( const std::string &word , uint64_t &index , bool &tooLarge )
		{
			// Set only for a word of digits that overflows, so the caller can tell
			// 18446744073709551616 (2^64), which throws, from a word like "12a", which merely ends
			// the reading.
			tooLarge = false;
			if( word.empty() ) return false;
			for( char c : word ) if( !IsDigit( c ) ) return false;
			const std::from_chars_result r = std::from_chars( word.data() , word.data()+word.size() , index );
			if( r.ec==std::errc::result_out_of_range ){ tooLarge = true ; return false; }
			return r.ec==std::errc() && r.ptr==word.data()+word.size();
		}

		// What strtod reads in full.
		bool ParseComponent( const std::string &word , double &value )
		{
			char *end = nullptr;
			const double v = std::strtod( word.c_str() , &end );
			// Comparing with the full length rejects trailing characters ("1.5x") and a zero byte
			// inside the word, where strtod stops early.
			if( word.empty() || end!=word.c_str()+word.size() ) return false;
			value = v;
			return true;
		}

		std::string Shown( const std::string &word ){ return word.size()>64 ? word.substr( 0 , 64 ) + "..." : word; }
	}

	std::vector< Constraint > ReadConstraints( const std::string &fileName )
	{
		std::ifstream stream( fileName , std::ios::binary );
		if( !stream.is_open() )
		{
			Warn( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Failed to open file for reading: " , fileName , " (" , std::strerror( errno ) , ")" );
			return {};
		}
		return ReadConstraints( stream , fileName );
	}

	std::vector< Constraint > ReadConstraints( std::istream &stream , const std::string &name )
	{
		std::vector< Constraint > constraints;
		uint64_t line = 1;
		// Words one at a time, with the line each starts on.
		std::string word;
		auto nextWord = [&]( void )
		{
			word.clear();
			// Kept as int so that EOF stays distinct from every byte value.
			int c;
			while( ( c = stream.get() )!=EOF && IsSpace( static_cast< char >( c ) ) ) if( c=='\n' ) line++;
			while( c!=EOF && !IsSpace( static_cast< char >( c ) ) ){ word += static_cast< char >( c ) ; c = stream.get(); }
			// The separator after the word is consumed here, so a newline ending it is counted now; the word's own line
			// is kept by the caller before that.
			return c;
		};
		// Takes the line as an argument because the shared counter may already have moved past the
		// bad word. With 2 records stored, the warning names record 3.
		auto stop = [&]( uint64_t at , const std::string &what )
		{
			Warn( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Read " , constraints.size() , " constraint records from " , name , "; the rest of the file, from record " , constraints.size()+1 , " on (line " , at , ", " , what , "), is not a record of an index and three numbers and was ignored" );
		};
		while( true )
		{
			int after = nextWord();
			const uint64_t indexLine = line;
			// No word before the end of the stream means the last record was complete, so this
			// exit gives no warning.
			if( word.empty() ) break;
			if( after=='\n' ) line++;
			uint64_t index = 0;
			bool tooLarge;
			if( !ParseIndex( word , index , tooLarge ) )
			{
				const size_t record = constraints.size();
				if( word[0]=='-' && word.size()>1 )
				{
					// Only a minus sign followed by digits alone counts as a negative index; "-"
					// or "-x" falls through to the warning below.
					bool digits = true;
					for( size_t i=1 ; i<word.size() ; i++ ) digits = digits && IsDigit( word[i] );
					if( digits ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Constraint " , record , " has a negative vertex index: " , Shown( word ) , " (" , name , ", line " , indexLine , ")" );
				}
				if( tooLarge ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Constraint " , record , " has a vertex index beyond 64 bits: " , Shown( word ) , " (" , name , ", line " , indexLine , ")" );
				stop( indexLine , "word \"" + Shown( word ) + "\" is not a vertex index" );
				break;
			}
			Point< double , 3 > v;
			bool complete = true;
			for( unsigned int k=0 ; k<3 && complete ; k++ )
			{
				after = nextWord();
				const uint64_t wordLine = line;
				if( word.empty() ){ stop( wordLine , "the file ends inside the record" ) ; complete = false ; break; }
				if( after=='\n' ) line++;
				if( !ParseComponent( word , v[k] ) ){ stop( wordLine , "word \"" + Shown( word ) + "\" is not a number" ) ; complete = false; }
			}
			// The partly filled v is dropped here, so only whole records reach the list.
			if( !complete ) break;
			constraints.emplace_back( index , v );
		}
		return constraints;
	}
}
