#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "field_design_fixtures.h"
#include "ply_test_support.h"
#include "run_binary.h"
#include "tanfield/tanfield.h"

using namespace TestSupport;

namespace
{
	class AddressSpaceLimit : public PlyTestSupport::ScratchTest {};

	bool Contains( const std::string &text , const std::string &part ){ return text.find( part )!=std::string::npos; }
}

// Under ulimit -v, from too little to enough, on two processors: every run either writes its field or stops with a
// message that names the memory (the factor's, checked before the ordering and again before the numeric
// factorisation; the symbolic analysis's; or an earlier stage's), never with
// a bare "Failed to factorize system", an allocation failure printed by METIS (which then aborts), a thread that
// could not start, OpenBLAS failing to start its threads as it is loaded, or a signal. The sweep must meet the
// ordering's check and a success, or it has tested nothing (on a mesh this small the ordering's estimate, which
// errs on the side of stopping, exceeds the factor's need, so the factor's own check is tested elsewhere). OPENBLAS_NUM_THREADS is unset, as for a user: the binary sets it
// for itself under a limit.
TEST_F( AddressSpaceLimit , EveryRunEndsWithTheFieldOrANamedLackOfMemory )
{
#if defined( __SANITIZE_ADDRESS__ ) || defined( __SANITIZE_THREAD__ )
	GTEST_SKIP() << "sanitizers reserve terabytes of address space";
#endif
	const tanfield::Mesh torus = ToPublicMesh( Torus( 300 , 200 ) );
	tanfield::WritePly( Path( "torus.ply" ) , torus.vertices , torus.triangles , torus.normals , tanfield::VectorArray::Zero( torus.vertices.rows() , 3 ) , false );
	std::ofstream( Path( "c.txt" ) ) << "0 0 0 1\n";
	const char *named[] = { "Not enough memory for the Cholesky factor: it needs about " , "Not enough memory for the symbolic analysis of the Cholesky factor: " , "Out of memory while " };
	unsigned int seen[3] = { 0 , 0 , 0 } , orderingChecks = 0 , successes[2] = { 0 , 0 };
	const std::vector< std::string > modes[2] = { { "c.txt" } , { "--smoothest" } };
	for( rlim_t mib=96 ; mib<=1024 && !( successes[0] && successes[1] ) ; mib+=24 )
	{
		for( unsigned int m=0 ; m<2 ; m++ ) if( !successes[m] )
		{
			const std::vector< std::string > &mode = modes[m];
			std::vector< std::string > args = { "--in" , "torus.ply" };
			args.insert( args.end() , mode.begin() , mode.end() );
			args.insert( args.end() , { "--out" , "f.ply" } );
			const RunResult r = RunTanfield( args , dir , 2 , [mib]( void )
			{
				struct rlimit limit;
				limit.rlim_cur = limit.rlim_max = mib << 20;
				if( unsetenv( "OPENBLAS_NUM_THREADS" ) || setrlimit( RLIMIT_AS , &limit ) ) _exit( 126 );
			} );
			const std::string what = std::to_string( mib ) + " MiB, " + mode[0] + ":\n" + r.err;
			// Too little to load the shared libraries: the loader's refusal, before any code of ours runs.
			if( r.status==127 && Contains( r.err , "error while loading shared libraries" ) ) continue;
			EXPECT_FALSE( Contains( r.err , "Failed to factorize system" ) ) << what;
			EXPECT_FALSE( Contains( r.err , "Memory allocation failed" ) ) << what;
			EXPECT_FALSE( Contains( r.err , "Resource temporarily unavailable" ) ) << what;
			EXPECT_FALSE( Contains( r.err , "OpenBLAS" ) ) << what;
			if( r.status==0 )
			{
				EXPECT_TRUE( std::ifstream( Path( "f.ply" ) ).good() ) << what;
				successes[m]++;
				std::remove( Path( "f.ply" ).c_str() );
				continue;
			}
			EXPECT_EQ( r.status , 1 ) << what;
			bool matched = false;
			for( unsigned int k=0 ; k<3 ; k++ ) if( Contains( r.err , named[k] ) ) seen[k]++ , matched = true;
			// The ordering's check gives the factor's message, from its own source file.
			if( Contains( r.err , "OrderingMemory.cpp" ) ) orderingChecks++;
			EXPECT_TRUE( matched ) << what;
			EXPECT_FALSE( std::ifstream( Path( "f.ply" ) ).good() ) << what;
		}
	}
	EXPECT_GT( successes[0] , 0u ) << "no solve succeeded below 1 GiB";
	EXPECT_GT( successes[1] , 0u ) << "no smoothest run succeeded below 1 GiB";
	EXPECT_GT( orderingChecks , 0u ) << "no run stopped at the ordering's check";
}
