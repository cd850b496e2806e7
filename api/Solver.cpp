#include "tanfield/Solver.h"


#include "api/Convert.h"
#include "geometry/PhongMesh.h"
#include "geometry/VertexNormals.h"
#include "util/Exceptions.h"
#include "util/ThreadPool.h"
#include "vectorfield/Energy.h"
#include "vectorfield/FieldSolver.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/ReducedSystem.h"

namespace tanfield
{
	using detail::Vector;
	using Tolvane::ErrorOut;

	const char *EnergyName( Energy energy )
	{
		switch( energy )
		{
			case Energy::Connection: return "Connection";
			case Energy::Hodge: return "Hodge";
			case Energy::Killing: return "Killing";
		}
		return "unknown";
	}

	namespace
	{
		void CheckOptions( const Options &options , const char *function )
		{
			Tolvane::CheckSolveOptions( static_cast< unsigned int >( options.energy ) , options.samples , function );
		}

		void CheckConstraints( const std::vector< std::uint64_t > &constrained , size_t vertexCount , const char *function )
		{
			if( constrained.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Need at least one constraint vertex" );
			for( size_t i=0 ; i<constrained.size() ; i++ ) if( constrained[i]>=vertexCount )
				ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , function , "Constrain index " , (int)i , " out of bounds: " , constrained[i] , " >= " , (std::uint64_t)vertexCount );
		}

		// c - ( c . n ) n for each constraint, as the solve takes them.
		std::vector< Vector > Projected( const std::vector< Vector > &unitNormals , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const char *function )
		{
			if( static_cast< size_t >( vectors.rows() )!=constrained.size() )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Got " , vectors.rows() , " constraint vectors for " , constrained.size() , " constrained vertices" );
			std::vector< Vector > projected( constrained.size() );
			for( size_t i=0 ; i<constrained.size() ; i++ )
			{
				const Vector &n = unitNormals[ constrained[i] ];
				Vector c( vectors( i , 0 ) , vectors( i , 1 ) , vectors( i , 2 ) );
				c -= n * Tolvane::dot( c , n );
				projected[i] = c;
			}
			return projected;
		}
	}

	struct Solver::Impl
	{
		std::vector< Vector > positions , normals;
		std::vector< Tolvane::TriangleIndex > triangles;
		std::vector< std::uint64_t > constrained;
		VectorArray unitNormals;
		unsigned int threads = 0;
		Statistics statistics;
		std::unique_ptr< Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > > mesh;
		std::unique_ptr< Tolvane::FieldSolver > solver;
	};

	Solver::Solver( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Options &options ) : _impl( new Impl() )
	{
		const detail::ThreadCount threadCount( options.threads );
		Impl &impl = *_impl;
		impl.threads = options.threads;
		impl.positions = detail::ToVectors( mesh.vertices );
		impl.triangles = detail::ToTriangles( mesh.triangles , impl.positions.size() );
		CheckConstraints( constrained , impl.positions.size() , "tanfield::Solver" );
		CheckOptions( options , "tanfield::Solver" );
		impl.constrained = constrained;
		impl.normals = detail::UnitNormals( mesh , impl.positions , impl.triangles );
		impl.unitNormals = detail::ToArray( impl.normals );
		impl.mesh.reset( new Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 >( impl.positions , impl.triangles , impl.normals ) );

		std::vector< char > flags( impl.positions.size() , 0 );
		for( std::uint64_t v : constrained ) flags[v] = 1;
		Tolvane::SolveHooks hooks;
		hooks.progress = options.progress;
		hooks.factorization = options.factorization;
		impl.solver.reset( new Tolvane::FieldSolver( *impl.mesh , flags , static_cast< unsigned int >( options.energy ) , options.samples , hooks ) );

		Statistics &s = impl.statistics;
		s.vertices = impl.positions.size();
		s.triangles = impl.triangles.size();
		s.freeVertices = impl.solver->freeVertexCount();
		s.constrainedVertices = s.vertices - s.freeVertices;
		s.skippedTriangles = impl.solver->degenerateTriangles();
		s.factorNonZeros = impl.solver->factorNonZeros();
		s.factorFlops = impl.solver->factorFlops();
		s.assemblySeconds = impl.solver->assemblySeconds();
		s.factorizationSeconds = impl.solver->factorizationSeconds();
	}

	Solver::~Solver( void ) = default;
	Solver::Solver( Solver && ) noexcept = default;
	Solver &Solver::operator = ( Solver && ) noexcept = default;

	VectorArray Solver::solve( const Eigen::Ref< const VectorArray > &vectors )
	{
		Impl &impl = *_impl;
		const detail::ThreadCount threadCount( impl.threads );
		const std::vector< Vector > projected = Projected( impl.normals , impl.constrained , vectors , "tanfield::Solver::solve" );
		// x: the later vector of a repeated vertex wins.
		std::vector< Vector > fixedValues( impl.positions.size() );
		for( size_t i=0 ; i<projected.size() ; i++ ) fixedValues[ impl.constrained[i] ] = projected[i];
		const std::vector< Vector > field = impl.solver->solve( fixedValues );
		impl.statistics.lastSolveSeconds = impl.solver->lastSolveSeconds();
		return detail::ToArray( field );
	}

	const VectorArray &Solver::normals( void ) const { return _impl->unitNormals; }
	const Statistics &Solver::statistics( void ) const { return _impl->statistics; }

	VectorArray Solve( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const Options &options )
	{
		Solver solver( mesh , constrained , options );
		return solver.solve( vectors );
	}

	namespace
	{
		template< unsigned int N >
		void TriangleEnergies( const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const std::vector< Vector > &field , std::vector< double > &energies )
		{
			Tolvane::ThreadPool::ParallelFor( 0 , mesh.triangles.size() , [&]( size_t t )
			{
				const Tolvane::Matrix< double , 9 , 9 > E = Tolvane::ElementMatrix< N >( mesh , t , energy );
				// As in the solve, a degenerate triangle adds nothing.
				if( Tolvane::DegenerateTriangle( mesh , t , E ) ){ energies[t] = 0 ; return; }
				double v[9];
				for( unsigned int k=0 ; k<3 ; k++ ) for( unsigned int d=0 ; d<3 ; d++ ) v[ 3*k+d ] = field[ mesh.triangles[t][k] ][d];
				double e = 0;
				for( unsigned int l=0 ; l<9 ; l++ )
				{
					double row = 0;
					for( unsigned int m=0 ; m<9 ; m++ ) row += E( l , m ) * v[m];
					e += v[l] * row;
				}
				energies[t] = e;
			} );
		}
	}

	double FieldEnergy( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , const Options &options )
	{
		const detail::ThreadCount threadCount( options.threads );
		CheckOptions( options , "tanfield::FieldEnergy" );
		const std::vector< Vector > positions = detail::ToVectors( mesh.vertices );
		const std::vector< Tolvane::TriangleIndex > triangles = detail::ToTriangles( mesh.triangles , positions.size() );
		if( static_cast< size_t >( field.rows() )!=positions.size() )
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::FieldEnergy" , "Field of " , field.rows() , " vectors, the mesh has " , positions.size() , " vertices" );
		const std::vector< Vector > normals = detail::UnitNormals( mesh , positions , triangles );
		const std::vector< Vector > vectors = detail::ToVectors( field );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , normals );
		const unsigned int energy = static_cast< unsigned int >( options.energy );
		std::vector< double > energies( triangles.size() );
		Tolvane::DispatchSamples( options.samples , "tanfield::FieldEnergy" , [&]( auto N ){ TriangleEnergies< decltype( N )::value >( phong , energy , vectors , energies ); } );
		// Summed in triangle order, so the value does not depend on the thread count.
		double sum = 0;
		for( double e : energies ) sum += e;
		return sum;
	}

	VectorArray VertexNormals( const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles )
	{
		const std::vector< Vector > positions = detail::ToVectors( vertices );
		return detail::ToArray( Tolvane::AreaWeightedNormals( positions , detail::ToTriangles( triangles , positions.size() ) ) );
	}

	VectorArray UnitNormals( const Mesh &mesh )
	{
		const std::vector< Vector > positions = detail::ToVectors( mesh.vertices );
		return detail::ToArray( detail::UnitNormals( mesh , positions , detail::ToTriangles( mesh.triangles , positions.size() ) ) );
	}

	VectorArray ProjectConstraints( const Eigen::Ref< const VectorArray > &unitNormals , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors )
	{
		const std::vector< Vector > normals = detail::ToVectors( unitNormals );
		CheckConstraints( constrained , normals.size() , "tanfield::ProjectConstraints" );
		return detail::ToArray( Projected( normals , constrained , vectors , "tanfield::ProjectConstraints" ) );
	}
}
