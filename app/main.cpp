#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/Algebra.h"
#include "geometry/PhongMesh.h"
#include "ply/Ply.h"
#include "util/CmdLineParser.h"
#include "util/Constraints.h"
#include "util/Exceptions.h"
#include "vectorfield/FitVF.h"
#ifdef TANFIELD_WITH_PETSC
#include "distributed/Ranks.h"
#include "distributed/SolveDistributed.h"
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
const unsigned int SupportedSamples[] = { 1 , 3 , 6 , 12 , 24 , 32 };

std::string SupportedSamplesText( void )
{
	std::stringstream stream;
	for( size_t i=0 ; i<sizeof( SupportedSamples )/sizeof( SupportedSamples[0] ) ; i++ )
	{
		if( i ) stream << ",";
		stream << SupportedSamples[i];
	}
	return stream.str();
}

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

#ifdef TANFIELD_WITH_PETSC
// Set while RunFlow runs on MPI ranks (--solver petsc): the ranks, and whether this one speaks and writes.
MPI_Comm RunComm = MPI_COMM_NULL;
#endif
bool RootRank = true;

typedef Point< double , 3 > Vector;

/// An unsupported --qSamples value. Its own type, so that the run reports only this as the
/// supported-counts message and any other failure inside the solve with its own text.
struct BadQuadratureOption : public Exception
{
	using Exception::Exception;
};

/// Dispatches the run-time sample count to the solve instance for that rule.
std::vector< Vector > Solve( const SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , const std::vector< Constraint > &constraints )
{
	const unsigned int energy = EnergyType.value;
	const bool verbose = Verbose.set;
#ifdef TANFIELD_WITH_PETSC
	if( RunComm!=MPI_COMM_NULL )
	{
		const unsigned int samples = QuadratureSamples.value;
		if( std::find( std::begin( SupportedSamples ) , std::end( SupportedSamples ) , samples )==std::end( SupportedSamples ) )
			throw BadQuadratureOption( __FILE__ , __LINE__ , "FitVF" , "Bad quadrature option: " , samples );
		Distributed::SolveOptions options;
		options.energy = energy , options.samples = samples , options.tolerance = Tolerance.value;
		if( verbose ) options.progress = []( const std::string &line ){ std::cout << line << std::endl; };
		return Distributed::SolveDistributed( mesh , constraints , options , RunComm );
	}
#endif
	switch( QuadratureSamples.value )
	{
		case  1: return FitVF<  1 >( mesh , constraints , energy , verbose );
		case  3: return FitVF<  3 >( mesh , constraints , energy , verbose );
		case  6: return FitVF<  6 >( mesh , constraints , energy , verbose );
		case 12: return FitVF< 12 >( mesh , constraints , energy , verbose );
		case 24: return FitVF< 24 >( mesh , constraints , energy , verbose );
		case 32: return FitVF< 32 >( mesh , constraints , energy , verbose );
		default: throw BadQuadratureOption( __FILE__ , __LINE__ , "FitVF" , "Bad quadrature option: " , QuadratureSamples.value );
	}
}

/// Last piece of the name after '.', lower-cased (A-Z only); the name itself when it has no '.'.
std::string Extension( const std::string &fileName )
{
	const size_t dot = fileName.find_last_of( '.' );
	std::string piece = dot==std::string::npos ? fileName : fileName.substr( dot+1 );
	for( char &c : piece ) if( c>='A' && c<='Z' ) c = c - 'A' + 'a';
	return piece;
}

/// Writes one vector per line, components in the shortest text that reads back to the same double.
void WriteText( const std::string &fileName , const std::vector< Vector > &vectorField )
{
	std::ofstream stream( fileName , std::ios::binary | std::ios::trunc );
	if( !stream.is_open() ) ErrorOut( __FILE__ , __LINE__ , "main" , "Failed to open file for writing: " , fileName );
	std::string line;
	char number[32];
	for( const Vector &v : vectorField )
	{
		line.clear();
		for( unsigned int k=0 ; k<3 ; k++ )
		{
			if( k ) line += ' ';
			line.append( number , std::to_chars( number , number+sizeof( number ) , v[k] ).ptr );
		}
		line += '\n';
		stream.write( line.data() , line.size() );
	}
	stream.close();
	if( stream.fail() )
	{
		std::remove( fileName.c_str() );
		ErrorOut( __FILE__ , __LINE__ , "main" , "Failed to write file: " , fileName );
	}
}

/// Writes the mesh with position, normal and field vector per vertex: ASCII, or binary in the host's order.
void WritePlyField( const std::string &fileName , const std::vector< Vector > &positions , const std::vector< Vector > &normals , const std::vector< TriangleIndex > &triangles , const std::vector< Vector > &vectorField , bool ascii )
{
	using namespace DataFactory;
	typedef Factory< double , PositionFactory< double , 3 > , NormalFactory< double , 3 > , VectorFieldFactory< double , 3 > > FieldFactory;
	const FieldFactory factory{ PositionFactory< double , 3 >{ DOUBLE } , NormalFactory< double , 3 >{ DOUBLE } , VectorFieldFactory< double , 3 >{ DOUBLE } };
	std::vector< FieldFactory::VertexType > vertices( positions.size() );
	for( size_t i=0 ; i<positions.size() ; i++ )
	{
		vertices[i].get< 0 >() = positions[i];
		vertices[i].get< 1 >() = normals[i];
		vertices[i].get< 2 >() = vectorField[i];
	}
	PLY::WriteTriangleMesh( fileName , factory , vertices , triangles , ascii ? Vantrel::FILE_ASCII : Vantrel::FILE_BINARY_NATIVE );
}

void WriteOutput( const std::string &fileName , const std::vector< Vector > &positions , const std::vector< Vector > &normals , const std::vector< TriangleIndex > &triangles , const std::vector< Vector > &vectorField , bool ascii )
{
	if( Extension( fileName )=="ply" ) WritePlyField( fileName , positions , normals , triangles , vectorField , ascii );
	else WriteText( fileName , vectorField );
}

// What the run is doing, for reports of failures that surface as standard exceptions.
std::string Stage = "starting";

void RunFlow( const std::string &meshName , const std::string &constraintsName )
{
	Stage = "reading " + meshName;
	std::vector< Vector > positions , normals;
	std::vector< TriangleIndex > triangles;
	int fileType;
	PLY::ReadTriangleMesh( meshName , positions , normals , triangles , fileType );
	const bool ascii = fileType==Vantrel::FILE_ASCII;

	for( Vector &n : normals ) n *= 1.0 / std::sqrt( n[0]*n[0] + n[1]*n[1] + n[2]*n[2] );

	Stage = "reading " + constraintsName;
	std::vector< Constraint > constraints = ReadConstraints( constraintsName );
	if( constraints.empty() ) ErrorOut( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex" );
	for( size_t i=0 ; i<constraints.size() ; i++ )
	{
		const uint64_t v = constraints[i].first;
		if( v>=normals.size() ) ErrorOut( __FILE__ , __LINE__ , "main" , "Constrain index " , (int)i , " out of bounds: " , v , " >= " , (uint64_t)normals.size() );
		// Keep only the part tangent to the vertex's plane.
		Vector &c = constraints[i].second;
		c -= normals[v] * dot( c , normals[v] );
	}

	if( Verbose.set && RootRank )
	{
		std::cout << "Vertices / Simplices: " << positions.size() << " / " << triangles.size() << std::endl;
		std::cout << "Constraints: " << constraints.size() << std::endl;
		for( const Constraint &c : constraints ) std::cout << "\t" << c.first << " : " << "( " << c.second[0] << " , " << c.second[1] << " , " << c.second[2] << " )" << std::endl;
	}

	Stage = "solving";
	std::vector< Vector > vectorField;
	{
		SimplicialMesh::EmbeddedPhongMesh< 2 > mesh( positions , triangles , normals );
		try{ vectorField = Solve( mesh , constraints ); }
		catch( const BadQuadratureOption & )
		{
			ErrorOut( __FILE__ , __LINE__ , "main" , "Only quadrature samples in {" , SupportedSamplesText() , "} supported" );
		}
	}

	size_t nonFinite = 0;
	for( const Vector &v : vectorField ) if( !std::isfinite( v[0] ) || !std::isfinite( v[1] ) || !std::isfinite( v[2] ) ) nonFinite++;
	if( nonFinite ) Warn( __FILE__ , __LINE__ , "main" , nonFinite , " of " , vectorField.size() , " vertices have non-finite vectors (degenerate triangles, zero normals or normals opposite to the face winding)" );

	Stage = "writing " + Out.value;
	if( Out.set && RootRank ) WriteOutput( Out.value , positions , normals , triangles , vectorField , ascii );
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
			RunComm = comm;
			RootRank = Distributed::Rank( comm )==0;
			RunFlow( In.values[0] , In.values[1] );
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
