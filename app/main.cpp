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
#include <sys/stat.h>

#include "api/OpenedOutput.h"
#include "app/AddressSpaceLimit.h"
#include "app/InterruptCleanup.h"
#include "io/NameExtension.h"
#include "io/OutputFile.h"
#include "tanfield/tanfield.h"
#include "util/CmdLineNames.h"
#include "util/CmdLineParser.h"
#include "util/Exceptions.h"
#include "util/Plural.h"
#include "util/ThreadPool.h"
#include "util/Timer.h"
#include "vectorfield/DirectionEnergy.h"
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
// The text, read whole by tanfield::CreaseAngleFromText before any work.
CmdLineParameter< std::string > AlignCreases( "align-creases" );
CmdLineParameter< double > AlignCurvature( "align-curvature" );
CmdLineReadable Smoothest( "smoothest" );
CmdLineParameter< unsigned int > Symmetry( "symmetry" , 1 );
CmdLineReadable Unit( "unit" );

// --energy as a number: set from the option's text before any work.
unsigned int Energy = 0;

std::vector< CmdLineReadable * > params = { &In , &Out , &Verbose , &QuadratureSamples , &EnergyType , &LoopIterations , &SolverName , &Tolerance , &SoftWeight , &AlignBoundary , &AlignCreases , &AlignCurvature , &Smoothest , &Symmetry , &Unit };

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
	printf( "\t[--%s <degrees from 0 to 180>]\n" , AlignCreases.name.c_str() );
	printf( "\t\tthe tangents of the edges whose triangles' normals differ by more than this, as constraints, like --%s\n" , AlignBoundary.name.c_str() );
	printf( "\t[--%s <weight>]\n" , AlignCurvature.name.c_str() );
	printf( "\t\tsoft constraints along the principal curvature directions, weight times the anisotropy, for --%s 2 or 4\n" , Symmetry.name.c_str() );
	printf( "\t[--%s (no constraints: --%s <input mesh>)]\n" , Smoothest.name.c_str() , In.name.c_str() );
	printf( "\t[--%s <directions per vertex, a turn of 2 pi / N apart: 1 (vector), 2 (line), 3, 4 (cross) or 6>=%u]\n" , Symmetry.name.c_str() , Symmetry.value );
	printf( "\t[--%s (unit directions in the output, zero where the field is zero; always so for --%s above 1)]\n" , Unit.name.c_str() , Symmetry.name.c_str() );
	printf( "\t[--help | -h (this text and what tanfield does)]\n" );
}

void ShowHelp( const char *ex )
{
	ShowUsage( ex );
	printf( "\n" );
	printf( "tanfield computes a smooth tangent vector field on a triangle mesh. It reads the mesh from a PLY, OBJ, OFF or STL\n"
		"file and the constraints from a text file of records \"index x y z\" (a 0-based vertex index and a vector; a line\n"
		"holds whole records, one or more; lines starting with # are comments), keeps each constraint's vector, projected\n"
		"onto its vertex's tangent plane, and gives every other vertex the tangent vector that makes the field's energy\n"
		"least (--energy: connection, hodge or killing, by name or number). --out writes the mesh with its normals and the\n"
		"field as .ply or .vtp, or for any other name a text file of one vector per line (names of other mesh formats,\n"
		"such as .obj or .vtk, are refused). --soft <w> makes every constraint soft, pulled toward its vector with weight w\n"
		"(inf: hard); --align-boundary adds the boundary's tangents as constraints, --align-creases <degrees> those of the\n"
		"creases (edges whose two triangles' normals differ by more than that angle); --smoothest needs no constraints and\n"
		"gives the field of least energy, of area-weighted root mean square length 1 (not unit vectors). --symmetry <N>\n"
		"gives N directions per vertex a turn of 2 pi / N apart (2 a line field, 4 a cross field; a constraint names one of\n"
		"them) and writes all N as unit vectors; --align-curvature <w> draws a line or cross field toward the principal\n"
		"curvature directions where the surface bends more one way than the other; --unit writes a vector field's unit\n"
		"vectors. Errors are reported on standard error and end the run with exit status 1.\n" );
}

/// Whether --in must name a constraint file after the mesh (the one place options that make it optional change).
bool ConstraintFileRequired( void ){ return !AlignBoundary.set && !AlignCreases.set && !AlignCurvature.set && !Smoothest.set; }


/// Mesh formats an --out name may end in that tanfield does not write (writing them as text would mislead).
const char *const UnwrittenFormats[] = { "obj" , "stl" , "off" , "vtk" , "vtu" , "gltf" , "glb" };

/// Throws InvalidInputError for an --out name ending in a mesh format tanfield does not write, or naming a folder.
void CheckOutputName( const std::string &fileName )
{
	const std::string extension = NameExtension( fileName );
	for( const char *format : UnwrittenFormats ) if( extension==format )
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "tanfield does not write ." , format , " files (--out " , fileName , "): it writes .ply (the mesh with normals and the field), .vtp (VTK XML PolyData) or, for any other name, text with one vector per line" );
	// A folder would be refused only once the output is opened, in the words of the system ("Is a directory").
	const std::string written = extension=="ply" ? tanfield::detail::PlyWriteName( fileName ) : fileName;
	struct stat st;
	if( ::stat( written.c_str() , &st )==0 && S_ISDIR( st.st_mode ) )
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "--out " , fileName , " names a folder" , written==fileName ? std::string() : " (" + written + ")" , ": give a file's name, such as " , written , "/field.ply" );
}

/// Opens the file the output will be written to (its temporary file, for a regular target), before the work, so an
/// unwritable target fails at once; a signal that ends the run removes it.
std::unique_ptr< OutputFile > OpenOutput( const std::string &fileName )
{
	const InterruptCleanup::Hold hold;
	std::unique_ptr< OutputFile > out( new OutputFile( NameExtension( fileName )=="ply" ? tanfield::detail::PlyWriteName( fileName ) : fileName ) );
	InterruptCleanup::Register( out->temporary() );
	return out;
}

void WriteOutput( std::unique_ptr< OutputFile > out , const std::string &fileName , const tanfield::Mesh &mesh , const tanfield::VectorArray &normals , const tanfield::VectorArray &field , bool ascii )
{
	if( Symmetry.value>1 || Unit.set )
	{
		// All N unit directions; the .vtp keeps the magnitude they leave out.
		const tanfield::DirectionArray directions = tanfield::Directions( normals , field , Symmetry.value );
		if( NameExtension( fileName )=="ply" ) tanfield::detail::WriteDirectionsPly( std::move( out ) , mesh.vertices , mesh.triangles , normals , directions , !ascii );
		else if( NameExtension( fileName )=="vtp" ) tanfield::detail::WriteDirectionsVtp( std::move( out ) , mesh.vertices , mesh.triangles , normals , directions , tanfield::Magnitudes( field ) );
		else tanfield::detail::WriteDirectionsText( std::move( out ) , directions );
		return;
	}
	if( NameExtension( fileName )=="ply" ) tanfield::detail::WritePly( std::move( out ) , mesh.vertices , mesh.triangles , normals , field , !ascii );
	else if( NameExtension( fileName )=="vtp" ) tanfield::detail::WriteVtp( std::move( out ) , mesh.vertices , mesh.triangles , normals , field );
	else tanfield::detail::WriteText( std::move( out ) , field );
}

/// --verbose: where the normals come from.
std::string NormalsLine( bool fromFile ){ return fromFile ? "Normals: the mesh file's (nx ny nz)" : "Normals: area-weighted (the mesh file has none)"; }

/// --verbose lists at most this many constraints, then how many more there are.
const size_t VerboseConstraints = 32;

/// WriteOutput, and with --verbose the name of the file written (the name --out gave, ".ply" added to ".PLY").
void WriteAndSay( std::unique_ptr< OutputFile > out , const tanfield::Mesh &mesh , const tanfield::VectorArray &normals , const tanfield::VectorArray &field , bool ascii )
{
	const std::string written = out->name();
	WriteOutput( std::move( out ) , Out.value , mesh , normals , field , ascii );
	if( Verbose.set ) std::cout << "Wrote " << written << std::endl;
}

/// Forgets the registered temporary output when the run flow ends, after the output itself is gone or in place.
struct OutputRegistration
{
	~OutputRegistration( void ){ InterruptCleanup::Register( "" ); }
};

/// Appends the tangents (of tanfield::BoundaryTangents or CreaseTangents) at the vertices the constraints do not
/// name: where both give a vector, the one already there wins. Returns the rows of tangents added.
std::vector< Eigen::Index > AddTangents( const tanfield::Constraints &tangents , size_t vertexCount , tanfield::Constraints &constraints )
{
	std::vector< char > named( vertexCount , 0 );
	for( uint64_t v : constraints.indices ) named[v] = 1;
	std::vector< Eigen::Index > added;
	for( size_t i=0 ; i<tangents.indices.size() ; i++ ) if( !named[ tangents.indices[i] ] ) added.push_back( static_cast< Eigen::Index >( i ) );
	const Eigen::Index K = static_cast< Eigen::Index >( constraints.indices.size() );
	constraints.vectors.conservativeResize( K + static_cast< Eigen::Index >( added.size() ) , 3 );
	for( size_t j=0 ; j<added.size() ; j++ )
	{
		constraints.indices.push_back( tangents.indices[ added[j] ] );
		constraints.vectors.row( K + static_cast< Eigen::Index >( j ) ) = tangents.vectors.row( added[j] );
	}
	return added;
}

/// Appends the curvature's soft constraints (tanfield::CurvatureAlignment) at the vertices the constraints do not
/// name, each weight times scale; those of weight 0 (flat or umbilic vertices) would hold nothing and are left out.
void AddCurvatureAlignment( const tanfield::WeightedConstraints &alignment , double scale , size_t vertexCount , tanfield::Constraints &constraints , std::vector< double > &weights )
{
	tanfield::Constraints held;
	std::vector< double > heldWeights;
	std::vector< Eigen::Index > rows;
	for( size_t i=0 ; i<alignment.indices.size() ; i++ ) if( alignment.weights[i]*scale>0 )
		held.indices.push_back( alignment.indices[i] ) , heldWeights.push_back( alignment.weights[i]*scale ) , rows.push_back( static_cast< Eigen::Index >( i ) );
	held.vectors = alignment.vectors( rows , Eigen::all );
	for( Eigen::Index i : AddTangents( held , vertexCount , constraints ) ) weights.push_back( heldWeights[ static_cast< size_t >( i ) ] );
}

/// The library's options for this run: the energy and samples asked for, every processor, and the stage times when
/// verbose.
tanfield::Options RunOptions( void )
{
	tanfield::Options options;
	options.energy = static_cast< tanfield::Energy >( Energy );
	options.samples = QuadratureSamples.value;
	options.symmetry = Symmetry.value;
	options.threads = ThreadPool::HardwareThreads();
	if( Verbose.set ) options.progress = []( const std::string &stage , double seconds ){ std::cout << stage << ": " << Timer::Text( seconds ) << std::endl; };
	return options;
}

/// The format the mesh was read in: a PLY output keeps an ASCII PLY input's encoding, and is binary for every other.
tanfield::MeshFormat InputFormat = tanfield::MeshFormat::PlyBinaryLittleEndian;

/// Reads the mesh in the format its name says.
tanfield::Mesh ReadInputMesh( const std::string &meshName , bool *fileNormals=nullptr ){ return tanfield::ReadMesh( meshName , &InputFormat , fileNormals ); }

/// A mesh without triangles (a point cloud, say) has no field but at its constrained vertices: unless every vertex is
/// constrained, the run ends here, saying so, rather than with zero vectors.
void CheckHasTriangles( const std::string &meshName , const tanfield::Mesh &mesh , const std::vector< uint64_t > &constrained )
{
	if( mesh.triangles.rows() ) return;
	std::vector< char > held( static_cast< size_t >( mesh.vertices.rows() ) , 0 );
	for( uint64_t v : constrained ) if( v<held.size() ) held[v] = 1;
	if( std::find( held.begin() , held.end() , 0 )==held.end() ) return;
	ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , meshName , " has " , mesh.vertices.rows() , mesh.vertices.rows()==1 ? " vertex" : " vertices" , " and no triangle (a point cloud?): tanfield needs a triangle mesh; reconstruct a surface first (MeshLab: Filters > Remeshing, Simplification and Reconstruction > Surface Reconstruction: Screened Poisson)" );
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
	bool fileNormals = false;
	const tanfield::Mesh mesh = ReadInputMesh( meshName , &fileNormals );
	const bool ascii = InputFormat==tanfield::MeshFormat::PlyAscii;
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh );
	const size_t V = static_cast< size_t >( mesh.vertices.rows() );

	tanfield::Constraints constraints;
	if( !constraintsName.empty() )
	{
		Stage = "reading " + constraintsName;
		constraints = tanfield::ReadConstraints( constraintsName );
	}
	if( constraints.indices.empty() && !AlignBoundary.set && !AlignCreases.set && !AlignCurvature.set ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex" );
	for( size_t i=0 ; i<constraints.indices.size() ; i++ )
	{
		const uint64_t v = constraints.indices[i];
		if( v>=V ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "main" , "Constrain index " , (int)i , " out of bounds: " , v , " >= " , (uint64_t)V );
	}
	if( AlignBoundary.set )
	{
		Stage = "finding the boundary";
		const tanfield::Constraints boundary = tanfield::BoundaryTangents( mesh , Symmetry.value );
		if( boundary.indices.empty() && ( !constraints.indices.empty() || AlignCreases.set || AlignCurvature.set ) ) Warn( __FILE__ , __LINE__ , "main" , "--align-boundary adds nothing: the mesh has no boundary vertex with a tangent (a closed mesh has none)" );
		AddTangents( boundary , V , constraints );
		if( constraints.indices.empty() && !AlignCreases.set && !AlignCurvature.set ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex: the mesh has no boundary vertex for --align-boundary" );
	}
	if( AlignCreases.set )
	{
		Stage = "finding the creases";
		AddTangents( tanfield::CreaseTangents( mesh , tanfield::CreaseAngleFromText( AlignCreases.value ) , Symmetry.value ) , V , constraints );
		if( constraints.indices.empty() && !AlignCurvature.set ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex: the mesh has no " , AlignBoundary.set ? "boundary vertex for --align-boundary and no " : "" , "crease vertex for --align-creases " , AlignCreases.value , " (an edge whose triangles' normals differ by more than that many degrees, not where creases meet or reach the boundary)" );
	}
	// Hard (or --soft) constraints first; the curvature's soft ones follow at the vertices they leave free.
	std::vector< double > weights( constraints.indices.size() , SoftWeight.set ? SoftWeight.value : tanfield::HardConstraint );
	const size_t named = constraints.indices.size();
	if( AlignCurvature.set )
	{
		Stage = "finding the principal curvatures";
		AddCurvatureAlignment( tanfield::CurvatureAlignment( mesh , Symmetry.value ) , AlignCurvature.value , V , constraints , weights );
		if( constraints.indices.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex: the surface bends the same way in every direction at every vertex (flat or spherical), so --align-curvature has nothing to follow; give constraints" );
	}
	CheckHasTriangles( meshName , mesh , constraints.indices );
	// Only the part tangent to the vertex's plane is kept (the solver projects the same way).
	const tanfield::VectorArray projected = tanfield::ProjectConstraints( normals , constraints.indices , constraints.vectors );
	// A direction field's constraint must name a direction: refused here, before the factorisation, as the solve would.
	if( Symmetry.value>1 ) for( Eigen::Index i=0 ; i<projected.rows() ; i++ ) if( !( projected.row( i ).norm()>1e-12 * constraints.vectors.row( i ).norm() ) )
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Constraint vector " , i , " has no direction in the tangent plane of vertex " , constraints.indices[i] , " (it is zero or along the normal), so it names none of the " , Symmetry.value , " directions: give a tangent direction" );

	if( Verbose.set )
	{
		std::cout << "Vertices / Simplices: " << V << " / " << mesh.triangles.rows() << std::endl;
		std::cout << NormalsLine( fileNormals ) << std::endl;
		std::cout << "Constraints: " << constraints.indices.size() << std::endl;
		if( AlignCurvature.set ) std::cout << "Of which along the curvature: " << constraints.indices.size()-named << " (soft, " << AlignCurvature.value << " times the anisotropy)" << std::endl;
		// The first few, so that a boundary of thousands does not bury the rest of the report.
		const size_t shown = std::min( constraints.indices.size() , VerboseConstraints );
		for( size_t i=0 ; i<shown ; i++ ) std::cout << "\t" << constraints.indices[i] << " : " << "( " << projected( i , 0 ) << " , " << projected( i , 1 ) << " , " << projected( i , 2 ) << " )" << std::endl;
		if( shown<constraints.indices.size() ) std::cout << "\t... and " << constraints.indices.size()-shown << " more" << std::endl;
	}

	CheckSolveOptions( Energy , QuadratureSamples.value , "main" , "FitVF" );

	Stage = "solving";
	const tanfield::Options options = RunOptions();
	tanfield::VectorArray field;
	{
		// --soft: every constraint, the boundary's included, with that weight.
		tanfield::Solver solver = SoftWeight.set || AlignCurvature.set ? tanfield::Solver( mesh , constraints.indices , weights , options ) : tanfield::Solver( mesh , constraints.indices , options );
		field = solver.solve( constraints.vectors );
		if( Verbose.set && !solver.statistics().orderingRoute.empty() ) std::cout << "METIS calls: " << solver.statistics().orderingRoute << std::endl;
	}

	size_t nonFinite = 0;
	for( Eigen::Index i=0 ; i<field.rows() ; i++ ) if( !std::isfinite( field( i , 0 ) ) || !std::isfinite( field( i , 1 ) ) || !std::isfinite( field( i , 2 ) ) ) nonFinite++;
	if( nonFinite ) Warn( __FILE__ , __LINE__ , "main" , nonFinite , " of " , V , nonFinite==1 ? " vertices has a non-finite vector" : " vertices have non-finite vectors" , " (degenerate triangles, zero normals or normals opposite to the face winding)" );

	Stage = "writing " + Out.value;
	if( output ) WriteAndSay( std::move( output ) , mesh , normals , field , ascii );
}

/// --smoothest: the field of least energy (area-weighted RMS length 1), with no constraint file.
void RunSmoothest( const std::string &meshName , const std::string &constraintsName )
{
	const OutputRegistration registration;
	std::unique_ptr< OutputFile > output;
	Stage = "opening " + Out.value;
	if( Out.set ) output = OpenOutput( Out.value );
	if( !constraintsName.empty() ) Warn( __FILE__ , __LINE__ , "main" , "--smoothest uses no constraints: " , constraintsName , " is ignored" );

	Stage = "reading " + meshName;
	bool fileNormals = false;
	const tanfield::Mesh mesh = ReadInputMesh( meshName , &fileNormals );
	CheckHasTriangles( meshName , mesh , {} );
	const tanfield::VectorArray normals = tanfield::UnitNormals( mesh );
	if( Verbose.set ) std::cout << "Vertices / Simplices: " << mesh.vertices.rows() << " / " << mesh.triangles.rows() << std::endl << NormalsLine( fileNormals ) << std::endl;
	CheckSolveOptions( Energy , QuadratureSamples.value , "main" , "FitVF" );

	Stage = "solving";
	const tanfield::SmoothestResult result = tanfield::SmoothestField( mesh , RunOptions() );
	if( Verbose.set )
	{
		std::cout << "Eigenvalue: " << result.eigenvalue << " (" << Counted( result.iterations , "iteration" , "iterations" ) ;
		const std::vector< double > &pieces = result.componentEigenvalues;
		if( pieces.size()>1 ) std::cout << "; the field's energy per unit area: " << pieces.size() << " pieces, each with its own smoothest field, normalised on its own, of eigenvalues " << *std::min_element( pieces.begin() , pieces.end() ) << " to " << *std::max_element( pieces.begin() , pieces.end() );
		std::cout << ")" << std::endl;
		if( result.certified ) std::cout << "Smallest eigenvalue confirmed: none below " << result.lowerBound << ( pieces.size()>1 ? " on any piece" : "" ) << std::endl;
		else std::cout << "Smallest eigenvalue not confirmed" << std::endl;
	}
	if( Verbose.set ) std::cout << "METIS calls: " << result.orderingRoute << std::endl;

	Stage = "writing " + Out.value;
	if( output ) WriteAndSay( std::move( output ) , mesh , normals , result.field , InputFormat==tanfield::MeshFormat::PlyAscii );
}

/// --align-curvature: a weight that scales the anisotropy, for a line or cross field only (before any work).
void CheckCurvatureAlignment( void )
{
	if( !( AlignCurvature.value>0 && std::isfinite( AlignCurvature.value ) ) )
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "--align-curvature takes a weight, a finite number > 0 (1 for the anisotropy as it is, more to follow the curvature more closely): " , AlignCurvature.value );
	if( Symmetry.value!=2 && Symmetry.value!=4 )
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "--align-curvature aligns a line or cross field with the principal directions: add --symmetry 2 or --symmetry 4 (got --symmetry " , Symmetry.value , ")" );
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
	// A command line not understood in full ends the run before any work: the warnings, then the usage; a value that
	// is not of its option's kind is an error.
	int problems = 0;
	try
	{
		problems = CmdLineParse( ownArguments-1 , argv+1 , params );
		Energy = static_cast< unsigned int >( tanfield::EnergyFromText( EnergyType.value ) );
		CheckSymmetry( Symmetry.value , Energy , "main" );
		if( AlignCreases.set ) tanfield::CreaseAngleFromText( AlignCreases.value );
		if( AlignCurvature.set ) CheckCurvatureAlignment();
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
	if( Smoothest.set && ( AlignCreases.set || AlignCurvature.set ) )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--smoothest uses no constraints, so " , AlignCreases.set ? "--align-creases does" : "--align-curvature does" , " not go with it" ).what() );
		return 1;
	}
	if( Smoothest.set && SolverName.value!="cholmod" )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--smoothest runs on the cholmod solver only" ).what() );
		return 1;
	}
	if( SolverName.value=="petsc" && ( Symmetry.value>1 || Unit.set ) )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , Symmetry.value>1 ? "--symmetry above 1 runs on the cholmod solver only" : "--unit runs on the cholmod solver only" ).what() );
		return 1;
	}
	if( SolverName.value=="petsc" )
	{
		const std::string extension = MeshReaderOf( In.values[0] );
		if( extension!="ply" )
		{
			PrintReport( Error( __FILE__ , __LINE__ , "main" , "--solver petsc reads PLY meshes only: run without it (the cholmod solver reads ." , extension , " files), or convert " , In.values[0] , " to PLY first" ).what() );
			return 1;
		}
	}
	// The default solver solves exactly: a stopping rule for it would be ignored without a word.
	if( Tolerance.set && SolverName.value!="petsc" )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--tolerance is the stopping rule of --solver petsc; the default solver (cholmod) factorises and solves exactly: add --solver petsc, or leave --tolerance out" ).what() );
		return 1;
	}
	if( Tolerance.set && !( Tolerance.value>0 && std::isfinite( Tolerance.value ) ) )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--tolerance takes a relative residual, a finite number > 0 (such as 1e-10): " , Tolerance.value ).what() );
		return 1;
	}
	// The distributed run flow reads its constraints from the file alone and keeps every one hard (as --soft inf does).
	const bool soft = SoftWeight.set && !( SoftWeight.value==tanfield::HardConstraint );
	if( SolverName.value=="petsc" && ( soft || AlignBoundary.set ) )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , soft ? "--soft is not available with --solver petsc, whose solve keeps every constraint hard" : "--align-boundary is not available with --solver petsc, whose ranks take their constraints from the constraint file" ).what() );
		return 1;
	}
	if( SolverName.value=="petsc" && AlignCreases.set )
	{
		PrintReport( Error( __FILE__ , __LINE__ , "main" , "--align-creases is not available with --solver petsc, whose ranks take their constraints from the constraint file" ).what() );
		return 1;
	}
	InterruptCleanup::Install();
	if( SolverName.value=="petsc" )
	{
#ifdef TANFIELD_WITH_PETSC
		const std::vector< std::string > petscArguments( argv + std::min( ownArguments+1 , argc ) , argv+argc );
		return Distributed::RunOnRanks( argv[0] , petscArguments , []( MPI_Comm comm )
		{
			// PETSc's start put its own handlers in place: the cleanup's come back for the signals that end a run.
			InterruptCleanup::Install();
			const OutputRegistration registration;
			// Each rank holds its part of the mesh from the read on.
			Distributed::RunSettings settings;
			settings.openOutput = []( void ){ return OpenOutput( Out.value ); };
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
