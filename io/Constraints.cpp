#include "io/Constraints.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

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
			// Lets the caller tell an overflow from a word that is no number:
			// 18446744073709551616, which is 2^64, fails with tooLarge set, while "12a" fails with
			// it clear.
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
			// The end pointer must reach the end of the word, so "1.5x" is refused. strtod also
			// accepts "inf" and "nan" and turns "1e999" into infinity; the caller's isfinite check
			// stops those.
			if( word.empty() || end!=word.c_str()+word.size() ) return false;
			value = v;
			return true;
		}

		std::string Shown( const std::string &word ){ return word.size()>64 ? word.substr( 0 , 64 ) + "..." : word; }
	}

	std::vector< Constraint > ReadConstraints( const std::string &fileName )
	{
		// A folder opens as a stream on Linux and then reads as nothing: say what it is.
		struct stat st;
		if( ::stat( fileName.c_str() , &st )==0 && S_ISDIR( st.st_mode ) )
			ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Failed to open file for reading: " , fileName , " (" , std::strerror( EISDIR ) , ")" );
		// Cleared so that a value left by an earlier call is not reported as the reason; if the
		// open sets none, the message falls back to EIO.
		errno = 0;
		std::ifstream stream( fileName , std::ios::binary );
		if( !stream.is_open() )
			ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Failed to open file for reading: " , fileName , " (" , std::strerror( errno ? errno : EIO ) , ")" );
		return ReadConstraints( stream , fileName );
	}

	std::vector< Constraint > ReadConstraints( std::istream &stream , const std::string &name )
	{
		std::vector< Constraint > constraints;
		// Editors on Windows save UTF-8 with a byte-order mark: it is no part of the first word.
		if( stream.peek()==0xEF )
		{
			const char mark[3] = { '\xEF' , '\xBB' , '\xBF' };
			char head[3] = { 0 , 0 , 0 };
			stream.read( head , 3 );
			if( stream.gcount()!=3 || std::memcmp( head , mark , 3 ) )
			{
				stream.clear();
				for( std::streamsize i=stream.gcount() ; i>0 ; i-- ) stream.unget();
			}
		}
		uint64_t line = 1;
		bool lineStart = true;
		// Words one at a time, with the line each starts on; a line whose first word begins with '#' is skipped whole.
		std::string word;
		auto nextWord = [&]( void )
		{
			word.clear();
			int c;
			while( true )
			{
				while( ( c = stream.get() )!=EOF && IsSpace( static_cast< char >( c ) ) ) if( c=='\n' ) line++ , lineStart = true;
				if( c!='#' || !lineStart ) break;
				while( ( c = stream.get() )!=EOF && c!='\n' );
				if( c==EOF ) break;
				line++;
			}
			lineStart = false;
			while( c!=EOF && !IsSpace( static_cast< char >( c ) ) ){ word += static_cast< char >( c ) ; c = stream.get(); }
			// The separator after the word is consumed here, so a newline ending it is counted now; the word's own line
			// is kept by the caller before that.
			return c;
		};
		auto where = [&]( uint64_t at ){ return name + ", line " + std::to_string( at ); };
		const char *const Record = " (a record is a vertex index and three numbers, on one line; a line may hold several records; lines starting with # are comments)";
		// The record being read: its words so far, the line they are on, and what that line held before it (shown,
		// shortened, when the line ends inside the record).
		uint64_t recordLine = 0 , lineWords = 0;
		std::string lineText;
		bool lineCut = false;
		auto keep = [&]( const std::string &w )
		{
			if( lineWords==0 ) lineText = Shown( w ) , lineCut = false;
			else if( !lineCut && lineText.size()+1+w.size()<=64 ) lineText += " " + w;
			else lineCut = true;
			lineWords++;
		};
		auto incomplete = [&]( unsigned int numbers )
		{
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , where( recordLine ) , ": the line holds " , lineWords , lineWords==1 ? " number" : " numbers" , " (\"" , lineText , lineCut ? " ..." : "" , "\"), which do not make whole records: constraint " , constraints.size() , " has " , numbers , " of its 4 numbers there" , Record );
		};
		while( true )
		{
			int after = nextWord();
			const uint64_t indexLine = line;
			if( after=='\n' ) line++ , lineStart = true;
			if( word.empty() ) break;
			if( indexLine!=recordLine ) recordLine = indexLine , lineWords = 0;
			keep( word );
			uint64_t index = 0;
			bool tooLarge;
			const size_t record = constraints.size();
			if( !ParseIndex( word , index , tooLarge ) )
			{
				if( word[0]=='-' && word.size()>1 )
				{
					bool digits = true;
					for( size_t i=1 ; i<word.size() ; i++ ) digits = digits && IsDigit( word[i] );
					if( digits ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Constraint " , record , " has a negative vertex index: " , Shown( word ) , " (" , where( indexLine ) , ")" );
				}
				if( tooLarge ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Constraint " , record , " has a vertex index beyond 64 bits: " , Shown( word ) , " (" , where( indexLine ) , ")" );
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , where( indexLine ) , ": \"" , Shown( word ) , "\" is not a vertex index" , Record );
			}
			std::array< double , 3 > v;
			for( unsigned int k=0 ; k<3 ; k++ )
			{
				// The record's line ended (or the file did) before its last number.
				if( line!=recordLine || after==EOF ) incomplete( k+1 );
				after = nextWord();
				const uint64_t wordLine = line;
				if( after=='\n' ) line++ , lineStart = true;
				if( word.empty() || wordLine!=recordLine ) incomplete( k+1 );
				keep( word );
				if( !ParseComponent( word , v[k] ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , where( wordLine ) , ": \"" , Shown( word ) , "\" is not a number" , Record );
				if( !std::isfinite( v[k] ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , where( wordLine ) , ": constraint " , record , " has a component that is not finite: " , Shown( word ) );
			}
			constraints.emplace_back( index , v );
		}
		if( stream.bad() ) ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::ReadConstraints" , "Failed to read file: " , name );
		return constraints;
	}
}
