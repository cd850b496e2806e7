#pragma once

// From a run-time sample count to the rule's template instance: the one list of the counts there are rules for.

#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "util/Exceptions.h"

namespace Tolvane
{
	/// The sample counts with a TriangleQuadrature rule (geometry/Quadrature.h), in the order messages list them.
	constexpr unsigned int QuadratureSampleCounts[] = { 1 , 3 , 6 , 12 , 24 , 32 };

	/// Whether there is a rule with this many samples.
	inline bool SupportedSamples( unsigned int samples )
	{
		for( unsigned int n : QuadratureSampleCounts ) if( n==samples ) return true;
		return false;
	}

	/// The supported counts as the messages list them: "1,3,6,12,24,32".
	inline std::string SupportedSamplesText( void )
	{
		std::string text;
		for( unsigned int n : QuadratureSampleCounts ) text += ( text.empty() ? "" : "," ) + std::to_string( n );
		return text;
	}

	/// Returns f( std::integral_constant< unsigned int , N >() ) for N = samples. A count without a rule throws
	/// Exception "Bad quadrature option: <samples>" naming function (entry points check first, with CheckSolveOptions).
	template< size_t I=0 , typename F >
	auto DispatchSamples( unsigned int samples , const char *function , F &&f ) -> decltype( f( std::integral_constant< unsigned int , QuadratureSampleCounts[0] >() ) )
	{
		if constexpr( I==std::size( QuadratureSampleCounts ) ) ThrowException( __FILE__ , __LINE__ , function , "Bad quadrature option: " , samples );
		else
		{
			if( samples==QuadratureSampleCounts[I] ) return f( std::integral_constant< unsigned int , QuadratureSampleCounts[I] >() );
			return DispatchSamples< I+1 >( samples , function , std::forward< F >( f ) );
		}
	}
}
