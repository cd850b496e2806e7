#pragma once

// Helpers for tests of N-direction outputs: text rows read back, and a bit-for-bit comparison of direction arrays.

#include <cstring>
#include <fstream>
#include <string>

#include "tanfield/Directions.h"

namespace TestSupport
{
	/// Text output of V rows of `width` numbers read back (every double exact); no rows when the file is short or long.
	inline tanfield::DirectionArray ReadRows( const std::string &path , size_t V , size_t width )
	{
		std::ifstream in( path );
		tanfield::DirectionArray rows( V , width );
		for( size_t i=0 ; i<V ; i++ ) for( size_t k=0 ; k<width ; k++ ) in >> rows( i , k );
		std::string rest;
		in >> rest;
		return in.eof() && rest.empty() ? rows : tanfield::DirectionArray();
	}

	/// The same shape and the same bytes.
	inline bool SameBits( const tanfield::DirectionArray &a , const tanfield::DirectionArray &b )
	{
		return a.rows()==b.rows() && a.cols()==b.cols() && std::memcmp( a.data() , b.data() , sizeof( double ) * a.size() )==0;
	}
}
