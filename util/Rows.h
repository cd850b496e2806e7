#pragma once

// A read-only view of row-major rows of three values (V x 3 positions, T x 3 corners), so that the file formats
// read and write the caller's storage without knowing its type.

#include <cstddef>

namespace Tolvane
{
	template< typename T >
	struct Rows3
	{
		const T *data = nullptr;
		size_t count = 0;
		/// Values from one row's start to the next's (3 for packed rows).
		size_t stride = 3;

		Rows3( void ) = default;
		Rows3( const T *data_ , size_t count_ , size_t stride_=3 ) : data( data_ ) , count( count_ ) , stride( stride_ ) {}
		size_t size( void ) const { return count; }
		/// Row i's three values.
		const T *operator[]( size_t i ) const { return data + stride*i; }
	};
}
