#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <map>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <Eigen/Geometry>

#include "run_binary.h"
#include "tanfield/tanfield.h"

// Real meshes from Debian packages: occt-misc's STL files (cracked and sliver-ridden CAD, many components) and
// libcgal-demo's meshes (scans with holes, closed surfaces of several genera). For each: a constrained solve, the
// boundary's tangents as constraints and the smoothest field of each energy, checked for what any correct result
// holds: finite values, constraints kept exactly, the smoothest quotient at most that of any other tangent field,
// singularity indices summing to each closed component's Euler characteristic, and a warning for what was left out.

namespace
{
	const std::string OcctFolder = "/usr/share/opencascade/data/stl/";
	const std::string CgalArchive = "/usr/share/doc/libcgal-dev/data.tar.gz";

	struct CorpusMesh
	{
		const char *package , *file;
	};

	// Each whole run stays within a few seconds on 2 cores; bench/corpus_bench.sh runs the larger ones.
	const CorpusMesh Corpus[] =
	{
		{ "occt-misc" , "shape.stl" } , { "occt-misc" , "sh1.stl" } , { "occt-misc" , "sh2.stl" } , { "occt-misc" , "video_part.stl" } ,
		{ "occt-misc" , "propeller.stl" } , { "occt-misc" , "motor.stl" } , { "occt-misc" , "bearing.stl" } , { "occt-misc" , "TR12J_OCC.stl" } ,
		{ "occt-misc" , "head.stl" } ,
		{ "libcgal-demo" , "fandisk.off" } , { "libcgal-demo" , "mech-holes-shark.off" } , { "libcgal-demo" , "elephant-with-holes.off" } ,
		{ "libcgal-demo" , "knot1.off" } , { "libcgal-demo" , "cow.off" } , { "libcgal-demo" , "pig.stl" } ,
	};

	// Test names and failures show the file, not the bytes.
	void PrintTo( const CorpusMesh &m , std::ostream *os ){ *os << m.package << "/" << m.file; }

	bool IsFile( const std::string &path ){ struct stat st ; return ::stat( path.c_str() , &st )==0 && S_ISREG( st.st_mode ); }

	std::string Quoted( const std::string &text ){ return "'" + text + "'"; }

	// The path of the corpus file, unpacking libcgal-demo's meshes into the cache when needed; "" with the reason in
	// why when neither the package nor its archive is there.
	std::string CorpusPath( const CorpusMesh &m , std::string &why )
	{
		if( std::string( m.package )=="occt-misc" )
		{
			if( IsFile( OcctFolder + m.file ) ) return OcctFolder + m.file;
			why = std::string( "occt-misc is not installed (no " ) + OcctFolder + m.file + "): apt-get install occt-misc, as scripts/setup does";
			return "";
		}
		const std::string cache = TANFIELD_CORPUS_CACHE , target = cache + "/data/meshes/" + m.file;
		if( IsFile( target ) ) return target;
		// The package's data archive, installed or unpacked from the downloaded package (scripts/setup fetches it).
		std::string archive = IsFile( CgalArchive ) ? CgalArchive : "";
		const std::string unpacked = cache + "/deb" + CgalArchive;
		if( archive.empty() )
		{
			const std::string unpack = "mkdir -p " + Quoted( cache ) + " && cd " + Quoted( cache ) + " && deb=$(ls libcgal-demo_*.deb 2>/dev/null | head -n 1) && [ -n \"$deb\" ] && flock .lock sh -c " +
				Quoted( "[ -f deb" + CgalArchive + " ] || dpkg-deb -x \"$0\" deb" ) + " \"$deb\"";
			if( std::system( unpack.c_str() )==0 && IsFile( unpacked ) ) archive = unpacked;
		}
		if( archive.empty() )
		{
			why = "libcgal-demo is neither installed nor downloaded to " + cache + " (scripts/setup runs apt-get download libcgal-demo there)";
			return "";
		}
		const std::string extract = "cd " + Quoted( cache ) + " && flock .lock tar -xzf " + Quoted( archive ) + " " + Quoted( std::string( "data/meshes/" ) + m.file );
		if( std::system( extract.c_str() )!=0 || !IsFile( target ) )
		{
			why = std::string( "could not unpack data/meshes/" ) + m.file + " from " + archive;
			return "";
		}
		return target;
	}

	std::string CaseName( const testing::TestParamInfo< CorpusMesh > &info )
	{
		std::string name = info.param.file;
		for( char &c : name ) if( !std::isalnum( static_cast< unsigned char >( c ) ) ) c = '_';
		return name;
	}

	// The topology the checks need: components joined by triangles, and which of them are closed oriented surfaces.
	struct Topology
	{
		std::vector< int > component;     // per vertex, -1 for a vertex in no triangle
		std::vector< int > triangleComponent;
		int components = 0;
		std::vector< long > euler;        // per component: V - E + T
		std::vector< char > closed;       // per component: every edge in exactly two triangles, wound oppositely
		// Per component: a triangle whose corner normals are more than a quarter turn apart, around which the
		// transport's holonomy can pass half a turn, so that its index is no longer the field's winding alone.
		std::vector< char > foldedNormals;
		size_t unreferenced = 0 , repeated = 0 , boundaryEdges = 0;

		Topology( const tanfield::Mesh &mesh , const tanfield::VectorArray &unitNormals )
		{
			const size_t V = static_cast< size_t >( mesh.vertices.rows() ) , T = static_cast< size_t >( mesh.triangles.rows() );
			std::vector< size_t > parent( V );
			std::iota( parent.begin() , parent.end() , size_t( 0 ) );
			auto root = [&]( size_t v ){ while( parent[v]!=v ) v = parent[v] = parent[ parent[v] ] ; return v; };
			std::vector< char > used( V , 0 );
			for( size_t t=0 ; t<T ; t++ ) for( int k=0 ; k<3 ; k++ )
			{
				used[ mesh.triangles( t , k ) ] = 1;
				const size_t a = root( mesh.triangles( t , k ) ) , b = root( mesh.triangles( t , (k+1)%3 ) );
				if( a!=b ) parent[ std::max( a , b ) ] = std::min( a , b );
			}
			component.assign( V , -1 );
			std::map< size_t , int > number;
			for( size_t v=0 ; v<V ; v++ )
			{
				if( !used[v] ){ unreferenced++ ; continue; }
				const auto found = number.emplace( root( v ) , components );
				if( found.second ) components++;
				component[v] = found.first->second;
			}
			euler.assign( components , 0 ) , closed.assign( components , 1 ) , foldedNormals.assign( components , 0 );
			for( size_t v=0 ; v<V ; v++ ) if( component[v]>=0 ) euler[ component[v] ]++;
			// Per undirected edge: its triangles, and the sum of its directions (+1 from the lower index, -1 back).
			std::map< std::pair< uint32_t , uint32_t > , std::pair< int , int > > edges;
			triangleComponent.resize( T );
			for( size_t t=0 ; t<T ; t++ )
			{
				const int c = component[ mesh.triangles( t , 0 ) ];
				triangleComponent[t] = c;
				euler[c]++;
				if( mesh.triangles( t , 0 )==mesh.triangles( t , 1 ) || mesh.triangles( t , 1 )==mesh.triangles( t , 2 ) || mesh.triangles( t , 0 )==mesh.triangles( t , 2 ) ) repeated++;
				for( int k=0 ; k<3 ; k++ ) if( unitNormals.row( mesh.triangles( t , k ) ).dot( unitNormals.row( mesh.triangles( t , (k+1)%3 ) ) )<0 ) foldedNormals[c] = 1;
				for( int k=0 ; k<3 ; k++ )
				{
					const uint32_t a = mesh.triangles( t , k ) , b = mesh.triangles( t , (k+1)%3 );
					std::pair< int , int > &e = edges[ { std::min( a , b ) , std::max( a , b ) } ];
					e.first++ , e.second += a<b ? 1 : -1;
				}
			}
			for( const auto &e : edges )
			{
				const int c = component[ e.first.first ];
				euler[c]--;
				if( e.second.first!=2 || e.second.second!=0 ) closed[c] = 0;
				boundaryEdges += e.second.first==1 && e.first.first!=e.first.second;
			}
		}

		// The components that hold none of the vertices, and their vertex count.
		std::pair< size_t , size_t > Unheld( const std::vector< std::uint64_t > &vertices ) const
		{
			std::vector< char > held( components , 0 );
			for( std::uint64_t v : vertices ) if( component[v]>=0 ) held[ component[v] ] = 1;
			size_t count = 0 , inside = 0;
			for( int c=0 ; c<components ; c++ ) count += !held[c];
			for( int c : component ) inside += c>=0 && !held[c];
			return { count , inside };
		}
	};

	struct Reports
	{
		std::vector< std::string > warnings;
		bool Warned( const std::string &part ) const
		{
			for( const std::string &w : warnings ) if( w.find( part )!=std::string::npos ) return true;
			return false;
		}
		std::string All( void ) const { std::string all ; for( const std::string &w : warnings ) all += w + "\n" ; return all; }
	};

	// sum_i A_i |v_i|^2, A_i a third of the areas of vertex i's triangles.
	double Mass( const tanfield::Mesh &mesh , const tanfield::VectorArray &field )
	{
		std::vector< double > area( static_cast< size_t >( mesh.vertices.rows() ) , 0. );
		for( Eigen::Index t=0 ; t<mesh.triangles.rows() ; t++ )
		{
			const Eigen::Vector3d p0 = mesh.vertices.row( mesh.triangles( t , 0 ) ) , p1 = mesh.vertices.row( mesh.triangles( t , 1 ) ) , p2 = mesh.vertices.row( mesh.triangles( t , 2 ) );
			const double a = 0.5 * ( p1-p0 ).cross( p2-p0 ).norm();
			if( std::isfinite( a ) ) for( int k=0 ; k<3 ; k++ ) area[ mesh.triangles( t , k ) ] += a/3;
		}
		double mass = 0;
		for( Eigen::Index v=0 ; v<mesh.vertices.rows() ; v++ ) mass += area[v] * field.row( v ).squaredNorm();
		return mass;
	}

	// The field without its normal parts.
	tanfield::VectorArray Tangent( const tanfield::VectorArray &unitNormals , const tanfield::VectorArray &field )
	{
		tanfield::VectorArray tangent = field;
		for( Eigen::Index v=0 ; v<field.rows() ; v++ ) tangent.row( v ) -= field.row( v ).dot( unitNormals.row( v ) ) * unitNormals.row( v );
		return tangent;
	}

	void ExpectFinite( const tanfield::VectorArray &field , const std::string &what )
	{
		Eigen::Index bad = 0;
		for( Eigen::Index v=0 ; v<field.rows() ; v++ ) bad += !field.row( v ).allFinite();
		EXPECT_EQ( bad , 0 ) << what << ": vertices with a non-finite vector";
	}

	// On each closed component whose field has no zero vector the indices sum to its Euler characteristic (where no
	// triangle's corner normals are more than a quarter turn apart: shape.stl has 142 such triangles, cow.off 53).
	void ExpectIndicesSumToEuler( const tanfield::Mesh &mesh , const Topology &topology , const tanfield::VectorArray &field , const std::string &what )
	{
		const Eigen::VectorXd index = tanfield::Singularities( mesh , field );
		std::vector< double > sum( topology.components , 0. );
		std::vector< char > zero( topology.components , 0 );
		for( Eigen::Index t=0 ; t<index.size() ; t++ )
		{
			const int c = topology.triangleComponent[t];
			if( std::isnan( index[t] ) ) zero[c] = 1;
			else sum[c] += index[t];
		}
		for( int c=0 ; c<topology.components ; c++ ) if( topology.closed[c] && !topology.foldedNormals[c] && !zero[c] )
		{
			EXPECT_NEAR( sum[c] , static_cast< double >( topology.euler[c] ) , 1e-9 ) << what << ": component " << c << " of " << topology.components;
		}
	}

	// The warnings of a solve for what it left out: unreferenced vertices, parts without constraints, degenerate
	// triangles (at least those with a repeated corner; the solve also skips ones of no area or non-finite energy).
	void ExpectLeftOutWarned( const Reports &run , const Topology &topology , size_t V , const std::vector< std::uint64_t > *held , size_t skipped , const std::string &what )
	{
		if( topology.unreferenced )
		{
			const std::string text = std::to_string( topology.unreferenced ) + " of " + std::to_string( V ) + " vertices lie in no triangle";
			EXPECT_TRUE( run.Warned( text ) ) << what << ": expected <" << text << "> in\n" << run.All();
		}
		if( held )
		{
			const std::pair< size_t , size_t > unheld = topology.Unheld( *held );
			const std::string text = std::to_string( unheld.first ) + ( unheld.first==1 ? " connected component" : " connected components" ) + " of the mesh (" + std::to_string( unheld.second ) + " vertices) without any constraint";
			EXPECT_EQ( run.Warned( text ) , unheld.first>0 ) << what << ": <" << text << "> in\n" << run.All();
		}
		EXPECT_GE( skipped , topology.repeated ) << what;
		if( skipped ){ EXPECT_TRUE( run.Warned( "Skipped " + std::to_string( skipped ) + ( skipped==1 ? " degenerate triangle" : " degenerate triangles" ) ) ) << what << "\n" << run.All(); }
	}

	// Four constrained vertices spread over the numbering, each with a vector that is not along its normal.
	tanfield::Constraints SpreadConstraints( const tanfield::Mesh &mesh , const tanfield::VectorArray &unitNormals )
	{
		tanfield::Constraints constraints;
		const Eigen::Index V = mesh.vertices.rows();
		constraints.vectors.resize( 4 , 3 );
		for( int k=0 ; k<4 ; k++ )
		{
			const Eigen::Index v = ( k+1 )*V/5;
			Eigen::RowVector3d d( 1. , 0.5 , 0.25 );
			if( std::abs( d.normalized().dot( unitNormals.row( v ) ) )>0.9 ) d << 0.25 , 1. , 0.5;
			constraints.indices.push_back( static_cast< std::uint64_t >( v ) );
			constraints.vectors.row( k ) = d;
		}
		return constraints;
	}

	struct MeshCorpus : public testing::TestWithParam< CorpusMesh >
	{
		std::string path;
		tanfield::Mesh mesh;
		tanfield::VectorArray unitNormals;
		void SetUp( void ) override
		{
			std::string why;
			path = CorpusPath( GetParam() , why );
			if( path.empty() ) GTEST_SKIP() << why;
			Reports reading;
			{
				tanfield::WarningScope scope( [&]( const std::string &w ){ reading.warnings.push_back( w ); } );
				mesh = tanfield::ReadMesh( path );
			}
			unitNormals = tanfield::UnitNormals( mesh );
		}

		// A hard constrained solve, with its checks; returns the field.
		tanfield::VectorArray Constrained( const tanfield::Constraints &constraints , const tanfield::Options &options , const std::string &what )
		{
			Reports run;
			tanfield::VectorArray field;
			size_t skipped = 0;
			{
				tanfield::WarningScope scope( [&]( const std::string &w ){ run.warnings.push_back( w ); } );
				tanfield::Solver solver( mesh , constraints.indices , options );
				field = solver.solve( constraints.vectors );
				skipped = solver.statistics().skippedTriangles;
			}
			ExpectFinite( field , what );
			// Hard constraints keep their projected vectors bit for bit (the last entry of a repeated vertex wins).
			const tanfield::VectorArray projected = tanfield::ProjectConstraints( unitNormals , constraints.indices , constraints.vectors );
			std::map< std::uint64_t , Eigen::Index > last;
			for( size_t i=0 ; i<constraints.indices.size() ; i++ ) last[ constraints.indices[i] ] = static_cast< Eigen::Index >( i );
			size_t changed = 0;
			for( const auto &c : last ) changed += field.row( static_cast< Eigen::Index >( c.first ) )!=projected.row( c.second );
			EXPECT_EQ( changed , 0u ) << what << ": constrained vertices whose vector changed";
			const Topology topology( mesh , unitNormals );
			ExpectLeftOutWarned( run , topology , static_cast< size_t >( mesh.vertices.rows() ) , &constraints.indices , skipped , what );
			ExpectIndicesSumToEuler( mesh , topology , field , what );
			return field;
		}
	};
}

TEST_P( MeshCorpus , ConstrainedSolveKeepsItsConstraints )
{
	Constrained( SpreadConstraints( mesh , unitNormals ) , tanfield::Options() , path );
}

TEST_P( MeshCorpus , BoundaryTangentsAreKept )
{
	tanfield::Constraints boundary;
	Reports run;
	{
		tanfield::WarningScope scope( [&]( const std::string &w ){ run.warnings.push_back( w ); } );
		boundary = tanfield::BoundaryTangents( mesh );
	}
	const Topology topology( mesh , unitNormals );
	if( boundary.indices.empty() )
	{
		// No boundary vertex left: no edge in a single triangle, or every boundary vertex left out with a warning.
		EXPECT_TRUE( !topology.boundaryEdges || !run.warnings.empty() ) << path;
		// The command line says so rather than solve with nothing.
		const TestSupport::RunResult r = TestSupport::RunTanfield( { "--in" , path , "--align-boundary" } );
		EXPECT_EQ( r.status , 1 );
		EXPECT_NE( r.err.find( "Need at least one constraint vertex: the mesh has no boundary vertex for --align-boundary" ) , std::string::npos ) << r.err;
		return;
	}
	for( Eigen::Index i=0 ; i<boundary.vectors.rows() ; i++ ) EXPECT_NEAR( boundary.vectors.row( i ).norm() , 1. , 1e-12 ) << i;
	Constrained( boundary , tanfield::Options() , path + " with the boundary's tangents" );
}

TEST_P( MeshCorpus , SmoothestFieldIsTheSmoothest )
{
	const Topology topology( mesh , unitNormals );
	const tanfield::Constraints constraints = SpreadConstraints( mesh , unitNormals );
	for( tanfield::Energy energy : { tanfield::Energy::Connection , tanfield::Energy::Hodge , tanfield::Energy::Killing } )
	{
		const std::string what = path + ", " + tanfield::EnergyName( energy );
		SCOPED_TRACE( what );
		tanfield::Options options;
		options.energy = energy;
		Reports run;
		tanfield::SmoothestResult result;
		{
			tanfield::WarningScope scope( [&]( const std::string &w ){ run.warnings.push_back( w ); } );
			result = tanfield::SmoothestField( mesh , options );
		}
		ExpectFinite( result.field , what );
		ASSERT_TRUE( std::isfinite( result.eigenvalue ) );
		const double mass = Mass( mesh , result.field ) , quotient = tanfield::FieldEnergy( mesh , result.field , options ) / mass;
		EXPECT_NEAR( quotient , result.eigenvalue , 1e-6 * std::abs( result.eigenvalue ) + 1e-12 );
		if( topology.unreferenced ){ EXPECT_TRUE( run.Warned( "vertices lie in no triangle of positive area; their vectors are zero" ) ) << run.All(); }
		// Any other tangent field has a quotient at least the smallest eigenvalue: the constrained field, the
		// projections of the three axes and their rotations by a quarter turn about the normals.
		std::vector< std::pair< std::string , tanfield::VectorArray > > trials;
		trials.emplace_back( "the constrained field" , Constrained( constraints , options , what + ", constrained" ) );
		for( int axis=0 ; axis<3 ; axis++ )
		{
			tanfield::VectorArray constant = tanfield::VectorArray::Zero( mesh.vertices.rows() , 3 ) , turned( mesh.vertices.rows() , 3 );
			constant.col( axis ).setOnes();
			constant = Tangent( unitNormals , constant );
			for( Eigen::Index v=0 ; v<constant.rows() ; v++ ) turned.row( v ) = unitNormals.row( v ).cross( constant.row( v ) );
			trials.emplace_back( "axis " + std::to_string( axis ) , constant );
			trials.emplace_back( "axis " + std::to_string( axis ) + " turned" , turned );
		}
		for( const auto &trial : trials )
		{
			const double trialMass = Mass( mesh , trial.second );
			if( !( trialMass>0 ) ) continue;
			const double trialQuotient = tanfield::FieldEnergy( mesh , trial.second , options ) / trialMass;
			EXPECT_LE( result.eigenvalue , trialQuotient * ( 1 + 1e-6 ) + 1e-12 ) << trial.first;
		}
		ExpectIndicesSumToEuler( mesh , topology , result.field , what + ", smoothest" );
	}
}

INSTANTIATE_TEST_SUITE_P( Packages , MeshCorpus , testing::ValuesIn( Corpus ) , CaseName );

// Files that are not triangle meshes are refused through the command line with what to do.
TEST( MeshCorpusRefusals , PointCloudAndQuadMeshSayWhatToDo )
{
	struct Case { CorpusMesh mesh ; std::vector< std::string > arguments ; std::string message; };
	const Case cases[] =
	{
		{ { "libcgal-demo" , "b9.ply" } , { "--smoothest" } , "b9.ply has 22300 vertices and no triangle (a point cloud?): tanfield needs a triangle mesh; reconstruct a surface first" } ,
		{ { "libcgal-demo" , "torus_quad.off" } , { "--smoothest" } , "has 4 corners, not 3; tanfield reads triangle meshes only: triangulate the mesh first (MeshLab: " } ,
	};
	for( const Case &c : cases )
	{
		std::string why;
		const std::string path = CorpusPath( c.mesh , why );
		if( path.empty() ) GTEST_SKIP() << why;
		std::vector< std::string > arguments = { "--in" , path };
		arguments.insert( arguments.end() , c.arguments.begin() , c.arguments.end() );
		const TestSupport::RunResult r = TestSupport::RunTanfield( arguments );
		EXPECT_EQ( r.status , 1 ) << c.mesh.file;
		EXPECT_NE( r.err.find( c.message ) , std::string::npos ) << r.err;
	}
}
