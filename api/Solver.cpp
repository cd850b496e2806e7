/*
 * Solves for a vector or N-direction field on a mesh from constraints at some vertices, and
 * measures the energy of a given field. Building a Solver checks the input, separates hard from
 * soft constraints and factors the system; each solve then only projects new constraint vectors,
 * encodes them as power vectors if the symmetry is not 1, and reuses the factors. Both stages
 * share Impl, so the vectors given to solve must match the constraint list given at construction,
 * entry for entry. The Solve functions run both stages in one call.
 */
#include "tanfield/Solver.h"

#include <cmath>

#include "api/Convert.h"
#include "api/PowerFields.h"
#include "geometry/PhongMesh.h"
#include "geometry/VertexNormals.h"
#include "util/Exceptions.h"
#include "util/Plural.h"
#include "util/ThreadPool.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/Energy.h"
#include "vectorfield/FieldSolver.h"
#include "vectorfield/OptionsCheck.h"
#include "vectorfield/ReducedSystem.h"
#include "vectorfield/SoftConstraints.h"
#include "vectorfield/SoftHold.h"

namespace tanfield
{
	using detail::Vector;
	using Tolvane::ErrorOut;

	// The final return is reached by a value outside the enumeration, which a cast from a number
	// can produce.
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

	// Takes a name in any mix of ASCII case or a number from 0 to 2. The error quotes the caller's
	// text, not the lowered copy.
	Energy EnergyFromText( const std::string &text )
	{
		std::string name = text;
		// Shifting only A to Z by hand keeps the match independent of the locale.
		for( char &c : name ) if( c>='A' && c<='Z' ) c = c - 'A' + 'a';
		if( name=="connection" ) return Energy::Connection;
		if( name=="hodge" ) return Energy::Hodge;
		if( name=="killing" ) return Energy::Killing;
		// A whole decimal number, leading zeros allowed.
		const size_t digits = name.find_first_not_of( '0' );
		// digits is the position of the first character that is not '0'. "002" gives 2, the last
		// position, and so the value 2; "000" gives npos and the value 0; "10" gives 0, which is
		// not the last position, and is refused. The test for an empty name is needed because an
		// empty string gives npos in both searches and would pass as 0.
		if( !name.empty() && name.find_first_not_of( "0123456789" )==std::string::npos && ( digits==std::string::npos || ( digits==name.size()-1 && name[digits]<='2' ) ) )
			return static_cast< Energy >( digits==std::string::npos ? 0 : name[digits]-'0' );
		ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::EnergyFromText" , "Unrecognized energy type: " , text , Tolvane::EnergyChoicesText() );
	}

	namespace
	{
		// The symmetry is judged together with the energy, since CheckSymmetry takes both.
		void CheckOptions( const Options &options , const char *function )
		{
			Tolvane::CheckSolveOptions( static_cast< unsigned int >( options.energy ) , options.samples , function );
			Tolvane::CheckSymmetry( options.symmetry , static_cast< unsigned int >( options.energy ) , function );
		}

		// Has to run before VertexWeights and Project, which use these numbers as indices without
		// testing them. Repeated vertices are accepted, and the error names the position in the
		// list as well as the vertex.
		void CheckConstraints( const std::vector< std::uint64_t > &constrained , size_t vertexCount , const char *function )
		{
			if( constrained.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Need at least one constraint vertex" );
			for( size_t i=0 ; i<constrained.size() ; i++ ) if( constrained[i]>=vertexCount )
				ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , function , "Constrain index " , (int)i , " out of bounds: " , constrained[i] , " >= " , (std::uint64_t)vertexCount );
		}

		// Per vertex, the weight of its last constraint: infinity (hard), a finite w >= 0 (soft), or NaN for a vertex
		// without constraint. No weights: every constraint hard.
		std::vector< double > VertexWeights( const std::vector< std::uint64_t > &constrained , const std::vector< double > *weights , size_t vertexCount , const char *function )
		{
			// NaN fails the ==, > and >= tests made here and in _build, so a vertex without
			// constraint drops out of them with no separate flag.
			std::vector< double > vertexWeights( vertexCount , std::nan( "" ) );
			if( !weights )
			{
				for( std::uint64_t v : constrained ) vertexWeights[v] = HardConstraint;
				return vertexWeights;
			}
			if( weights->size()!=constrained.size() )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Got " , Tolvane::Counted( weights->size() , "weight" , "weights" ) , " for " , Tolvane::Counted( constrained.size() , "constraint" , "constraints" ) );
			for( size_t i=0 ; i<constrained.size() ; i++ )
			{
				const double w = ( *weights )[i];
				// The negated form refuses NaN along with negative weights. With w<0 a NaN would
				// pass and then read as a vertex without constraint.
				if( !( w>=0 ) ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Constraint " , i , " has weight " , w , ": weights must be >= 0 (infinity: hard)" );
				vertexWeights[ constrained[i] ] = w;
			}
			// Judged on the final weight of each vertex, not on the list: if vertex 5 is the only
			// one constrained, with weight 3 and later weight 0, it ends at 0 and the call throws.
			bool held = false;
			for( std::uint64_t v : constrained ) if( vertexWeights[v]>0 ) held = true;
			if( !held ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Every constrained vertex has weight 0, so nothing holds the field: give a constraint a positive weight (infinity: hard)" );
			return vertexWeights;
		}

		// c - ( c . n ) n for each constraint, as the solve takes them: store( i , c ) in constraint order.
		template< typename Store >
		void Project( const Tolvane::PointRows &unitNormals , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const char *function , Store store )
		{
			// The loop below reads row i of vectors for every constraint, so the counts must agree
			// first.
			if( static_cast< size_t >( vectors.rows() )!=constrained.size() )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Got " , Tolvane::Counted( static_cast< uint64_t >( vectors.rows() ) , "constraint vector" , "constraint vectors" ) , " for " , Tolvane::Counted( constrained.size() , "constrained vertex" , "constrained vertices" ) );
			detail::RequireFinite( Tolvane::PointRowsOf( vectors ) , "Constraint vector" , function );
			for( size_t i=0 ; i<constrained.size() ; i++ )
			{
				const Vector n = unitNormals[ constrained[i] ];
				Vector c( vectors( i , 0 ) , vectors( i , 1 ) , vectors( i , 2 ) );
				// With n = (0,0,1) and c = (1,2,3) the dot product is 3 and c becomes (1,2,0). The
				// result is tangent only if n has unit length, which is not checked here.
				c -= n * Tolvane::dot( c , n );
				store( i , c );
			}
		}
	}

	namespace
	{
		// A constraint that keeps no tangent part (a zero vector, or one along the normal, up to rounding) asks for the
		// zero vector, which the user rarely means: say so, once for all of them. Only the vector a vertex keeps (its
		// last constraint's) counts.
		void WarnOfZeroTangents( const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const std::vector< Vector > &fixedValues , const char *function )
		{
			std::vector< char > seen( fixedValues.size() , 0 );
			size_t count = 0 , first = 0;
			// Going backwards meets a vertex's last entry first, the one whose projection
			// fixedValues holds, and seen skips the earlier ones. Since first is overwritten at
			// each hit, it ends as the lowest index counted. The test i-->0 compares before it
			// decrements, so the unsigned index does not wrap inside the loop.
			for( size_t i=constrained.size() ; i-->0 ; )
			{
				const std::uint64_t v = constrained[i];
				if( seen[v] ) continue;
				seen[v] = 1;
				const Vector c( vectors( static_cast< Eigen::Index >( i ) , 0 ) , vectors( static_cast< Eigen::Index >( i ) , 1 ) , vectors( static_cast< Eigen::Index >( i ) , 2 ) );
				// The limit is relative to the given vector: for length 5, a tangent part up to
				// 5e-10 counts as none. A zero vector makes both sides 0, which is why the
				// comparison is <= and not <.
				if( std::sqrt( Tolvane::dot( fixedValues[v] , fixedValues[v] ) )<=1e-10 * std::sqrt( Tolvane::dot( c , c ) ) ) count++ , first = i;
			}
			if( count==1 ) Tolvane::Warn( __FILE__ , __LINE__ , function , "Constraint " , first , " (vertex " , constrained[first] , ") has no tangent part (its vector is zero or along the normal): it asks for the zero vector there" );
			else if( count ) Tolvane::Warn( __FILE__ , __LINE__ , function , count , " constraints have no tangent part (their vectors are zero or along the normal), the first constraint " , first , " (vertex " , constrained[first] , "): they ask for the zero vector there" );
		}
	}

	// The mesh is read during construction only: the factored system, the frames and the unit normals are all a
	// solve needs, so the caller's mesh may go once the constructor returns.
	struct Solver::Impl
	{
		// Kept in the caller's order with repeats, because row i of the vectors given to solve
		// belongs to entry i.
		std::vector< std::uint64_t > constrained;
		// Also tells solve the number of vertices, through its row count.
		VectorArray unitNormals;
		// Copied from the options, because solve receives none and must use the symmetry the
		// system was factored for.
		unsigned int threads = 0 , symmetry = 1;
		// Filled at the end of _build, except lastSolveSeconds, which solve updates.
		Statistics statistics;
		std::unique_ptr< Tolvane::FieldSolver > solver;
	};

	Solver::Solver( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Options &options ) : _impl( new Impl() )
	{
		_build( mesh , constrained , nullptr , options );
	}

	Solver::Solver( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const std::vector< double > &weights , const Options &options ) : _impl( new Impl() )
	{
		_build( mesh , constrained , &weights , options );
	}

	// Shared by both constructors, with null weights for the one that has none. Constraint indices
	// are checked before VertexWeights writes through them, and the cheap checks come before the
	// normals and the factorisation.
	void Solver::_build( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const std::vector< double > *weights , const Options &options )
	{
		const detail::ThreadCount threadCount( options.threads );
		Impl &impl = *_impl;
		impl.threads = options.threads;
		impl.symmetry = options.symmetry;
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const Tolvane::TriangleRows triangles = detail::CheckedTriangles( mesh.triangles , positions.size() );
		CheckConstraints( constrained , positions.size() , "tanfield::Solver" );
		CheckOptions( options , "tanfield::Solver" );
		impl.constrained = constrained;
		impl.unitNormals = detail::UnitNormals( mesh , positions , triangles );
		const std::vector< double > vertexWeights = VertexWeights( constrained , weights , positions.size() , "tanfield::Solver" );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , Tolvane::PointRowsOf( impl.unitNormals ) );

		// Hard vertices leave the unknowns; soft ones stay, with a penalty.
		std::vector< char > flags( positions.size() , 0 );
		size_t softVertices = 0;
		for( size_t v=0 ; v<vertexWeights.size() ; v++ )
		{
			// A weight of 0 is counted as soft too, although in softWeights below it looks the
			// same as a vertex without constraint.
			if( vertexWeights[v]==HardConstraint ) flags[v] = 1;
			else if( vertexWeights[v]>=0 ) softVertices++;
		}
		std::vector< double > penalties;
		if( softVertices )
		{
			std::vector< double > softWeights( vertexWeights.size() , 0. );
			// Hard and unconstrained vertices stay at 0, so no infinity or NaN reaches
			// SoftPenalties.
			for( size_t v=0 ; v<vertexWeights.size() ; v++ ) if( vertexWeights[v]>=0 && vertexWeights[v]<HardConstraint ) softWeights[v] = vertexWeights[v];
			penalties = Tolvane::SoftPenalties( phong , softWeights );
		}
		Tolvane::SolveHooks hooks;
		hooks.progress = options.progress;
		hooks.factorization = options.factorization;
		hooks.memoryCheck = options.memoryCheck;
		// One weight for every soft constraint (the command line's --soft): the advice names the weight that works.
		double oneWeight = 0;
		// Here 0 means no soft weight seen yet and -1 means that two differ. Weights 2, 2 leave 2;
		// weights 2, 3 give -1, and it stays -1 because no later positive weight can equal it.
		for( double w : vertexWeights ) if( w>0 && w<HardConstraint ) oneWeight = oneWeight==0 || oneWeight==w ? w : -1;
		// The weight is captured by value, so the hook does not depend on this local. For weight 2
		// and factor 10 the text is made from 20. With differing weights the hook stays unset, as
		// one number could not speak for them all.
		if( oneWeight>0 ) hooks.softWeightAdvice = [oneWeight]( double factor ){ return "the weight needs to be at least about " + Tolvane::RoundedUpText( oneWeight*factor ); };
		impl.solver.reset( new Tolvane::FieldSolver( phong , flags , static_cast< unsigned int >( options.energy ) , options.samples , hooks , penalties , options.symmetry ) );

		Statistics &s = impl.statistics;
		s.vertices = positions.size();
		s.triangles = triangles.size();
		s.freeVertices = impl.solver->freeVertexCount();
		// Soft vertices remain unknowns and are not meant here; they have their own count in
		// softVertices.
		s.constrainedVertices = s.vertices - s.freeVertices;
		s.softVertices = softVertices;
		s.skippedTriangles = impl.solver->degenerateTriangles();
		s.factorNonZeros = impl.solver->factorNonZeros();
		s.factorFlops = impl.solver->factorFlops();
		s.assemblySeconds = impl.solver->assemblySeconds();
		s.factorizationSeconds = impl.solver->factorizationSeconds();
		s.orderingRoute = impl.solver->orderingRoute();
	}

	// Defaulted here, after Impl is defined, because destroying an Impl needs its complete type.
	Solver::~Solver( void ) = default;
	Solver::Solver( Solver && ) noexcept = default;
	Solver &Solver::operator = ( Solver && ) noexcept = default;

	// May be called repeatedly with new vectors on the same factorisation. It writes to the shared
	// statistics without a lock, so calls on one Solver must not overlap.
	VectorArray Solver::solve( const Eigen::Ref< const VectorArray > &vectors )
	{
		Impl &impl = *_impl;
		const detail::ThreadCount threadCount( impl.threads );
		// x: the later vector of a repeated vertex wins.
		std::vector< Vector > fixedValues( static_cast< size_t >( impl.unitNormals.rows() ) );
		// Project stores in rising order of i, which is what lets the later entry win. The
		// backward passes in WarnOfZeroTangents and below rely on that order.
		Project( Tolvane::PointRowsOf( impl.unitNormals ) , impl.constrained , vectors , "tanfield::Solver::solve" , [&]( size_t i , const Vector &c ){ fixedValues[ impl.constrained[i] ] = c; } );
		WarnOfZeroTangents( impl.constrained , vectors , fixedValues , "tanfield::Solver::solve" );
		VectorArray field( impl.unitNormals.rows() , 3 );
		if( impl.symmetry==1 ) impl.solver->solve( fixedValues , field.data() );
		else
		{
			// Directions: each constraint's unit power vector; the solved power vectors back to directions.
			const Tolvane::PointRows normals = Tolvane::PointRowsOf( impl.unitNormals );
			// Each vertex once, from its later entry (the one whose vector fixedValues holds).
			std::vector< char > encoded( fixedValues.size() , 0 );
			for( size_t i=impl.constrained.size() ; i-->0 ; )
			{
				const std::uint64_t v = impl.constrained[i];
				// Encoding replaces fixedValues[v] in place, so a second visit to a repeated
				// vertex would encode a vector that is already encoded.
				if( encoded[v] ) continue;
				encoded[v] = 1;
				// Copied because the next statement overwrites the entry, while the length test
				// still needs the projection.
				const Vector projected = fixedValues[v];
				// Without keepLength only the direction counts: tangent vectors of length 1 and 5
				// along the same line and sense ask for the same thing.
				fixedValues[v] = detail::EncodeDirection( normals[v] , v , projected , impl.symmetry , false );
				// What is left of a vector along the normal is rounding, whose direction means nothing.
				const double given = std::sqrt( vectors( i , 0 ) * vectors( i , 0 ) + vectors( i , 1 ) * vectors( i , 1 ) + vectors( i , 2 ) * vectors( i , 2 ) );
				// For a given vector of length 2, a tangent part of 2e-12 or less is refused, and
				// the negated comparison refuses NaN too. WarnOfZeroTangents has the wider limit
				// of 1e-10, so a remainder between the two is warned about but still solved for.
				if( Tolvane::norm( fixedValues[v] )==0 || !( Tolvane::norm( projected )>1e-12 * given ) )
					ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::Solver::solve" , "Constraint vector " , i , " has no direction in the tangent plane of vertex " , v , " (it is zero or along the normal), so it names none of the " , impl.symmetry , " directions: give a tangent direction" );
			}
			const std::vector< Vector > power = impl.solver->solve( fixedValues );
			for( size_t v=0 ; v<power.size() ; v++ )
			{
				// Uses the same normal and vertex number as the encoding, so both refer to the
				// same tangent frame.
				const Vector d = detail::DecodeDirection( normals[v] , v , power[v] , impl.symmetry );
				for( unsigned int k=0 ; k<3 ; k++ ) field( static_cast< Eigen::Index >( v ) , k ) = d[k];
			}
		}
		impl.statistics.lastSolveSeconds = impl.solver->lastSolveSeconds();
		return field;
	}

	// The references returned here and by statistics point into Impl, so they must not outlive it;
	// a later solve changes the statistics seen through them.
	const VectorArray &Solver::normals( void ) const { return _impl->unitNormals; }
	const Statistics &Solver::statistics( void ) const { return _impl->statistics; }

	VectorArray Solve( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const Options &options )
	{
		// The vectors are checked before the factorisation, which would otherwise run for nothing.
		detail::RequireFinite( Tolvane::PointRowsOf( vectors ) , "Constraint vector" , "tanfield::Solve" );
		// The factorisation is dropped with this local on return. For several sets of vectors on
		// the same constraints, keeping a Solver avoids repeating it.
		Solver solver( mesh , constrained , options );
		return solver.solve( vectors );
	}

	// Weights pair with constrained entry by entry, as the vectors do, and the last entry of a
	// repeated vertex decides both.
	VectorArray Solve( const Mesh &mesh , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors , const std::vector< double > &weights , const Options &options )
	{
		Solver solver( mesh , constrained , weights , options );
		return solver.solve( vectors );
	}

	namespace
	{
		// Evaluates the quadratic form v . ( E v ) for each triangle. Each task writes only
		// energies[t], so no lock is needed, but energies must already have one entry per
		// triangle.
		template< unsigned int N >
		void TriangleEnergies( const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > &mesh , unsigned int energy , const Tolvane::PointRows &field , std::vector< double > &energies , unsigned int symmetry=1 )
		{
			Tolvane::ThreadPool::ParallelFor( 0 , mesh.triangles.size() , [&]( size_t t )
			{
				// The energy type matters only for symmetry 1; the direction matrix takes the
				// symmetry instead.
				const Tolvane::Matrix< double , 9 , 9 > E = symmetry==1 ? Tolvane::ElementMatrix< N >( mesh , t , energy ) : Tolvane::DirectionElementMatrix< N >( mesh , t , symmetry );
				// As in the solve, a degenerate triangle adds nothing.
				if( Tolvane::DegenerateTriangle( mesh , t , E ) ){ energies[t] = 0 ; return; }
				double v[9];
				// Component d of corner k goes to 3*k+d, so the y component of corner 2 is v[7].
				// The rows and columns of E are read in the same order.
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

	// For symmetry 1 the vectors are passed on as given, without projection to the tangent planes;
	// for other symmetries they are projected and encoded first.
	double FieldEnergy( const Mesh &mesh , const Eigen::Ref< const VectorArray > &field , const Options &options )
	{
		const detail::ThreadCount threadCount( options.threads );
		CheckOptions( options , "tanfield::FieldEnergy" );
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		const Tolvane::TriangleRows triangles = detail::CheckedTriangles( mesh.triangles , positions.size() );
		if( static_cast< size_t >( field.rows() )!=positions.size() )
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::FieldEnergy" , "Field of " , Tolvane::Counted( static_cast< uint64_t >( field.rows() ) , "vector" , "vectors" ) , ", the mesh has " , Tolvane::Counted( positions.size() , "vertex" , "vertices" ) );
		const VectorArray normals = detail::UnitNormals( mesh , positions , triangles );
		const Tolvane::PointRows vectors = Tolvane::PointRowsOf( field );
		const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > phong( positions , triangles , Tolvane::PointRowsOf( normals ) );
		const unsigned int energy = static_cast< unsigned int >( options.energy );
		std::vector< double > energies( triangles.size() );
		// The sample count is a template parameter of TriangleEnergies, so the dispatch passes an
		// object whose type carries it as a constant, read through decltype.
		if( options.symmetry==1 ) Tolvane::DispatchSamples( options.samples , "tanfield::FieldEnergy" , [&]( auto N ){ TriangleEnergies< decltype( N )::value >( phong , energy , vectors , energies ); } );
		else
		{
			// The power vectors of the directions, each as long as its vector's tangent part.
			const Tolvane::PointRows unit = Tolvane::PointRowsOf( normals );
			std::vector< Vector > power( positions.size() );
			// EncodeDirection expects a tangent vector, so the normal part is removed first.
			// Lengths are kept, unlike for constraints: with normal (0,0,1), the vector (3,4,2)
			// has the tangent part (3,4,0) and a power vector of length 5. A vector with no
			// tangent part gives zero instead of an error.
			for( size_t i=0 ; i<power.size() ; i++ ) power[i] = detail::EncodeDirection( unit[i] , i , vectors[i] - unit[i] * Tolvane::dot( unit[i] , vectors[i] ) , options.symmetry , true );
			Tolvane::DispatchSamples( options.samples , "tanfield::FieldEnergy" , [&]( auto N ){ TriangleEnergies< decltype( N )::value >( phong , energy , power , energies , options.symmetry ); } );
		}
		// Summed in triangle order, so the value does not depend on the thread count.
		double sum = 0;
		for( double e : energies ) sum += e;
		return sum;
	}

	// No normalising step follows the area-weighted sums; UnitNormals is the call for unit length.
	// The array is sized first because the sums are written straight into its storage.
	VectorArray VertexNormals( const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles )
	{
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( vertices );
		const Tolvane::TriangleRows rows = detail::CheckedTriangles( triangles , positions.size() );
		VectorArray normals( vertices.rows() , 3 );
		Tolvane::AreaWeightedNormals( positions , rows , normals.data() );
		return normals;
	}

	// Goes through the same helper as the Solver constructor, so these are the normals its
	// projection works with.
	VectorArray UnitNormals( const Mesh &mesh )
	{
		const Tolvane::PointRows positions = Tolvane::PointRowsOf( mesh.vertices );
		return detail::UnitNormals( mesh , positions , detail::CheckedTriangles( mesh.triangles , positions.size() ) );
	}

	// Shows the constraint vectors as solve projects them, but keeps one row per entry, so a
	// repeated vertex has several rows. The normals come from the caller and must have unit
	// length.
	VectorArray ProjectConstraints( const Eigen::Ref< const VectorArray > &unitNormals , const std::vector< std::uint64_t > &constrained , const Eigen::Ref< const VectorArray > &vectors )
	{
		const Tolvane::PointRows normals = Tolvane::PointRowsOf( unitNormals );
		// Project reads normals at these indices unchecked, so this comes first.
		CheckConstraints( constrained , normals.size() , "tanfield::ProjectConstraints" );
		VectorArray projected( static_cast< Eigen::Index >( constrained.size() ) , 3 );
		Project( normals , constrained , vectors , "tanfield::ProjectConstraints" , [&]( size_t i , const Vector &c ){ for( unsigned int k=0 ; k<3 ; k++ ) projected( static_cast< Eigen::Index >( i ) , k ) = c[k]; } );
		return projected;
	}
}
