// Read speed of PLY meshes: the raw bytes of each file, the mesh reader the tool uses (ReadTriangleMesh), and the
// general polygon reader (ReadPolygons with the same vertex factory), with the time per million vertices.
//
//   tanfield_ply_read_bench [Google Benchmark flags] [--cold] [--no-polygons] FILE.ply ...
//
// Warm cache by default (the first iteration brings the file into the page cache); with --cold the file's pages
// are dropped from the page cache before every iteration (posix_fadvise DONTNEED, outside the timed region).
// Counters: Mvertices, and s_per_Mvertex (wall time per iteration divided by the vertex count in millions).

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ply/Ply.h"

using namespace Tolvane;

namespace
{
	bool Cold = false;

	void DropFromPageCache( const std::string &fileName )
	{
		const int fd = open( fileName.c_str() , O_RDONLY );
		if( fd<0 ) return;
		fdatasync( fd );
		posix_fadvise( fd , 0 , 0 , POSIX_FADV_DONTNEED );
		close( fd );
	}

	// The vertex count declared in the header ("element vertex N"), 0 when there is none.
	uint64_t DeclaredVertices( const std::string &fileName )
	{
		std::FILE *fp = std::fopen( fileName.c_str() , "rb" );
		if( !fp ) return 0;
		std::string head( 1<<16 , 0 );
		head.resize( std::fread( &head[0] , 1 , head.size() , fp ) );
		std::fclose( fp );
		const size_t end = head.find( "end_header" ) , at = head.find( "element vertex " );
		if( at==std::string::npos || at>end ) return 0;
		return std::strtoull( head.c_str() + at + 15 , nullptr , 10 );
	}

	void Prepare( benchmark::State &state , const std::string &fileName )
	{
		if( !Cold ) return;
		state.PauseTiming();
		DropFromPageCache( fileName );
		state.ResumeTiming();
	}

	void SetCounters( benchmark::State &state , uint64_t vertices )
	{
		state.counters[ "Mvertices" ] = benchmark::Counter( vertices/1e6 );
		state.counters[ "s_per_Mvertex" ] = benchmark::Counter( vertices/1e6 , benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert );
	}

	void RawBytes( benchmark::State &state , const std::string &fileName , uint64_t vertices )
	{
		std::vector< char > buffer( size_t(1)<<20 );
		for( auto _ : state )
		{
			Prepare( state , fileName );
			std::FILE *fp = std::fopen( fileName.c_str() , "rb" );
			if( !fp ){ state.SkipWithError( "cannot open the file" ) ; return; }
			std::setvbuf( fp , nullptr , _IONBF , 0 );
			size_t total = 0 , n;
			while( ( n = std::fread( buffer.data() , 1 , buffer.size() , fp ) )>0 ) total += n;
			std::fclose( fp );
			benchmark::DoNotOptimize( total );
		}
		SetCounters( state , vertices );
	}

	void TriangleMesh( benchmark::State &state , const std::string &fileName , uint64_t vertices )
	{
		for( auto _ : state )
		{
			Prepare( state , fileName );
			PLY::PlyMesh mesh;
			PLY::ReadTriangleMesh( fileName , mesh );
			benchmark::DoNotOptimize( mesh.triangles.data() );
			benchmark::ClobberMemory();
		}
		SetCounters( state , vertices );
	}

	void Polygons( benchmark::State &state , const std::string &fileName , uint64_t vertices )
	{
		for( auto _ : state )
		{
			Prepare( state , fileName );
			std::vector< double > positions;
			std::vector< uint32_t > items;
			std::vector< uint64_t > offsets;
			PLY::ReadPolygons( fileName , positions , items , offsets );
			benchmark::DoNotOptimize( items.data() );
			benchmark::ClobberMemory();
		}
		SetCounters( state , vertices );
	}
}

int main( int argc , char *argv[] )
{
	benchmark::Initialize( &argc , argv );
	std::vector< std::string > files;
	bool polygons = true;
	for( int a=1 ; a<argc ; a++ )
	{
		const std::string arg = argv[a];
		if( arg=="--cold" ) Cold = true;
		else if( arg=="--no-polygons" ) polygons = false;
		else if( !arg.empty() && arg[0]=='-' ){ std::cerr << "Unknown argument: " << arg << std::endl ; return 1; }
		else files.push_back( arg );
	}
	if( files.empty() )
	{
		std::cerr << "Usage: " << argv[0] << " [benchmark flags] [--cold] [--no-polygons] FILE.ply ..." << std::endl;
		return 1;
	}
	for( const std::string &file : files )
	{
		const uint64_t vertices = DeclaredVertices( file );
		if( !vertices ){ std::cerr << "No vertex element in " << file << std::endl ; return 1; }
		// The file's name with its directory's (float/icosphere_9.ply), so equal names in two directories stay apart.
		const size_t slash = file.find_last_of( '/' ) , before = slash==std::string::npos || slash==0 ? std::string::npos : file.find_last_of( '/' , slash-1 );
		const std::string name = ( before==std::string::npos ? file : file.substr( before+1 ) ) + ( Cold ? "/cold" : "/warm" );
		benchmark::RegisterBenchmark( ( "RawBytes/" + name ).c_str() , RawBytes , file , vertices )->Unit( benchmark::kMillisecond )->UseRealTime();
		benchmark::RegisterBenchmark( ( "ReadTriangleMesh/" + name ).c_str() , TriangleMesh , file , vertices )->Unit( benchmark::kMillisecond )->UseRealTime();
		if( polygons ) benchmark::RegisterBenchmark( ( "ReadPolygons/" + name ).c_str() , Polygons , file , vertices )->Unit( benchmark::kMillisecond )->UseRealTime();
	}
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
