// Re-solve through one tanfield::Solver against the first solve (construction: frames, assembly, ordering,
// factorisation; then one solve), as a library user's program calls them.
//   tanfield_resolve_bench <mesh.ply> <constraints.txt> [--repeats R] [--threads T]
// Prints one markdown row: vertices, first solve s (construction + solve), median re-solve s, ratio, and
// the largest difference of a re-solve with the first solve's vectors from the first field (0: same bits).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tanfield/tanfield.h"

namespace
{
	double Now( void ){ return std::chrono::duration< double >( std::chrono::steady_clock::now().time_since_epoch() ).count(); }

	// The vectors turned by an angle about each vertex's normal direction (here: about z), a designer's edit.
	tanfield::VectorArray Rotated( const tanfield::VectorArray &v , double angle )
	{
		tanfield::VectorArray r = v;
		const double c = std::cos( angle ) , s = std::sin( angle );
		for( Eigen::Index i=0 ; i<v.rows() ; i++ ) r( i , 0 ) = c*v( i , 0 ) - s*v( i , 1 ) , r( i , 1 ) = s*v( i , 0 ) + c*v( i , 1 );
		return r;
	}
}

int main( int argc , char *argv[] )
{
	if( argc<3 ){ std::fprintf( stderr , "Usage: %s <mesh.ply> <constraints.txt> [--repeats R] [--threads T]\n" , argv[0] ) ; return 1; }
	int repeats = 5;
	unsigned int threads = 0;
	for( int i=3 ; i+1<argc ; i+=2 )
	{
		if( !std::strcmp( argv[i] , "--repeats" ) ) repeats = std::atoi( argv[i+1] );
		else if( !std::strcmp( argv[i] , "--threads" ) ) threads = static_cast< unsigned int >( std::atoi( argv[i+1] ) );
	}
	try
	{
		const tanfield::Mesh mesh = tanfield::ReadPly( argv[1] );
		const tanfield::Constraints constraints = tanfield::ReadConstraints( argv[2] );
		tanfield::Options options;
		options.threads = threads;
		const char *blas = "library";
		const double start = Now();
		tanfield::Solver solver( mesh , constraints.indices , options );
		const tanfield::VectorArray first = solver.solve( constraints.vectors );
		const double firstSeconds = Now() - start;

		std::vector< double > times;
		for( int r=0 ; r<repeats ; r++ )
		{
			const tanfield::VectorArray vectors = Rotated( constraints.vectors , 0.1*( r+1 ) );
			const double t0 = Now();
			const tanfield::VectorArray field = solver.solve( vectors );
			times.push_back( Now() - t0 );
		}
		const double t0 = Now();
		const tanfield::VectorArray again = solver.solve( constraints.vectors );
		times.push_back( Now() - t0 );
		std::sort( times.begin() , times.end() );
		const double median = times[ times.size()/2 ];
		const double difference = ( again - first ).cwiseAbs().maxCoeff();
		const tanfield::Statistics &s = solver.statistics();
		std::printf( "| %zu | %s | %.2f (assembly %.2f, factorisation %.2f) | %.3f | %.1f%% | %g |\n" , s.vertices , blas , firstSeconds , s.assemblySeconds , s.factorizationSeconds , median , 100.*median/firstSeconds , difference );
	}
	catch( const tanfield::Exception &e ){ std::fprintf( stderr , "%s\n" , e.what() ) ; return 1; }
	return 0;
}
