/*
 * Refuses sample counts and energies the solver does not take, with an error under the caller's
 * function name. Samples are tested first, so they are the ones reported when both are wrong.
 */
#include "api/OptionChecks.h"

#include "util/Exceptions.h"
#include "vectorfield/FieldSolver.h"

namespace tanfield
{
	namespace detail
	{
		void CheckOptions( const Options &options , const char *function )
		{
			if( !Tolvane::SupportedSamples( options.samples ) )
				Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Only quadrature samples in {" , Tolvane::SupportedSamplesText() , "} supported" );
			// Unsigned, so a negative value becomes a huge one and fails the same test.
			const unsigned int energy = static_cast< unsigned int >( options.energy );
			if( energy>2 ) Tolvane::ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Unrecognized energy type: " , energy , Tolvane::EnergyChoicesText() );
		}
	}
}
