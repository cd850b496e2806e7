// Writes the benchmark inputs: for each level L, an icosphere (10 * 4^L + 2 vertices), a torus and a noisy
// irregular sphere of about the same vertex count, each as binary little-endian PLY with per-vertex
// normals, plus a constraints file ("index x y z" per line) for 1% of the vertices, sampled from a smooth
// tangent field.
//
//   tanfield_meshgen <output directory> [--levels FIRST LAST] [--double]
//
// Vertex properties are "float" x, y, z, nx, ny, nz (the usual scanner output), or "double" with --double;
// faces are "list uchar int vertex_indices".

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/Meshes.h"

using namespace Tolvane;

namespace
{
	bool HostIsLittleEndian( void ){ uint16_t one = 1 ; unsigned char byte ; std::memcpy( &byte , &one , 1 ) ; return byte==1; }

	bool WritePly( const std::string &fileName , const Bench::Mesh &mesh , bool useDouble )
	{
		FILE *file = std::fopen( fileName.c_str() , "wb" );
		if( !file ){ std::cerr << "Cannot open " << fileName << " for writing" << std::endl ; return false; }
		const char *type = useDouble ? "double" : "float";
		std::fprintf( file , "ply\nformat binary_little_endian 1.0\ncomment tanfield benchmark mesh\nelement vertex %zu\n" , mesh.positions.size() );
		for( const char *name : { "x" , "y" , "z" , "nx" , "ny" , "nz" } ) std::fprintf( file , "property %s %s\n" , type , name );
		std::fprintf( file , "element face %zu\nproperty list uchar int vertex_indices\nend_header\n" , mesh.triangles.size() );

		// Records are assembled in a buffer and written in large blocks.
		const size_t vertexSize = useDouble ? 48 : 24 , faceSize = 13 , block = 1<<16;
		std::vector< unsigned char > buffer;
		buffer.reserve( block*vertexSize );
		for( size_t i=0 ; i<mesh.positions.size() ; i++ )
		{
			for( const Point< double , 3 > *p : { &mesh.positions[i] , &mesh.normals[i] } ) for( int c=0 ; c<3 ; c++ )
			{
				unsigned char bytes[8];
				if( useDouble ){ double value = ( *p )[c] ; std::memcpy( bytes , &value , 8 ); }
				else{ float value = static_cast< float >( ( *p )[c] ) ; std::memcpy( bytes , &value , 4 ); }
				buffer.insert( buffer.end() , bytes , bytes + ( useDouble ? 8 : 4 ) );
			}
			if( buffer.size()>=block*vertexSize ){ std::fwrite( buffer.data() , 1 , buffer.size() , file ) ; buffer.clear(); }
		}
		for( const TriangleIndex &t : mesh.triangles )
		{
			buffer.push_back( 3 );
			for( int k=0 ; k<3 ; k++ ){ int32_t index = static_cast< int32_t >( t[k] ) ; unsigned char bytes[4] ; std::memcpy( bytes , &index , 4 ) ; buffer.insert( buffer.end() , bytes , bytes+4 ); }
			if( buffer.size()>=block*faceSize ){ std::fwrite( buffer.data() , 1 , buffer.size() , file ) ; buffer.clear(); }
		}
		std::fwrite( buffer.data() , 1 , buffer.size() , file );
		bool ok = !std::ferror( file );
		ok = std::fclose( file )==0 && ok;
		if( !ok ) std::cerr << "Failed writing " << fileName << std::endl;
		return ok;
	}

	bool WriteConstraints( const std::string &fileName , const Bench::Mesh &mesh )
	{
		FILE *file = std::fopen( fileName.c_str() , "w" );
		if( !file ){ std::cerr << "Cannot open " << fileName << " for writing" << std::endl ; return false; }
		size_t V = mesh.positions.size();
		for( unsigned int i : Bench::SampleVertices( V , std::max< size_t >( 1 , V/100 ) ) )
		{
			Point< double , 3 > v = Bench::SmoothTangentField( mesh.positions[i] , normalised( mesh.normals[i] ) );
			std::fprintf( file , "%u %.17g %.17g %.17g\n" , i , v[0] , v[1] , v[2] );
		}
		bool ok = std::fclose( file )==0;
		if( !ok ) std::cerr << "Failed writing " << fileName << std::endl;
		return ok;
	}
}

int main( int argc , char *argv[] )
{
	if( argc<2 )
	{
		std::cerr << "Usage: " << argv[0] << " <output directory> [--levels FIRST LAST] [--double]" << std::endl;
		return 1;
	}
	if( !HostIsLittleEndian() ){ std::cerr << "This generator writes native little-endian records only" << std::endl ; return 1; }
	std::string directory = argv[1];
	unsigned int first = 5 , last = 9;
	bool useDouble = false;
	for( int a=2 ; a<argc ; a++ )
	{
		std::string arg = argv[a];
		if( arg=="--levels" && a+2<argc ){ first = std::stoul( argv[a+1] ) ; last = std::stoul( argv[a+2] ) ; a += 2; }
		else if( arg=="--double" ) useDouble = true;
		else{ std::cerr << "Unknown argument: " << arg << std::endl ; return 1; }
	}
	if( first>last || last>10 ){ std::cerr << "Levels must satisfy FIRST <= LAST <= 10" << std::endl ; return 1; }

	for( unsigned int level=first ; level<=last ; level++ )
	{
		Bench::Mesh sphere = Bench::Icosphere( level );
		size_t V = sphere.positions.size();
		const std::pair< std::string , Bench::Mesh > meshes[] = { { "icosphere" , std::move( sphere ) } , { "torus" , Bench::Torus( V ) } , { "noisy" , Bench::NoisySphere( level ) } };
		for( const auto &named : meshes )
		{
			std::string base = directory + "/" + named.first + "_" + std::to_string( level );
			if( !WritePly( base + ".ply" , named.second , useDouble ) || !WriteConstraints( base + "_constraints.txt" , named.second ) ) return 1;
			std::cout << base << ".ply: " << named.second.positions.size() << " vertices, " << named.second.triangles.size() << " triangles" << std::endl;
		}
	}
	return 0;
}
