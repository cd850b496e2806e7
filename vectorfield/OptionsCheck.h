#pragma once

// The checks of the solve options that every entry point makes before any work (the command line, the library's
// Solver and FieldEnergy, FieldSolver, the PETSc solve), with the command line's texts.

#include <string>

#include "geometry/QuadratureDispatch.h"

namespace Tolvane
{
	/// The choices, as the reports of an unrecognized energy type give them after the value.
	std::string EnergyChoicesText( void );

	/// InvalidInputError "Unrecognized energy type: <energy>" and the choices, naming function unless energy is 0 Connection, 1 Hodge
	/// or 2 Killing.
	void CheckEnergy( unsigned int energy , const char *function );

	/// The sample count, then the energy: InvalidInputError "Only quadrature samples in {1,3,6,12,24,32} supported"
	/// for a count without a rule, then as CheckEnergy. Both reports name function; the energy's names energyFunction
	/// when given (the command line names "FitVF" there, as it always has).
	void CheckSolveOptions( unsigned int energy , unsigned int samples , const char *function , const char *energyFunction=nullptr );
}
