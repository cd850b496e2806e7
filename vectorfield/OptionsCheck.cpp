#include "vectorfield/OptionsCheck.h"

#include "util/Exceptions.h"
#include "vectorfield/Energy.h"

namespace Tolvane
{
	void CheckEnergy( unsigned int energy , const char *function )
	{
		if( energy>static_cast< unsigned int >( FieldEnergy::Killing ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Unrecognized energy type: " , energy );
	}

	void CheckSolveOptions( unsigned int energy , unsigned int samples , const char *function , const char *energyFunction )
	{
		if( !SupportedSamples( samples ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Only quadrature samples in {" , SupportedSamplesText() , "} supported" );
		CheckEnergy( energy , energyFunction ? energyFunction : function );
	}
}
