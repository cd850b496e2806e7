/*
 * Turns a list of (vertex, vector) pairs into the per-vertex flags and values that FieldSolver
 * takes, then builds, uses once and discards a solver, so each call pays for a new factorisation.
 */
#include "vectorfield/FitVF.h"

#include "util/Exceptions.h"
#include "vectorfield/FieldSolver.h"

namespace Tolvane
{
	template< unsigned int N >
	std::vector< Point< double , 3 > > FitVF( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< std::pair< uint64_t , Point< double , 3 > > > &constraints , unsigned int energy , const SolveHooks &hooks )
	{
		const size_t V = mesh.vertices.size();
		// x: the last constraint of a vertex sets its vector. One flag per vertex, so a repeated index counts once.
		std::vector< Point< double , 3 > > fixedValues( V );
		std::vector< char > constrained( V , 0 );
		for( const std::pair< uint64_t , Point< double , 3 > > &c : constraints )
		{
			// Must precede the two writes, which index without a check: with V = 4, index 3 passes
			// and 4 throws.
			if( c.first>=V ) ThrowException( __FILE__ , __LINE__ , "FitVF" , "Constraint vertex index out of range: " , c.first , " >= " , V );
			constrained[ c.first ] = 1;
			fixedValues[ c.first ] = c.second;
		}
		// N becomes a run-time sample count here. No penalties are passed, so every constraint is
		// hard; energy is checked only now, after the indices.
		const FieldSolver solver( mesh , constrained , energy , N , hooks );
		return solver.solve( fixedValues );
	}

// The template body is visible only in this source file, so other files can link only to the
// sample counts instantiated here.
#define TANFIELD_FITVF_INSTANCE( N ) \
	template std::vector< Point< double , 3 > > FitVF< N >( const SimplicialMesh::EmbeddedPhongMesh< 2 > & , const std::vector< std::pair< uint64_t , Point< double , 3 > > > & , unsigned int , const SolveHooks & );
	TANFIELD_FITVF_INSTANCE( 1 )
	TANFIELD_FITVF_INSTANCE( 3 )
	TANFIELD_FITVF_INSTANCE( 6 )
	TANFIELD_FITVF_INSTANCE( 12 )
	TANFIELD_FITVF_INSTANCE( 24 )
	TANFIELD_FITVF_INSTANCE( 32 )
#undef TANFIELD_FITVF_INSTANCE
}
