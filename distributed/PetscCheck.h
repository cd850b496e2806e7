#pragma once

#include <petscsys.h>

#include "util/Exceptions.h"

namespace Tolvane
{
	namespace Distributed
	{
		/// Turns a PETSc error code into an exception with PETSc's own text, raised from function.
		inline void CheckPetsc( PetscErrorCode code , const char *call , const char *function )
		{
			if( !code ) return;
			const char *text = nullptr;
			PetscErrorMessage( code , &text , nullptr );
			ErrorOut( __FILE__ , __LINE__ , function , "PETSc failed in " , call , ": " , text ? text : "unknown error" , " (code " , static_cast< int >( code ) , ")" );
		}
	}
}
