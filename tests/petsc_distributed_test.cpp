#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mesh_fixtures.h"
#include "mpi_run.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

// Each rank holding its part of the mesh: the shares read from the file, the parts and their halo, the output
// written from the parts, and the solve on parts that own no constraint or nothing at all, all under a real mpirun.

using namespace TestSupport;

namespace
{
	struct Format
	{
		bool binary = true , bigEndian = false , floats = false , normals = true;
		/// An element of edges between the vertices and the faces, and a per-vertex list property before x.
		bool extras = false;
		/// Face indices of type "uint" instead of "int".
		bool unsignedIndices = false;
		/// Face records: 3 corners, except this face with a fourth corner (-1: none).
		long long quad = -1;
		/// This many bytes cut from the end of the file.
		size_t cut = 0;
	};

	template< typename T >
	void Put( std::string &out , T value , bool bigEndian )
	{
		unsigned char bytes[ sizeof( T ) ];
		std::memcpy( bytes , &value , sizeof( T ) );
		if( bigEndian ) std::reverse( bytes , bytes+sizeof( T ) );
		out.append( reinterpret_cast< const char * >( bytes ) , sizeof( T ) );
	}

	std::string WritePly( const std::string &path , const MeshData &mesh , const Format &format )
	{
		std::ostringstream header;
		header << "ply\nformat " << ( !format.binary ? "ascii" : format.bigEndian ? "binary_big_endian" : "binary_little_endian" ) << " 1.0\nelement vertex " << mesh.size() << "\n";
		if( format.extras ) header << "property list uchar int tags\n";
		const char *type = format.floats ? "float" : "double";
		for( const char *name : { "x" , "y" , "z" } ) header << "property " << type << " " << name << "\n";
		if( format.normals ) for( const char *name : { "nx" , "ny" , "nz" } ) header << "property " << type << " " << name << "\n";
		if( format.extras ) header << "element edge 2\nproperty int a\nproperty int b\n";
		header << "element face " << mesh.triangles.size() << "\nproperty list uchar " << ( format.unsignedIndices ? "uint" : "int" ) << " vertex_indices\nend_header\n";
		std::string text = header.str();
		std::ostringstream ascii;
		ascii.precision( 17 );
		auto real = [&]( double v ){ if( !format.binary ) ascii << v << " " ; else if( format.floats ) Put( text , static_cast< float >( v ) , format.bigEndian ) ; else Put( text , v , format.bigEndian ); };
		auto integer = [&]( int64_t v , bool byte ){ if( !format.binary ) ascii << v << " " ; else if( byte ) Put( text , static_cast< uint8_t >( v ) , false ) ; else Put( text , static_cast< int32_t >( v ) , format.bigEndian ); };
		auto index = [&]( uint32_t v ){ if( format.unsignedIndices ) integer( v , false ) ; else integer( static_cast< int32_t >( v ) , false ); };
		for( size_t a=0 ; a<mesh.size() ; a++ )
		{
			if( format.extras ) integer( 1 , true ) , integer( static_cast< int >( a ) , false );
			for( unsigned int k=0 ; k<3 ; k++ ) real( mesh.vertices[a][k] );
			if( format.normals ) for( unsigned int k=0 ; k<3 ; k++ ) real( mesh.normals[a][k] );
			if( !format.binary ) ascii << "\n";
		}
		if( format.extras ) for( int e=0 ; e<2 ; e++ ){ integer( e , false ) , integer( e+1 , false ) ; if( !format.binary ) ascii << "\n"; }
		for( size_t t=0 ; t<mesh.triangles.size() ; t++ )
		{
			const bool quad = static_cast< long long >( t )==format.quad;
			integer( quad ? 4 : 3 , true );
			for( unsigned int k=0 ; k<3 ; k++ ) index( mesh.triangles[t][k] );
			if( quad ) integer( 0 , false );
			if( !format.binary ) ascii << "\n";
		}
		text += ascii.str();
		text.resize( text.size() - format.cut );
		std::ofstream( path , std::ios::binary ) << text;
		return path;
	}

	MeshData Sphere( void )
	{
		MeshData mesh = Icosphere( 3 );
		std::mt19937 generator{ 5 };
		std::uniform_real_distribution< double > radius( 0.9 , 1.1 );
		for( Vec3 &p : mesh.vertices ) p *= radius( generator );
		return mesh;
	}

	std::string Directory( void )
	{
		char pattern[] = "/tmp/tanfield_distributed_XXXXXX";
		return mkdtemp( pattern );
	}

	/// The third line of the first report: what the message says, without where it was raised.
	std::string Reason( const std::string &err )
	{
		const std::vector< std::string > lines = Lines( err );
		for( size_t i=0 ; i+2<lines.size() ; i++ ) if( lines[i].find( "[ERROR]" )==0 || lines[i].find( "[EXCEPTION]" )==0 ) return lines[i+2];
		return "";
	}
}

// Binary files are read by every rank at its own offsets, ASCII and irregular ones by rank 0; either way every
// rank's part holds the serial reader's values, its vertices' triangles and exactly the other corners as ghosts.
TEST( DistributedRead , PartsHoldTheSerialMeshAndItsHaloOnOneTwoAndThreeRanks )
{
	const std::string directory = Directory();
	const MeshData mesh = Sphere();
	struct Case { const char *name ; Format format ; const char *read; };
	Format ascii , asciiNoNormals , bigFloats , extras;
	ascii.binary = asciiNoNormals.binary = false , asciiNoNormals.normals = false;
	bigFloats.bigEndian = true , bigFloats.floats = true , bigFloats.normals = false;
	extras.extras = true;
	const Case cases[] = { { "binary" , Format() , "each" } , { "big_floats_no_normals" , bigFloats , "each" } , { "ascii" , ascii , "root" } , { "ascii_no_normals" , asciiNoNormals , "root" } , { "list_property_and_edges" , extras , "root" } };
	std::vector< std::string > args = { "part" };
	for( const Case &c : cases ) args.push_back( WritePly( directory + "/" + c.name + ".ply" , mesh , c.format ) );
	for( int ranks=1 ; ranks<=3 ; ranks++ )
	{
		SCOPED_TRACE( "ranks " + std::to_string( ranks ) );
		const Result r = RunCommand( MpiRun( ranks , TANFIELD_PETSC_PROBE , args ) );
		ASSERT_EQ( r.status , 0 ) << r.err;
		const std::vector< std::string > lines = Lines( r.out );
		ASSERT_EQ( lines.size() , ( ranks+2 ) * std::size( cases ) ) << r.out;
		for( size_t c=0 ; c<std::size( cases ) ; c++ )
		{
			SCOPED_TRACE( cases[c].name );
			const size_t first = c * ( ranks+2 );
			EXPECT_EQ( lines[first] , std::string( "read " ) + cases[c].read );
			EXPECT_EQ( lines[first+ranks+1] , "ok" ) << r.out;
			size_t owned = 0;
			for( int rank=0 ; rank<ranks ; rank++ )
			{
				std::smatch m;
				ASSERT_TRUE( std::regex_match( lines[first+1+rank] , m , std::regex( "rank [0-9]+ owned ([0-9]+) ghosts ([0-9]+) triangles [0-9]+" ) ) ) << lines[first+1+rank];
				owned += std::stoul( m[1] );
				// Balanced parts, and with more than one a halo on every rank.
				EXPECT_LE( std::stoul( m[1] ) , mesh.size() / ranks + 1 );
				if( ranks>1 ) EXPECT_GT( std::stoul( m[2] ) , 0u );
				else EXPECT_EQ( std::stoul( m[2] ) , 0u );
			}
			EXPECT_EQ( owned , mesh.size() );
		}
	}
}

// Bad input stops every rank with the serial reader's message, whichever way the file is read.
TEST( DistributedRead , BadInputReportsWhatTheSerialReaderReports )
{
	const std::string directory = Directory();
	const MeshData mesh = Sphere();
	MeshData badIndex = mesh , highIndex = mesh , negativeIndex = mesh;
	badIndex.triangles[700][1] = 5000;
	highIndex.triangles[700][1] = 2147483648u;
	negativeIndex.triangles[700][1] = 4294967295u;
	Format quad , asciiQuad , cut , asciiCut , unsignedIndex , asciiUnsignedIndex;
	quad.quad = asciiQuad.quad = 900;
	asciiQuad.binary = asciiCut.binary = asciiUnsignedIndex.binary = false;
	unsignedIndex.unsignedIndices = asciiUnsignedIndex.unsignedIndices = true;
	cut.cut = 7 , asciiCut.cut = 40;
	struct Case { const char *name ; const MeshData &mesh ; Format format ; const char *reason; };
	const Case cases[] =
	{
		{ "quad" , mesh , quad , "Face 900 has 4 corners, not 3; tanfield reads triangle meshes only" } ,
		{ "ascii_quad" , mesh , asciiQuad , "Face 900 has 4 corners, not 3; tanfield reads triangle meshes only" } ,
		{ "bad_index" , badIndex , Format() , "Face 700 has vertex index 5000, not below the vertex count 642" } ,
		// An index shown as the file's type holds it: -1 of an int list; 2^31 of a uint list, read by each rank and by rank 0.
		{ "negative_index" , negativeIndex , Format() , "Face 700 has vertex index -1, not below the vertex count 642" } ,
		{ "uint_index" , highIndex , unsignedIndex , "Face 700 has vertex index 2147483648, not below the vertex count 642" } ,
		{ "ascii_uint_index" , highIndex , asciiUnsignedIndex , "Face 700 has vertex index 2147483648, not below the vertex count 642" } ,
		{ "truncated" , mesh , cut , "" } ,
		{ "ascii_truncated" , mesh , asciiCut , "" } ,
	};
	std::ofstream( directory + "/c.txt" ) << "0 1 0 0\n";
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const std::string file = WritePly( directory + "/" + c.name + ".ply" , c.mesh , c.format );
		const RunResult serial = RunTanfield( { "--in" , file , directory + "/c.txt" , "--out" , directory + "/out.txt" } );
		const Result ranks = RunCommand( MpiRun( 2 , TANFIELD_BINARY , { "--in" , file , directory + "/c.txt" , "--out" , directory + "/out.txt" , "--solver" , "petsc" } ) );
		EXPECT_EQ( serial.status , 1 );
		EXPECT_EQ( ranks.status , 1 );
		EXPECT_NE( Reason( serial.err ) , "" ) << serial.err;
		EXPECT_EQ( Reason( ranks.err ) , Reason( serial.err ) ) << ranks.err;
		EXPECT_NE( Reason( serial.err ).find( c.reason ) , std::string::npos ) << serial.err;
		EXPECT_EQ( CountOf( ranks.err , "[ERROR]" ) + CountOf( ranks.err , "[EXCEPTION]" ) , 1 ) << ranks.err;
	}
}

// The output of a field written from the parts has the bytes of the serial writers for the same field; the three
// inputs in one launch per rank count.
TEST( DistributedOutput , SameBytesAsTheSerialWriters )
{
	const std::string directory = Directory();
	const MeshData mesh = Sphere();
	Format ascii , noNormals;
	ascii.binary = false , noNormals.normals = false;
	const std::pair< std::string , Format > inputs[] = { std::make_pair( std::string( "binary" ) , Format() ) , std::make_pair( std::string( "ascii" ) , ascii ) , std::make_pair( std::string( "no_normals" ) , noNormals ) };
	for( const std::pair< std::string , Format > &input : inputs )
	{
		const std::string file = WritePly( directory + "/" + input.first + ".ply" , mesh , input.second ) , serial = directory + "/serial_" + input.first;
		tanfield::PlyFormat format;
		const tanfield::Mesh read = tanfield::ReadPly( file , &format );
		const tanfield::VectorArray normals = tanfield::UnitNormals( read );
		tanfield::VectorArray field( read.vertices.rows() , 3 );
		for( Eigen::Index i=0 ; i<field.rows() ; i++ ) field.row( i ) << read.vertices( i , 1 ) * normals( i , 2 ) , -read.vertices( i , 0 ) , 0.1 * read.vertices( i , 2 ) + normals( i , 0 );
		tanfield::WritePly( serial + ".ply" , read.vertices , read.triangles , normals , field , format!=tanfield::PlyFormat::Ascii );
		tanfield::WriteText( serial + ".txt" , field );
		tanfield::WriteVtp( serial + ".vtp" , read.vertices , read.triangles , normals , field );
	}
	for( int ranks : { 1 , 3 } )
	{
		SCOPED_TRACE( "ranks " + std::to_string( ranks ) );
		std::vector< std::string > args = { "write" };
		for( const std::pair< std::string , Format > &input : inputs )
		{
			if( args.size()>1 ) args.push_back( "--" );
			const std::string out = directory + "/ranks_" + std::to_string( ranks ) + "_" + input.first;
			args.insert( args.end() , { directory + "/" + input.first + ".ply" , out + ".ply" , out + ".txt" , out + ".vtp" } );
		}
		const Result r = RunCommand( MpiRun( ranks , TANFIELD_PETSC_PROBE , args ) );
		ASSERT_EQ( r.status , 0 ) << r.err;
		for( const std::pair< std::string , Format > &input : inputs ) for( const char *extension : { ".ply" , ".txt" , ".vtp" } )
		{
			SCOPED_TRACE( input.first );
			const std::string expected = ReadFile( directory + "/serial_" + input.first + extension ) , written = ReadFile( directory + "/ranks_" + std::to_string( ranks ) + "_" + input.first + extension );
			EXPECT_GT( expected.size() , 1000u );
			EXPECT_TRUE( written==expected ) << input.first << extension << ": " << written.size() << " bytes for " << expected.size();
		}
	}
}

// A single constraint leaves the other ranks' parts without one (and the same ranks repeat the same bytes); two
// unconnected, constrained vertices on three ranks leave one rank with no vertex at all (and no rank with a row).
TEST( DistributedSolve , PartsWithoutConstraintsAndARankWithoutVertices )
{
	const Files one = Write( "one" , Sphere() , { 123 } );
	const std::vector< std::vector< std::string > > reference = Reference( one );
	const std::string prefix = one.directory + "/petsc_";
	const Result r = RunCommand( MpiRun( 3 , TANFIELD_PETSC_PROBE , { "solve" , one.mesh , one.constraints , prefix } ) );
	ASSERT_EQ( r.status , 0 ) << r.err;
	for( unsigned int energy=0 ; energy<3 ; energy++ ) ExpectAgreement( one , reference[energy] , Lines( ReadFile( prefix + std::to_string( energy ) + ".txt" ) ) );
	// The same ranks give the same bytes again.
	const std::string again = one.directory + "/again_";
	ASSERT_EQ( RunCommand( MpiRun( 3 , TANFIELD_PETSC_PROBE , { "solve" , one.mesh , one.constraints , again } ) ).status , 0 );
	for( unsigned int energy=0 ; energy<3 ; energy++ ) EXPECT_EQ( ReadFile( again + std::to_string( energy ) + ".txt" ) , ReadFile( prefix + std::to_string( energy ) + ".txt" ) ) << "energy " << energy;

	MeshData pair;
	pair.vertices = { Vec3( 0. , 0. , 0. ) , Vec3( 1. , 0. , 0. ) };
	pair.normals = { Vec3( 0. , 0. , 1. ) , Vec3( 0. , 1. , 0. ) };
	const Files two = Write( "pair" , pair , { 0 , 1 } );
	const std::string serialOut = two.directory + "/serial.txt" , ranksOut = two.directory + "/ranks.txt";
	const RunResult serial = RunTanfield( { "--in" , two.mesh , two.constraints , "--out" , serialOut } );
	ASSERT_EQ( serial.status , 0 ) << serial.err;
	const Result ranks = RunCommand( MpiRun( 3 , TANFIELD_BINARY , { "--in" , two.mesh , two.constraints , "--out" , ranksOut , "--solver" , "petsc" , "--verbose" } ) );
	ASSERT_EQ( ranks.status , 0 ) << ranks.err;
	EXPECT_NE( ranks.out.find( "largest part 1 vertex," ) , std::string::npos ) << ranks.out;
	EXPECT_EQ( ReadFile( ranksOut ) , ReadFile( serialOut ) );
	EXPECT_EQ( Lines( ReadFile( ranksOut ) ).size() , 2u );
}

// The graph partition in place of the curve: other parts, the same field within the tolerance.
TEST( DistributedSolve , PtScotchPartsGiveTheSameField )
{
	const Files files = Write( "scotch" , Sphere() , { 0 , 300 , 600 } );
	const std::string reference = files.directory + "/cholmod.txt" , out = files.directory + "/scotch.txt";
	ASSERT_EQ( RunTanfield( { "--in" , files.mesh , files.constraints , "--out" , reference } ).status , 0 );
	const Result r = RunCommand( MpiRun( 3 , TANFIELD_BINARY , { "--in" , files.mesh , files.constraints , "--out" , out , "--solver" , "petsc" , "--verbose" , "--petsc" , "-tanfield_partition" , "ptscotch" } ) );
	ASSERT_EQ( r.status , 0 ) << r.err;
	EXPECT_NE( r.out.find( "Partitioned mesh: " ) , std::string::npos );
	EXPECT_NE( r.out.find( "(PT-Scotch, largest part " ) , std::string::npos ) << r.out;
	ExpectAgreement( files , Lines( ReadFile( reference ) ) , Lines( ReadFile( out ) ) );
}

// A rank that fails where the others go on into a collective step (here: a PETSc option only it was given, so its
// solver set-up fails while theirs goes on) ends the whole job with its own report, instead of leaving them waiting.
TEST( DistributedFailure , ARankFailingAloneInACollectiveStepEndsEveryRank )
{
	const Files files = Write( "alone" , Sphere() , { 0 , 300 , 600 } );
	for( int failing=0 ; failing<2 ; failing++ )
	{
		SCOPED_TRACE( "failing rank " + std::to_string( failing ) );
		const std::string out = files.directory + "/alone_" + std::to_string( failing ) + ".txt";
		const std::vector< std::string > args = { "--in" , files.mesh , files.constraints , "--out" , out , "--solver" , "petsc" , "--petsc" , "-tanfield_failure_wait" , "1" };
		std::vector< std::string > bad = args;
		bad.insert( bad.end() , { "-pc_type" , "nosuchpreconditioner" } );
		// Two programs under one mpirun (rank 0 the first, rank 1 the second); a time limit, so a regression fails
		// instead of hanging the suite.
		std::vector< std::string > command = MpiRun( 1 , TANFIELD_BINARY , failing==0 ? bad : args );
		command.insert( command.end() , { ":" , "-np" , "1" , TANFIELD_BINARY } );
		command.insert( command.end() , failing==1 ? bad.begin() : args.begin() , failing==1 ? bad.end() : args.end() );
		command.insert( command.begin() , { "timeout" , "60" } );
		const Result r = RunCommand( command );
		EXPECT_NE( r.status , 124 ) << "the job was still running after 60 s:\n" << r.err;
		EXPECT_NE( r.status , 0 ) << r.err;
		EXPECT_NE( r.err.find( "PETSc failed in KSPSetFromOptions" ) , std::string::npos ) << r.err;
		EXPECT_NE( r.err.find( "(rank " + std::to_string( failing ) + " of 2; the other ranks did not reach the failure check within 1 s" ) , std::string::npos ) << r.err;
		EXPECT_FALSE( std::ifstream( out ).good() ) << "no output may be left";
	}
}

namespace
{
	/// Two unit squares (two triangles each) five apart, not joined: two components.
	MeshData TwoSquares( void )
	{
		MeshData mesh;
		for( double offset : { 0. , 5. } )
		{
			const uint32_t first = static_cast< uint32_t >( mesh.size() );
			for( const Vec3 &p : { Vec3( 0. , 0. , 0. ) , Vec3( 1. , 0. , 0. ) , Vec3( 1. , 1. , 0. ) , Vec3( 0. , 1. , 0. ) } ) mesh.vertices.push_back( p + Vec3( offset , 0. , 0. ) ) , mesh.normals.push_back( Vec3( 0. , 0. , 1. ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( first , first+1 , first+2 ) );
			mesh.triangles.push_back( Tolvane::TriangleIndex( first , first+2 , first+3 ) );
		}
		return mesh;
	}

	/// The rank processes mpirun started (its children).
	std::vector< pid_t > Children( pid_t parent )
	{
		std::vector< pid_t > children;
		for( const auto &entry : std::filesystem::directory_iterator( "/proc" ) )
		{
			const std::string name = entry.path().filename().string();
			if( name.find_first_not_of( "0123456789" )!=std::string::npos ) continue;
			std::ifstream stat( entry.path() / "stat" );
			std::string line;
			if( !std::getline( stat , line ) ) continue;
			// pid (comm) state ppid ...: the command may hold spaces, so count from its closing parenthesis.
			std::istringstream rest( line.substr( line.rfind( ')' )+1 ) );
			std::string state;
			pid_t ppid = 0;
			rest >> state >> ppid;
			if( ppid==parent ) children.push_back( static_cast< pid_t >( std::stol( name ) ) );
		}
		return children;
	}
}

// Bad input or an unusable output ends the run on the ranks as it ends the serial run: the same reason, status 1,
// and before any work (nothing on standard output with --verbose).
TEST( DistributedInput , FailuresReportWhatTheSerialRunReports )
{
	const std::string directory = Directory();
	std::ofstream( directory + "/c.txt" ) << "0 1 0 0\n";
	MeshData nan = Sphere();
	nan.vertices[5][1] = std::nan( "" );
	const std::string sphere = WritePly( directory + "/sphere.ply" , Sphere() , Format() );
	Format ascii;
	ascii.binary = false;
	const std::string nanBinary = WritePly( directory + "/nan.ply" , nan , Format() ) , nanAscii = WritePly( directory + "/nan_ascii.ply" , nan , ascii );
	// A header that declares far more faces than the file's 190 bytes can hold: a reader that believed it would
	// fill 1.2 GB per rank before it finds the end of the file. The ranks' data limit makes that fail as out of memory.
	const std::string huge = directory + "/huge.ply";
	std::ofstream( huge , std::ios::binary ) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\nproperty double z\nelement face 200000000\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
	struct Case { std::string name , mesh , out , reason; };
	const Case cases[] =
	{
		{ "unwritable text" , sphere , directory + "/no/such/dir/f.txt" , "Failed to open file for writing: " + directory + "/no/such/dir/f.txt" } ,
		{ "unwritable ply" , sphere , directory + "/no/such/dir/f.ply" , "Failed to open file for writing: " + directory + "/no/such/dir/f.ply" } ,
		{ "unwritable vtp" , sphere , directory + "/no/such/dir/f.vtp" , "Failed to open file for writing: " + directory + "/no/such/dir/f.vtp" } ,
		{ "nan binary" , nanBinary , directory + "/f.txt" , "Vertex 5 of face " } ,
		{ "nan ascii" , nanAscii , directory + "/f.txt" , "Vertex 5 of face " } ,
		{ "faces the file cannot hold" , huge , directory + "/f.txt" , "Unexpected end of file at record 1 of element 'face' (the header declares 200000000 records)" } ,
	};
#if defined( __SANITIZE_ADDRESS__ )
	const std::vector< std::string > limit;
#else
	const std::vector< std::string > limit = { "prlimit" , "--data=700000000" };
#endif
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const std::vector< std::string > args = { "--in" , c.mesh , directory + "/c.txt" , "--out" , c.out , "--verbose" };
		// The limit on the ranks only: the serial reader's bound has its own tests.
		std::vector< std::string > serialCommand = { TANFIELD_BINARY } , ranksCommand = limit;
		serialCommand.insert( serialCommand.end() , args.begin() , args.end() );
		std::vector< std::string > petsc = args;
		petsc.insert( petsc.end() , { "--solver" , "petsc" } );
		const std::vector< std::string > mpirun = MpiRun( 2 , TANFIELD_BINARY , petsc );
		ranksCommand.insert( ranksCommand.end() , mpirun.begin() , mpirun.end() );
		// OpenBLAS's threads retry their buffers' allocation for ever under the limit: one thread, none of them.
		const Result serial = RunCommand( serialCommand ) , ranks = RunCommand( ranksCommand , { "OPENBLAS_NUM_THREADS=1" } );
		EXPECT_EQ( serial.status , 1 );
		EXPECT_EQ( ranks.status , 1 );
		EXPECT_NE( Reason( serial.err ).find( c.reason ) , std::string::npos ) << serial.err;
		EXPECT_EQ( Reason( ranks.err ) , Reason( serial.err ) ) << ranks.err;
		EXPECT_EQ( CountOf( ranks.err , "[ERROR]" ) + CountOf( ranks.err , "[EXCEPTION]" ) , 1 ) << ranks.err;
		// Opened before the mesh is read: no stage of the run was done.
		if( c.name.find( "unwritable" )==0 ) EXPECT_EQ( ranks.out , "" );
	}
}

// A component that no constraint holds gets the zero field and the serial run's warning, on any number of ranks;
// with a constraint on each component there is no warning.
TEST( DistributedInput , ComponentWithoutConstraintsIsWarnedOf )
{
	const std::string warning = "1 connected component of the mesh (4 vertices) without any constraint: the field there is zero";
	struct Case { const char *name ; std::vector< size_t > constrained ; bool warned; };
	const Case cases[] = { { "one" , { 0 } , true } , { "both" , { 0 , 6 } , false } };
	for( const Case &c : cases )
	{
		SCOPED_TRACE( c.name );
		const Files files = Write( c.name , TwoSquares() , c.constrained );
		const std::string serialOut = files.directory + "/serial.txt";
		const RunResult serial = RunTanfield( { "--in" , files.mesh , files.constraints , "--out" , serialOut } );
		ASSERT_EQ( serial.status , 0 ) << serial.err;
		EXPECT_EQ( CountOf( serial.err , warning ) , c.warned ? 1 : 0 ) << serial.err;
		for( int ranks=1 ; ranks<=3 ; ranks++ )
		{
			SCOPED_TRACE( "ranks " + std::to_string( ranks ) );
			const std::string out = files.directory + "/ranks.txt";
			const Result r = RunCommand( MpiRun( ranks , TANFIELD_BINARY , { "--in" , files.mesh , files.constraints , "--out" , out , "--solver" , "petsc" } ) );
			ASSERT_EQ( r.status , 0 ) << r.err;
			EXPECT_EQ( CountOf( r.err , warning ) , c.warned ? 1 : 0 ) << r.err;
			EXPECT_EQ( CountOf( r.err , "[WARNING]" ) , c.warned ? 1 : 0 ) << r.err;
			ExpectAgreement( files , Lines( ReadFile( serialOut ) ) , Lines( ReadFile( out ) ) );
			const std::vector< Vec3 > field = Vectors( Lines( ReadFile( out ) ) );
			ASSERT_EQ( field.size() , 8u );
			for( size_t v=4 ; v<8 ; v++ ) EXPECT_EQ( norm( field[v] )==0 , c.warned ) << "vertex " << v;
		}
	}
}

// SIGTERM to the ranks while the output is open leaves no temporary file: the ranks' output is registered for the
// cleanup from its opening to its commit. The mesh is a FIFO no one writes to, so the ranks wait with it open.
TEST( DistributedInput , SignalToTheRanksRemovesTheTemporaryOutput )
{
	const std::string directory = Directory();
	std::ofstream( directory + "/c.txt" ) << "0 1 0 0\n";
	ASSERT_EQ( mkfifo( ( directory + "/mesh.ply" ).c_str() , 0600 ) , 0 );
	const std::vector< std::string > command = MpiRun( 2 , TANFIELD_BINARY , { "--in" , directory + "/mesh.ply" , directory + "/c.txt" , "--out" , directory + "/f.ply" , "--solver" , "petsc" } );
	const pid_t pid = fork();
	if( pid==0 )
	{
		const int null = open( "/dev/null" , O_WRONLY );
		if( null<0 || dup2( null , 1 )<0 || dup2( null , 2 )<0 ) _exit( 127 );
		std::vector< char * > argv;
		for( const std::string &a : command ) argv.push_back( const_cast< char * >( a.c_str() ) );
		argv.push_back( nullptr );
		execvp( argv[0] , argv.data() );
		_exit( 127 );
	}
	auto temporary = [&]( void ){ for( const auto &entry : std::filesystem::directory_iterator( directory ) ) if( entry.path().filename().string().rfind( ".f.ply.tmp" , 0 )==0 ) return true ; return false; };
	bool opened = false;
	for( int i=0 ; i<6000 && !opened ; i++ ) opened = temporary() , std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
	ASSERT_TRUE( opened );
	const std::vector< pid_t > children = Children( pid );
	EXPECT_EQ( children.size() , 2u );
	for( pid_t child : children ) kill( child , SIGTERM );
	int status = 0;
	waitpid( pid , &status , 0 );
	EXPECT_FALSE( temporary() );
	std::vector< std::string > names;
	for( const auto &entry : std::filesystem::directory_iterator( directory ) ) names.push_back( entry.path().filename().string() );
	std::sort( names.begin() , names.end() );
	EXPECT_EQ( names , ( std::vector< std::string >{ "c.txt" , "mesh.ply" } ) );
}
