// A user's program: its own OpenMP region, then a solve through the installed library, then the region again.
// Usage: consumer <mesh.ply> <constraints.txt> <field.txt>
#include <cstdio>
#include <iostream>

#include <omp.h>

#include <tanfield/tanfield.h>

static int TeamSize( void )
{
	int team = 0;
#pragma omp parallel num_threads( 4 )
	{
#pragma omp atomic
		team++;
	}
	return team;
}

int main( int argc , char *argv[] )
{
	if( argc!=4 ){ std::cerr << "usage: consumer <mesh.ply> <constraints.txt> <field.txt>" << std::endl ; return 2; }
	const int before = TeamSize();
	try
	{
		const tanfield::Mesh mesh = tanfield::ReadPly( argv[1] );
		const tanfield::Constraints constraints = tanfield::ReadConstraints( argv[2] );
		tanfield::Solver solver( mesh , constraints.indices );
		tanfield::WriteText( argv[3] , solver.solve( constraints.vectors ) );
		// Errors are exceptions, not an exit of this program.
		try{ tanfield::Solver( mesh , {} ); return 3; }
		catch( const tanfield::InvalidInputError &e ){ std::cout << "caught: " << e.reason() << std::endl; }
	}
	catch( const tanfield::Exception &e ){ std::cerr << e.what() << std::endl ; return 1; }
	const int after = TeamSize();
	std::cout << "tanfield " << tanfield::Version() << ", OpenMP team before " << before << ", after " << after << std::endl;
	return before==4 && after==4 ? 0 : 4;
}
