#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "blas/TiledBlas.h"
#include "tanfield/tanfield.h"
#include "util/CmdLineParser.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/FieldSolver.h"
#ifdef TANFIELD_WITH_PETSC
#include "distributed/Ranks.h"
#include "distributed/RunFlowOnRanks.h"
#endif

using namespace Tolvane;

CmdLineParameterArray< std::string , 2 > In( "in" );
CmdLineParameter< std::string > Out( "out" );
CmdLineParameter< unsigned int > QuadratureSamples( "qSamples" , 3 );
CmdLineParameter< unsigned int > EnergyType( "energy" , 0 );
CmdLineParameter< int > LoopIterations( "loopIters" , 10 );
CmdLineReadable Verbose( "verbose" );
CmdLineParameter< std::string > SolverName( "solver" , "cholmod" );
CmdLineParameter< double > Tolerance( "tolerance" , 1e-10 );

std::vector< CmdLineReadable * > params = { &In , &Out , &Verbose , &QuadratureSamples , &EnergyType , &LoopIterations , &SolverName , &Tolerance };

// Everything after this argument goes to PETSc's options database.
const char *const PetscOptionsMarker = "--petsc";

const std::vector< std::string > EnergyNames = { "Connection" , "Hodge" , "Killing" };

void ShowUsage( const char *ex )
{
	printf( "Usage %s:\n" , ex );
	printf( "\t --%s <input mesh, input constraints>\n" , In.name.c_str() );
	printf( "\t[--%s <output mesh>]\n" , Out.name.c_str() );
	printf( "\t[--%s <quadrature samples in {%s}>=%d]\n" , QuadratureSamples.name.c_str() , SupportedSamplesText().c_str() , QuadratureSamples.value );
	printf( "\t[--%s <energy type>=%d]\n" , EnergyType.name.c_str() , EnergyType.value );
	for( size_t i=0 ; i<EnergyNames.size() ; i++ ) printf( "\t\t%d] %s\n" , (int)i , EnergyNames[i].c_str() );
	printf( "\t[--%s <loop normal iterations>=%d]\n" , LoopIterations.name.c_str() , LoopIterations.value );
	printf( "\t[--%s]\n" , Verbose.name.c_str() );
	printf( "\t[--%s <cholmod|petsc>=%s]\n" , SolverName.name.c_str() , SolverName.value.c_str() );
	printf( "\t[--%s <relative residual of the petsc solve>=%g]\n" , Tolerance.name.c_str() , Tolerance.value );
	printf( "\t[%s <PETSc options, to the end of the command line>]\n" , PetscOptionsMarker );
}

/// Last piece of the name after '.', lower-cased (A-Z only); the name itself when it has no '.'.
std::string Extension( const std::string &fileName )
{
	const size_t dot = fileName.find_last_of( '.' );
	std::string piece = dot==std::string::npos ? fileName : fileName.substr( dot+1 );
	for( char &c : piece ) if( c>='A' && c<='Z' ) c = c - 'A' + 'a';
	return piece;
}

void WriteOutput( const std::string &fileName , const tanfield::Mesh &mesh , const tanfield::VectorArray &normals , const tanfield::VectorArray &field , bool ascii )
{
	if( Extension( fileName )=="ply" ) tanfield::WritePly( fileName , mesh.vertices , mesh.triangles , normals , field , !ascii );
	else if( Extension( fileName )=="vtp" ) tanfield::WriteVtp( fileName , mesh.vertices , mesh.triangles , normals , field );
	else tanfield::WriteText( fileName , field );
}

// What the run is doing, for reports of failures that surface as standard exceptions.
std::string Stage = "starting";

void RunFlow( const std::string &meshName , const std::string &constraintsName )
{
	Stage = "reading " + meshName;
	tanfield::PlyFormat format;
	const tanfield::Mesh mesh = tanfield::ReadPly( meshName , &format );
	const bool ascii = format==tanfield::PlyFormat::Ascii;
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh );
	const size_t V = static_cast< size_t >( mesh.vertices.rows() );

	Stage = "reading " + constraintsName;
	const tanfield::Constraints constraints = tanfield::ReadConstraints( constraintsName );
	if( constraints.indices.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex" );
	for( size_t i=0 ; i<constraints.indices.size() ; i++ )
	{
		const uint64_t v = constraints.indices[i];
		if( v>=V ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "main" , "Constrain index " , (int)i , " out of bounds: " , v , " >= " , (uint64_t)V );
	}
	// Only the part tangent to the vertex's plane is kept (the solver projects the same way).
	const tanfield::VectorArray projected = tanfield::ProjectConstraints( normals , constraints.indices , constraints.vectors );

	if( Verbose.set )
	{
		std::cout << "Vertices / Simplices: " << V << " / " << mesh.triangles.rows() << std::endl;
		std::cout << "Constraints: " << constraints.indices.size() << std::endl;
		for( size_t i=0 ; i<constraints.indices.size() ; i++ ) std::cout << "\t" << constraints.indices[i] << " : " << "( " << projected( i , 0 ) << " , " << projected( i , 1 ) << " , " << projected( i , 2 ) << " )" << std::endl;
	}

	if( !Tolvane::SupportedSamples( QuadratureSamples.value ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Only quadrature samples in {" , SupportedSamplesText() , "} supported" );
	if( EnergyType.value>2 ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "FitVF" , "Unrecognized energy type: " , EnergyType.value );

	Stage = "solving";
	// The factorisation runs on the program's tiled BLAS, so its bits do not depend on the thread count.
	if( !TiledBlas::ConfigureProcess() )
		Warn( __FILE__ , __LINE__ , "main" , "CHOLMOD does not call this program's BLAS; the factorisation runs on one BLAS thread" );
	tanfield::Options options;
	options.energy = static_cast< tanfield::Energy >( EnergyType.value );
	options.samples = QuadratureSamples.value;
	options.threads = ThreadPool::HardwareThreads();
	const int blasThreads = TiledBlas::Threads( options.threads );
	options.factorization = [blasThreads]( const std::function< void () > &factorize )
	{
		TiledBlas::Scope scope( blasThreads );
		factorize();
	};
	if( Verbose.set ) options.progress = []( const std::string &stage , double seconds ){ std::cout << stage << ": " << Timer::Text( seconds ) << std::endl; };
	tanfield::VectorArray field;
	{
		tanfield::Solver solver( mesh , constraints.indices , options );
		field = solver.solve( constraints.vectors );
	}

	size_t nonFinite = 0;
	for( Eigen::Index i=0 ; i<field.rows() ; i++ ) if( !std::isfinite( field( i , 0 ) ) || !std::isfinite( field( i , 1 ) ) || !std::isfinite( field( i , 2 ) ) ) nonFinite++;
	if( nonFinite ) Warn( __FILE__ , __LINE__ , "main" , nonFinite , " of " , V , " vertices have non-finite vectors (degenerate triangles, zero normals or normals opposite to the face winding)" );

	Stage = "writing " + Out.value;
	if( Out.set ) WriteOutput( Out.value , mesh , normals , field , ascii );
}

/// Prints one report (warning or error) to standard error, whole, even when several threads report at once.
void PrintReport( const std::string &report )
{
	static std::mutex reportMutex;
	std::lock_guard< std::mutex > lock( reportMutex );
	std::cerr << report << std::endl;
}

int main( int argc , char *argv[] )
{
	// The library hands its warnings to the calling thread's sink; the command line prints them.
	WarningScope warnings( PrintReport );
	int ownArguments = argc;
	for( int a=1 ; a<argc ; a++ ) if( !std::strcmp( argv[a] , PetscOptionsMarker ) ){ ownArguments = a ; break; }
	CmdLineParse( ownArguments-1 , argv+1 , params );
	if( !In.set )
	{
		ShowUsage( argv[0] );
		return 0;
	}
	if( SolverName.value=="petsc" )
	{
#ifdef TANFIELD_WITH_PETSC
		const std::vector< std::string > petscArguments( argv + std::min( ownArguments+1 , argc ) , argv+argc );
		return Distributed::RunOnRanks( argv[0] , petscArguments , []( MPI_Comm comm )
		{
			// Each rank holds its part of the mesh from the read on.
			Distributed::RunSettings settings;
			settings.mesh = In.values[0] , settings.constraints = In.values[1] , settings.output = Out.set ? Out.value : std::string();
			settings.energy = EnergyType.value , settings.samples = QuadratureSamples.value , settings.tolerance = Tolerance.value;
			if( Verbose.set ) settings.verbose = []( const std::string &line ){ std::cout << line << std::endl; };
			Distributed::RunFlowOnRanks( settings , comm );
		} , PrintReport , PrintReport );
#else
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "This tanfield was built without PETSc, so --solver petsc is not available: install petsc-dev, libpetsc-real-dev and openmpi-bin (scripts/setup does), then configure and build again" ).what() );
		return 1;
#endif
	}
	if( SolverName.value!="cholmod" )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "Unknown solver: " , SolverName.value , " (expected cholmod or petsc)" ).what() );
		return 1;
	}
	if( ownArguments<argc )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "Options after " , PetscOptionsMarker , " are for --solver petsc" ).what() );
		return 1;
	}
	// Failures below the run flow reach here as exceptions; report them and end with status 1.
	try{ RunFlow( In.values[0] , In.values[1] ); }
	catch( const Exception &e )
	{
		PrintReport( e.what() );
		return 1;
	}
	catch( const std::bad_alloc & )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "Out of memory while " , Stage ).what() );
		return 1;
	}
	catch( const std::exception &e )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "Failed while " , Stage , ": " , e.what() ).what() );
		return 1;
	}
	return 0;
}
