/*
 * Rejects an unsupported quadrature sample count or energy number before a solve starts; the
 * combined check tests samples first, so when both are bad only the sample count is reported.
 */
#include "vectorfield/OptionsCheck.h"

#include "util/Exceptions.h"
#include "vectorfield/Energy.h"

namespace Tolvane
{
	std::string EnergyChoicesText( void ){ return " (expected connection, hodge or killing in any case, or 0, 1 or 2)"; }

	void CheckEnergy( unsigned int energy , const char *function )
	{
		// One upper bound suffices because the value is unsigned: 2 passes, 3 fails. This relies
		// on Killing staying the highest enumerator.
		if( energy>static_cast< unsigned int >( FieldEnergy::Killing ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Unrecognized energy type: " , energy , EnergyChoicesText() );
	}

	void CheckSolveOptions( unsigned int energy , unsigned int samples , const char *function , const char *energyFunction )
	{
		if( !SupportedSamples( samples ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Only quadrature samples in {" , SupportedSamplesText() , "} supported" );
		CheckEnergy( energy , energyFunction ? energyFunction : function );
	}
}
