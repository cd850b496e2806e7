#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "util/CmdLineParser.h"
#include "util/Exceptions.h"

using namespace Tolvane;

CmdLineParameterArray< std::string , 2 > In( "in" );
CmdLineParameter< std::string > Out( "out" );
CmdLineParameter< unsigned int > QuadratureSamples( "qSamples" , 3 );
CmdLineParameter< unsigned int > EnergyType( "energy" , 0 );
CmdLineParameter< int > LoopIterations( "loopIters" , 10 );
CmdLineReadable Verbose( "verbose" );

std::vector< CmdLineReadable * > params = { &In , &Out , &Verbose , &QuadratureSamples , &EnergyType , &LoopIterations };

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
}

int main( int argc , char *argv[] )
{
	CmdLineParse( argc-1 , argv+1 , params );
	if( !In.set )
	{
		ShowUsage( argv[0] );
		return 0;
	}
	ErrorOut( __FILE__ , __LINE__ , "main" , "Solving is not available in this build" );
}
