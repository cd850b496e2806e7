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

#include "api/OpenedOutput.h"
#include "app/AddressSpaceLimit.h"
#include "app/InterruptCleanup.h"
#include "io/OutputFile.h"
#include "tanfield/tanfield.h"
#include "util/CmdLineNames.h"
#include "util/CmdLineParser.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/OptionsCheck.h"
#ifdef TANFIELD_WITH_PETSC
#include "distributed/Ranks.h"
#include "distributed/RunFlowOnRanks.h"
#endif

using namespace Tolvane;

CmdLineNames< 2 > In( "in" );
CmdLineParameter< std::string > Out( "out" );
CmdLineParameter< unsigned int > QuadratureSamples( "qSamples" , 3 );
CmdLineParameter< std::string > EnergyType( "energy" , "0" );
CmdLineParameter< int > LoopIterations( "loopIters" , 10 );
CmdLineReadable Verbose( "verbose" );
CmdLineParameter< std::string > SolverName( "solver" , "cholmod" );
CmdLineParameter< double > Tolerance( "tolerance" , 1e-10 );
CmdLineParameter< double > SoftWeight( "soft" );
CmdLineReadable AlignBoundary( "align-boundary" );
CmdLineReadable Smoothest( "smoothest" );

// --energy as a number: set from the option's text before any work.
unsigned int Energy = 0;

std::vector< CmdLineReadable * > params = { &In , &Out , &Verbose , &QuadratureSamples , &EnergyType , &LoopIterations , &SolverName , &Tolerance , &SoftWeight , &AlignBoundary , &Smoothest };

// Everything after this argument goes to PETSc's options database.
const char *const PetscOptionsMarker = "--petsc";

const std::vector< std::string > EnergyNames = { "Connection" , "Hodge" , "Killing" };

void ShowUsage( const char *ex )
{
	printf( "Usage %s:\n" , ex );
	printf( "\t --%s <input mesh, input constraints>\n" , In.name.c_str() );
	printf( "\t[--%s <output mesh>]\n" , Out.name.c_str() );
	printf( "\t[--%s <quadrature samples in {%s}>=%d]\n" , QuadratureSamples.name.c_str() , SupportedSamplesText().c_str() , QuadratureSamples.value );
	printf( "\t[--%s <energy type, a number or a name in any case>=%d]\n" , EnergyType.name.c_str() , Energy );
	for( size_t i=0 ; i<EnergyNames.size() ; i++ ) printf( "\t\t%d] %s\n" , (int)i , EnergyNames[i].c_str() );
	printf( "\t[--%s <loop normal iterations>=%d]\n" , LoopIterations.name.c_str() , LoopIterations.value );
	printf( "\t[--%s]\n" , Verbose.name.c_str() );
	printf( "\t[--%s <cholmod|petsc>=%s]\n" , SolverName.name.c_str() , SolverName.value.c_str() );
	printf( "\t[--%s <relative residual of the petsc solve>=%g]\n" , Tolerance.name.c_str() , Tolerance.value );
	printf( "\t[%s <PETSc options, to the end of the command line>]\n" , PetscOptionsMarker );
	printf( "\t[--%s <weight of every constraint, soft; hard without it>]\n" , SoftWeight.name.c_str() );
	printf( "\t[--%s]\n" , AlignBoundary.name.c_str() );
	printf( "\t\tthe boundary's tangents as constraints (a vertex of the constraint file keeps the file's); the constraint file may be omitted\n" );
	printf( "\t[--%s (no constraints: --%s <input mesh>)]\n" , Smoothest.name.c_str() , In.name.c_str() );
	printf( "\t[--help | -h (this text and what tanfield does)]\n" );
}

void ShowHelp( const char *ex )
{
	ShowUsage( ex );
	printf( "\n" );
	printf( "tanfield computes a smooth tangent vector field on a triangle mesh. It reads the mesh from a PLY file and the\n"
		"constraints from a text file of records \"index x y z\" (a vertex index and a vector; lines starting with # are\n"
		"comments), keeps each constraint's vector, projected onto its vertex's tangent plane, and gives every other vertex\n"
		"the tangent vector that makes the field's energy least (--energy: connection, hodge or killing, by name or\n"
		"number). --out writes the mesh with its normals and the field as .ply or .vtp, or for any other name a text file\n"
		"of one vector per line (names of other mesh formats, such as .obj or .vtk, are refused). --soft <w> makes every\n"
		"constraint soft, pulled toward its vector with weight w; --align-boundary adds the boundary's tangents as\n"
		"constraints; --smoothest needs no constraints and gives the unit field of least energy. Errors are reported on\n"
		"standard error and end the run with exit status 1.\n" );
}

/// Whether --in must name a constraint file after the mesh (the one place options that make it optional change).
bool ConstraintFileRequired( void ){ return !AlignBoundary.set && !Smoothest.set; }

/// Last piece of the name after '.', lower-cased (A-Z only); the name itself when it has no '.'.
std::string Extension( const std::string &fileName )
{
	const size_t dot = fileName.find_last_of( '.' );
	std::string piece = dot==std::string::npos ? fileName : fileName.substr( dot+1 );
	for( char &c : piece ) if( c>='A' && c<='Z' ) c = c - 'A' + 'a';
	return piece;
}

/// Mesh formats an --out name may end in that tanfield does not write (writing them as text would mislead).
const char *const UnwrittenFormats[] = { "obj" , "stl" , "off" , "vtk" , "vtu" , "gltf" , "glb" };

/// Throws InvalidInputError for an --out name ending in a mesh format tanfield does not write.
void CheckOutputName( const std::string &fileName )
{
	const std::string extension = Extension( fileName );
	for( const char *format : UnwrittenFormats ) if( extension==format )
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "tanfield does not write ." , format , " files (--out " , fileName , "): it writes .ply (the mesh with normals and the field), .vtp (VTK XML PolyData) or, for any other name, text with one vector per line" );
}

/// Opens the file the output will be written to (its temporary file, for a regular target), before the work, so an
/// unwritable target fails at once; a signal that ends the run removes it.
std::unique_ptr< OutputFile > OpenOutput( const std::string &fileName )
{
	const InterruptCleanup::Hold hold;
	std::unique_ptr< OutputFile > out( new OutputFile( Extension( fileName )=="ply" ? tanfield::detail::PlyWriteName( fileName ) : fileName ) );
	InterruptCleanup::Register( out->temporary() );
	return out;
}

void WriteOutput( std::unique_ptr< OutputFile > out , const std::string &fileName , const tanfield::Mesh &mesh , const tanfield::VectorArray &normals , const tanfield::VectorArray &field , bool ascii )
{
	if( Extension( fileName )=="ply" ) tanfield::detail::WritePly( std::move( out ) , mesh.vertices , mesh.triangles , normals , field , !ascii );
	else if( Extension( fileName )=="vtp" ) tanfield::detail::WriteVtp( std::move( out ) , mesh.vertices , mesh.triangles , normals , field );
	else tanfield::detail::WriteText( std::move( out ) , field );
}

/// Forgets the registered temporary output when the run flow ends, after the output itself is gone or in place.
struct OutputRegistration
{
	~OutputRegistration( void ){ InterruptCleanup::Register( "" ); }
};

/// Appends the boundary's tangents (tanfield::BoundaryTangents) at the boundary vertices the constraints do not
/// name: where both give a vector, the constraint file's wins.
void AddBoundaryTangents( const tanfield::Mesh &mesh , tanfield::Constraints &constraints )
{
	const tanfield::Constraints boundary = tanfield::BoundaryTangents( mesh );
	std::vector< char > named( static_cast< size_t >( mesh.vertices.rows() ) , 0 );
	for( uint64_t v : constraints.indices ) named[v] = 1;
	std::vector< Eigen::Index > added;
	for( size_t i=0 ; i<boundary.indices.size() ; i++ ) if( !named[ boundary.indices[i] ] ) added.push_back( static_cast< Eigen::Index >( i ) );
	const Eigen::Index K = static_cast< Eigen::Index >( constraints.indices.size() );
	constraints.vectors.conservativeResize( K + static_cast< Eigen::Index >( added.size() ) , 3 );
	for( size_t j=0 ; j<added.size() ; j++ )
	{
		constraints.indices.push_back( boundary.indices[ added[j] ] );
		constraints.vectors.row( K + static_cast< Eigen::Index >( j ) ) = boundary.vectors.row( added[j] );
	}
}

/// The library's options for this run: the energy and samples asked for, every processor, and the stage times when
/// verbose.
tanfield::Options RunOptions( void )
{
	tanfield::Options options;
	options.energy = static_cast< tanfield::Energy >( Energy );
	options.samples = QuadratureSamples.value;
	options.threads = ThreadPool::HardwareThreads();
	if( Verbose.set ) options.progress = []( const std::string &stage , double seconds ){ std::cout << stage << ": " << Timer::Text( seconds ) << std::endl; };
	return options;
}

// What the run is doing, for reports of failures that surface as standard exceptions.
std::string Stage = "starting";

void RunFlow( const std::string &meshName , const std::string &constraintsName )
{
	const OutputRegistration registration;
	std::unique_ptr< OutputFile > output;
	Stage = "opening " + Out.value;
	if( Out.set ) output = OpenOutput( Out.value );

	Stage = "reading " + meshName;
	tanfield::PlyFormat format;
	const tanfield::Mesh mesh = tanfield::ReadPly( meshName , &format );
	const bool ascii = format==tanfield::PlyFormat::Ascii;
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh );
	const size_t V = static_cast< size_t >( mesh.vertices.rows() );

	tanfield::Constraints constraints;
	if( !constraintsName.empty() )
	{
		Stage = "reading " + constraintsName;
		constraints = tanfield::ReadConstraints( constraintsName );
	}
	if( constraints.indices.empty() && !AlignBoundary.set ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex" );
	for( size_t i=0 ; i<constraints.indices.size() ; i++ )
	{
		const uint64_t v = constraints.indices[i];
		if( v>=V ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "main" , "Constrain index " , (int)i , " out of bounds: " , v , " >= " , (uint64_t)V );
	}
	if( AlignBoundary.set )
	{
		Stage = "finding the boundary";
		AddBoundaryTangents( mesh , constraints );
		if( constraints.indices.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex: the mesh has no boundary vertex for --align-boundary" );
	}
	// Only the part tangent to the vertex's plane is kept (the solver projects the same way).
	const tanfield::VectorArray projected = tanfield::ProjectConstraints( normals , constraints.indices , constraints.vectors );

	if( Verbose.set )
	{
		std::cout << "Vertices / Simplices: " << V << " / " << mesh.triangles.rows() << std::endl;
		std::cout << "Constraints: " << constraints.indices.size() << std::endl;
		for( size_t i=0 ; i<constraints.indices.size() ; i++ ) std::cout << "\t" << constraints.indices[i] << " : " << "( " << projected( i , 0 ) << " , " << projected( i , 1 ) << " , " << projected( i , 2 ) << " )" << std::endl;
	}

	CheckSolveOptions( Energy , QuadratureSamples.value , "main" , "FitVF" );

	Stage = "solving";
	const tanfield::Options options = RunOptions();
	tanfield::VectorArray field;
	{
		// --soft: every constraint, the boundary's included, with that weight.
		tanfield::Solver solver = SoftWeight.set ? tanfield::Solver( mesh , constraints.indices , std::vector< double >( constraints.indices.size() , SoftWeight.value ) , options ) : tanfield::Solver( mesh , constraints.indices , options );
		field = solver.solve( constraints.vectors );
	}

	size_t nonFinite = 0;
	for( Eigen::Index i=0 ; i<field.rows() ; i++ ) if( !std::isfinite( field( i , 0 ) ) || !std::isfinite( field( i , 1 ) ) || !std::isfinite( field( i , 2 ) ) ) nonFinite++;
	if( nonFinite ) Warn( __FILE__ , __LINE__ , "main" , nonFinite , " of " , V , " vertices have non-finite vectors (degenerate triangles, zero normals or normals opposite to the face winding)" );

	Stage = "writing " + Out.value;
	if( output ) WriteOutput( std::move( output ) , Out.value , mesh , normals , field , ascii );
}

/// --smoothest: the unit field of least energy, with no constraint file.
void RunSmoothest( const std::string &meshName , const std::string &constraintsName )
{
	const OutputRegistration registration;
	std::unique_ptr< OutputFile > output;
	Stage = "opening " + Out.value;
	if( Out.set ) output = OpenOutput( Out.value );
	if( !constraintsName.empty() ) Warn( __FILE__ , __LINE__ , "main" , "--smoothest uses no constraints: " , constraintsName , " is ignored" );

	Stage = "reading " + meshName;
	tanfield::PlyFormat format;
	const tanfield::Mesh mesh = tanfield::ReadPly( meshName , &format );
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh );
	if( Verbose.set ) std::cout << "Vertices / Simplices: " << mesh.vertices.rows() << " / " << mesh.triangles.rows() << std::endl;
	CheckSolveOptions( Energy , QuadratureSamples.value , "main" , "FitVF" );

	Stage = "solving";
	const tanfield::SmoothestResult result = tanfield::SmoothestField( mesh , RunOptions() );
	if( Verbose.set )
	{
		std::cout << "Eigenvalue: " << result.eigenvalue << " (" << result.iterations << " iterations" ;
		const std::vector< double > &pieces = result.componentEigenvalues;
		if( pieces.size()>1 ) std::cout << "; the field's energy per unit area: " << pieces.size() << " pieces, each with its own smoothest field, normalised on its own, of eigenvalues " << *std::min_element( pieces.begin() , pieces.end() ) << " to " << *std::max_element( pieces.begin() , pieces.end() );
		std::cout << ")" << std::endl;
		if( result.certified ) std::cout << "Smallest eigenvalue confirmed: none below " << result.lowerBound << ( pieces.size()>1 ? " on any piece" : "" ) << std::endl;
		else std::cout << "Smallest eigenvalue not confirmed" << std::endl;
	}

	Stage = "writing " + Out.value;
	if( output ) WriteOutput( std::move( output ) , Out.value , mesh , normals , result.field , format==tanfield::PlyFormat::Ascii );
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
	FitAllocatorToAddressSpaceLimit();
	// The library hands its warnings to the calling thread's sink; the command line prints them.
	WarningScope warnings( PrintReport );
	int ownArguments = argc;
	for( int a=1 ; a<argc ; a++ ) if( !std::strcmp( argv[a] , PetscOptionsMarker ) ){ ownArguments = a ; break; }
	for( int a=1 ; a<ownArguments ; a++ ) if( !std::strcmp( argv[a] , "--help" ) || !std::strcmp( argv[a] , "-h" ) )
	{
		ShowHelp( argv[0] );
		return 0;
	}
	// A command line not understood in full ends the run before any work: the warnings, then the usage.
	const int problems = CmdLineParse( ownArguments-1 , argv+1 , params );
	try
	{
		Energy = static_cast< unsigned int >( tanfield::EnergyFromText( EnergyType.value ) );
		if( Out.set ) CheckOutputName( Out.value );
	}
	catch( const Exception &e )
	{
		PrintReport( e.what() );
		return 1;
	}
	if( problems )
	{
		ShowUsage( argv[0] );
		return 1;
	}
	if( !In.set )
	{
		ShowUsage( argv[0] );
		return 0;
	}
	const unsigned int namesNeeded = ConstraintFileRequired() ? 2 : 1;
	if( In.count<namesNeeded )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--in needs " , namesNeeded==2 ? "two names, the mesh and the constraint file" : "the mesh's name" , "; got " , In.count ? "only " + In.values[0] : std::string( "none" ) ).what() );
		ShowUsage( argv[0] );
		return 1;
	}
	if( Smoothest.set && ( AlignBoundary.set || SoftWeight.set ) )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--smoothest uses no constraints, so --align-boundary and --soft do not go with it" ).what() );
		return 1;
	}
	if( Smoothest.set && SolverName.value!="cholmod" )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--smoothest runs on the cholmod solver only" ).what() );
		return 1;
	}
	// The distributed run flow reads its constraints from the file alone and keeps every one hard.
	if( SolverName.value=="petsc" && ( SoftWeight.set || AlignBoundary.set ) )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , SoftWeight.set ? "--soft is not available with --solver petsc, whose solve keeps every constraint hard" : "--align-boundary is not available with --solver petsc, whose ranks take their constraints from the constraint file" ).what() );
		return 1;
	}
	InterruptCleanup::Install();
	if( SolverName.value=="petsc" )
	{
#ifdef TANFIELD_WITH_PETSC
		const std::vector< std::string > petscArguments( argv + std::min( ownArguments+1 , argc ) , argv+argc );
		return Distributed::RunOnRanks( argv[0] , petscArguments , []( MPI_Comm comm )
		{
			// Each rank holds its part of the mesh from the read on.
			Distributed::RunSettings settings;
			settings.mesh = In.values[0] , settings.constraints = In.values[1] , settings.output = Out.set ? Out.value : std::string();
			settings.energy = Energy , settings.samples = QuadratureSamples.value , settings.tolerance = Tolerance.value;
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
	try
	{
		if( Smoothest.set ) RunSmoothest( In.values[0] , In.values[1] );
		else RunFlow( In.values[0] , In.values[1] );
	}
	catch( const InsufficientMemoryError &e )
	{
		// The library names the figures; the way out is the command line's.
		PrintReport( std::string( e.what() ) + "; use --solver petsc, which needs far less memory and can spread the solve over several processes or machines" );
		return 1;
	}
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
