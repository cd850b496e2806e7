// The Python module tanfield: the library's solve, energies, normals and files on numpy arrays.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "tanfield/tanfield.h"

#include <cerrno>
#include <cstdio>

#include "ArrayInput.h"
#include "Reports.h"

namespace py = pybind11;
using namespace tanfield_python;

namespace
{
	const char *SupportedSamplesText = "Only quadrature samples in {1,3,6,12,24,32} supported";

	/// operator.index( value ), raising what __index__ raises.
	py::int_ Index( py::handle value )
	{
		PyObject *number = PyNumber_Index( value.ptr() );
		if( !number ) throw py::error_already_set();
		return py::reinterpret_steal< py::int_ >( number );
	}

	/// "connection", "hodge", "killing" in any case, or 0, 1, 2 (Python or numpy integers, not bools).
	tanfield::Energy ToEnergy( py::handle value )
	{
		if( py::isinstance< py::str >( value ) )
		{
			const std::string given = value.cast< std::string >();
			std::string name = given;
			std::transform( name.begin() , name.end() , name.begin() , []( unsigned char c ){ return std::tolower( c ); } );
			if( name=="connection" ) return tanfield::Energy::Connection;
			if( name=="hodge" ) return tanfield::Energy::Hodge;
			if( name=="killing" ) return tanfield::Energy::Killing;
			throw py::value_error( "Unrecognized energy type: " + given );
		}
		if( !py::isinstance< py::bool_ >( value ) && PyIndex_Check( value.ptr() ) )
		{
			const py::int_ number = Index( value );
			const long long e = PyLong_AsLongLong( number.ptr() );
			if( e==-1 && PyErr_Occurred() ) PyErr_Clear();
			else if( e>=0 && e<=2 ) return static_cast< tanfield::Energy >( e );
			throw py::value_error( "Unrecognized energy type: " + py::repr( number ).cast< std::string >() );
		}
		throw py::value_error( "Unrecognized energy type: " + py::repr( value ).cast< std::string >() );
	}

	/// A Python integer in [0, UINT_MAX], else the given message as ValueError (TypeError for a non-integer).
	unsigned int ToUnsigned( py::handle value , const char *name , const std::string &message )
	{
		if( py::isinstance< py::bool_ >( value ) || !PyIndex_Check( value.ptr() ) ) throw py::type_error( std::string( name ) + " must be an integer; got " + py::repr( value ).cast< std::string >() );
		const py::int_ number = Index( value );
		const long long n = PyLong_AsLongLong( number.ptr() );
		if( n==-1 && PyErr_Occurred() ) PyErr_Clear();
		else if( n>=0 && n<=static_cast< long long >( UINT_MAX ) ) return static_cast< unsigned int >( n );
		throw py::value_error( message );
	}

	tanfield::Options ToOptions( py::handle energy , py::handle samples , py::handle threads )
	{
		tanfield::Options options;
		options.energy = ToEnergy( energy );
		options.samples = ToUnsigned( samples , "samples" , SupportedSamplesText );
		options.threads = ToUnsigned( threads , "threads" , "threads must be 0 (every processor this process may run on) or a positive count; got " + py::repr( threads ).cast< std::string >() );
		return options;
	}

	/// The mesh from array-likes: positions of the vertices of triangles must be finite, normals (when given)
	/// finite (their row count is the library's to check).
	tanfield::Mesh ToMesh( py::handle verticesObject , py::handle trianglesObject , py::handle normalsObject , bool finitePositions )
	{
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		tanfield::Mesh mesh;
		mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		if( finitePositions ) RequireFiniteTrianglePositions( vertices , mesh.triangles );
		mesh.vertices = vertices.map;
		if( !normalsObject.is_none() )
		{
			const VectorRows normals = ToVectorRows( normalsObject , "normals" );
			RequireFinite( normals , "Normal" );
			mesh.normals = normals.map;
		}
		return mesh;
	}

	/// Constraint vectors, finite.
	VectorRows ToConstraintVectors( py::handle vectors )
	{
		VectorRows rows = ToVectorRows( vectors , "vectors" );
		RequireFinite( rows , "Constraint vector" );
		return rows;
	}

	/// The field, with the command line's warning when some of it is not finite (what degenerate triangles, zero
	/// normals or normals against the winding leave).
	py::array_t< double > FieldResult( tanfield::VectorArray &&field )
	{
		const Eigen::Index V = field.rows();
		Eigen::Index nonFinite = 0;
		for( Eigen::Index i=0 ; i<V ; i++ ) if( !std::isfinite( field( i , 0 ) ) || !std::isfinite( field( i , 1 ) ) || !std::isfinite( field( i , 2 ) ) ) nonFinite++;
		py::array_t< double > result = ToNumpy( std::move( field ) );
		if( nonFinite ) IssueWarnings( { tanfield::BuildMessage( "[WARNING]" , __FILE__ , __LINE__ , "tanfield.solve" , nonFinite , " of " , V , " vertices have non-finite vectors (degenerate triangles, zero normals or normals opposite to the face winding)" ) } );
		return result;
	}

	/// 0 when the file opens for reading, otherwise the errno of the failed open.
	int OpenError( const std::string &fileName )
	{
		errno = 0;
		std::FILE *file = std::fopen( fileName.c_str() , "rb" );
		if( !file ) return errno ? errno : EIO;
		std::fclose( file );
		return 0;
	}

	/// A file name from str, bytes or os.PathLike, as the bytes the file system sees.
	std::string ToFileName( py::handle path ){ return py::module_::import( "os" ).attr( "fsencode" )( path ).cast< std::string >(); }

	[[noreturn]] void RaiseOpenError( int error , const std::string &what , py::object path )
	{
		// OSError( errno , text , name ) is the errno's subclass (FileNotFoundError, PermissionError, ...).
		py::object exception = py::reinterpret_borrow< py::object >( PyExc_OSError )( error , what , path );
		PyErr_SetObject( reinterpret_cast< PyObject * >( Py_TYPE( exception.ptr() ) ) , exception.ptr() );
		throw py::error_already_set();
	}

	py::dict StatisticsDict( const tanfield::Statistics &s )
	{
		py::dict d;
		d["vertices"] = s.vertices , d["triangles"] = s.triangles;
		d["constrained_vertices"] = s.constrainedVertices , d["free_vertices"] = s.freeVertices;
		d["skipped_triangles"] = s.skippedTriangles;
		d["factor_nonzeros"] = s.factorNonZeros , d["factor_flops"] = s.factorFlops;
		d["assembly_seconds"] = s.assemblySeconds , d["factorization_seconds"] = s.factorizationSeconds;
		d["last_solve_seconds"] = s.lastSolveSeconds;
		return d;
	}

	/// A Solver and what Python asks of it. The lock keeps two Python threads from using one Solver at once
	/// (the library allows one caller per Solver); it is taken without the GIL.
	struct PythonSolver
	{
		std::unique_ptr< tanfield::Solver > solver;
		std::vector< std::uint64_t > constrained;
		tanfield::Options options;
		std::mutex mutex;
	};

	std::unique_ptr< PythonSolver > MakeSolver( py::object vertices , py::object triangles , py::object constrained , py::object normals , py::object energy , py::object samples , py::object threads )
	{
		auto result = std::make_unique< PythonSolver >();
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals , true );
		result->constrained = ToConstrained( constrained );
		result->options = ToOptions( energy , samples , threads );
		PythonSolver &s = *result;
		s.solver = RunReleased( [&]( void ){ return std::make_unique< tanfield::Solver >( mesh , s.constrained , s.options ); } );
		return result;
	}

	py::array_t< double > SolverSolve( PythonSolver &s , py::object vectors )
	{
		const VectorRows rows = ToConstraintVectors( vectors );
		return FieldResult( RunReleased( [&]( void ){ std::lock_guard< std::mutex > lock( s.mutex ) ; return s.solver->solve( rows.map ); } ) );
	}

	py::array_t< double > Solve( py::object vertices , py::object triangles , py::object constrainedObject , py::object vectors , py::object normals , py::object energy , py::object samples , py::object threads )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals , true );
		const std::vector< std::uint64_t > constrained = ToConstrained( constrainedObject );
		const VectorRows rows = ToConstraintVectors( vectors );
		// Checked before the factorisation, which would otherwise run for nothing; the text is Solver::solve's.
		if( !constrained.empty() && static_cast< std::size_t >( rows.rows() )!=constrained.size() )
			throw py::value_error( "Got " + std::to_string( rows.rows() ) + " constraint vectors for " + std::to_string( constrained.size() ) + " constrained vertices" );
		const tanfield::Options options = ToOptions( energy , samples , threads );
		return FieldResult( RunReleased( [&]( void ){ return tanfield::Solve( mesh , constrained , rows.map , options ); } ) );
	}

	double Energy( py::object vertices , py::object triangles , py::object fieldObject , py::object normals , py::object energy , py::object samples , py::object threads )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals , true );
		const VectorRows field = ToVectorRows( fieldObject , "field" );
		const tanfield::Options options = ToOptions( energy , samples , threads );
		return RunReleased( [&]( void ){ return tanfield::FieldEnergy( mesh , field.map , options ); } );
	}

	py::array_t< double > VertexNormals( py::object verticesObject , py::object trianglesObject )
	{
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		const tanfield::TriangleArray triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		return ToNumpy( RunReleased( [&]( void ){ return tanfield::VertexNormals( vertices.map , triangles ); } ) );
	}

	py::tuple ReadPly( py::object path )
	{
		const std::string fileName = ToFileName( path );
		tanfield::Mesh mesh;
		bool fileNormals = false;
		try
		{
			RunReleased( [&]( void ){ mesh = tanfield::ReadPly( fileName , nullptr , &fileNormals ); } );
		}
		catch( const tanfield::Error &e )
		{
			// A file that does not open is an OSError with the errno of the name the reader tried.
			const std::string prefix = "Failed to open file for reading: ";
			if( e.reason().compare( 0 , prefix.size() , prefix )!=0 ) throw;
			// "<name> (<reason>)": the name is what comes before the reason.
			std::string tried = e.reason().substr( prefix.size() );
			const size_t reason = tried.rfind( " (" );
			if( reason!=std::string::npos && !tried.empty() && tried.back()==')' ) tried.resize( reason );
			RaiseOpenError( OpenError( tried ) , "Failed to open file for reading" , py::module_::import( "os" ).attr( "fsdecode" )( py::bytes( tried ) ) );
		}
		// The reader's other reports (a face index not below the vertex count, say) are about the content.
		catch( const tanfield::Exception &e ){ throw py::value_error( e.reason() ); }
		py::object normals = py::none();
		if( fileNormals ) normals = ToNumpy( std::move( mesh.normals ) );
		return py::make_tuple( ToNumpy( std::move( mesh.vertices ) ) , ToNumpy( std::move( mesh.triangles ) ) , normals );
	}

	void WritePly( py::object path , py::object verticesObject , py::object trianglesObject , py::object normalsObject , py::object fieldObject , bool binary )
	{
		const std::string fileName = ToFileName( path );
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		tanfield::Mesh mesh;
		mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		const VectorRows field = ToVectorRows( fieldObject , "field" );
		const bool unitNormals = normalsObject.is_none();
		const VectorRows normals = ToVectorRows( unitNormals ? py::list() : normalsObject , "normals" );
		try
		{
			RunReleased( [&]( void )
			{
				if( unitNormals )
				{
					// The unit normals a solve uses, as the command line writes them.
					mesh.vertices = vertices.map;
					mesh.normals = tanfield::UnitNormals( mesh );
					tanfield::WritePly( fileName , vertices.map , mesh.triangles , mesh.normals , field.map , binary );
				}
				else tanfield::WritePly( fileName , vertices.map , mesh.triangles , normals.map , field.map , binary );
			} );
		}
		catch( const tanfield::InvalidInputError & ){ throw; }
		catch( const tanfield::Error &e )
		{
			// Past the checks of the input, writing can only fail on the file.
			PyErr_SetString( PyExc_OSError , e.reason().c_str() );
			throw py::error_already_set();
		}
	}

	py::tuple ReadConstraints( py::object path )
	{
		const std::string fileName = ToFileName( path );
		// The library reads a file it cannot open as no records (with a warning); here that is an OSError.
		if( const int error = OpenError( fileName ) ) RaiseOpenError( error , "Failed to open file for reading" , py::module_::import( "os" ).attr( "fsdecode" )( py::bytes( fileName ) ) );
		tanfield::Constraints constraints = RunReleased( [&]( void ){ return tanfield::ReadConstraints( fileName ); } );
		py::array_t< std::int64_t > indices( static_cast< py::ssize_t >( constraints.indices.size() ) );
		std::int64_t *out = indices.mutable_data();
		for( std::size_t i=0 ; i<constraints.indices.size() ; i++ )
		{
			if( constraints.indices[i]>static_cast< std::uint64_t >( INT64_MAX ) ) throw py::index_error( "Constraint " + std::to_string( i ) + " has vertex index " + std::to_string( constraints.indices[i] ) + ", beyond any mesh" );
			out[i] = static_cast< std::int64_t >( constraints.indices[i] );
		}
		return py::make_tuple( indices , ToNumpy( std::move( constraints.vectors ) ) );
	}

	/// A read-only view of the solver's normals that keeps the Python Solver alive.
	py::array SolverNormals( py::object self )
	{
		const tanfield::VectorArray &normals = self.cast< PythonSolver & >().solver->normals();
		py::array view( py::dtype::of< double >() , { static_cast< py::ssize_t >( normals.rows() ) , py::ssize_t( 3 ) } , { py::ssize_t( 3*sizeof( double ) ) , py::ssize_t( sizeof( double ) ) } , normals.data() , self );
		view.attr( "setflags" )( py::arg( "write" )=false );
		return view;
	}

	py::array_t< std::int64_t > SolverConstrained( const PythonSolver &s )
	{
		py::array_t< std::int64_t > indices( static_cast< py::ssize_t >( s.constrained.size() ) );
		std::copy( s.constrained.begin() , s.constrained.end() , indices.mutable_data() );
		return indices;
	}

	// The shared parts of the docstrings.
	const std::string MeshArguments =
		"vertices : array-like, (V, 3)\n"
		"    Vertex positions (any real dtype, any memory order; converted to float64). The vertices of\n"
		"    triangles must have finite positions.\n"
		"triangles : array-like of integers, (T, 3)\n"
		"    Vertex indices (0-based, int32, int64, unsigned, ...), counter-clockwise seen from the side\n"
		"    the normals point to. Every index must be in [0, V).\n";
	const std::string NormalsArgument =
		"normals : array-like, (V, 3), optional\n"
		"    Vertex normals of any length (they are normalised), finite. None: the area-weighted average\n"
		"    of each vertex's triangle normals, as the command line computes them.\n";
	const std::string OptionArguments =
		"energy : str or int, default \"connection\"\n"
		"    \"connection\" (0: the whole covariant derivative), \"hodge\" (1: divergence and curl) or\n"
		"    \"killing\" (2: the symmetric part of the derivative), in any case.\n"
		"samples : int, default 3\n"
		"    Quadrature points per triangle: 1, 3, 6, 12, 24 or 32.\n"
		"threads : int, default 0\n"
		"    Threads for the per-vertex and per-triangle loops and the factorisation; 0: the processors this\n"
		"    process may run on. The result does not depend on it.\n";
	const std::string SolverRaises =
		"Raises\n"
		"------\n"
		"ValueError\n"
		"    A wrong shape, a non-finite position, normal or vector, an unknown energy (\"Unrecognized energy\n"
		"    type: ...\"), an unsupported sample count (\"Only quadrature samples in {1,3,6,12,24,32}\n"
		"    supported\"), no constraint (\"Need at least one constraint vertex\").\n"
		"IndexError\n"
		"    A triangle or constrained index outside the mesh (\"Constrain index i out of bounds: v >= V\")\n"
		"    or negative.\n"
		"TypeError\n"
		"    Indices that are not integers, values that are not numbers.\n"
		"tanfield.FactorizationError\n"
		"    \"Failed to factorize system\": the constraints do not determine the field (a free vertex in no\n"
		"    triangle, a part of the mesh without constraints where a field of zero energy exists).\n";
	const std::string Threading =
		"The GIL is released while the library works, so calls on other Python threads run meanwhile.\n"
		"Library warnings are issued as tanfield.TanfieldWarning after the call.\n";
}

PYBIND11_MODULE( tanfield , m )
{
	m.doc() =
		"Smooth tangent vector fields on triangle meshes from sparse vertex constraints.\n"
		"\n"
		"Each vertex gets a vector of its tangent plane; at the constrained vertices it equals the given\n"
		"vector projected onto the tangent plane, elsewhere it minimises a smoothness energy (Connection,\n"
		"Hodge or Killing) integrated on the mesh's Phong surface. Arrays are numpy arrays: positions,\n"
		"normals and vectors (V, 3) float64, triangles (T, 3) integer vertex indices.\n"
		"\n"
		"    solve            the field in one call\n"
		"    Solver           factor once, solve for many sets of constraint vectors\n"
		"    energy           the energy of any field\n"
		"    vertex_normals   area-weighted vertex normals\n"
		"    read_ply, write_ply, read_constraints   files as the command line reads and writes them\n"
		"\n"
		"Errors: ValueError / IndexError / TypeError for bad input, tanfield.FactorizationError when the\n"
		"system cannot be factorised, OSError for files; the messages are the command line's. Warnings of\n"
		"the library are issued as tanfield.TanfieldWarning.\n"
		"\n"
		"The module changes no setting of the process. The factorisation runs on the module's own threads and\n"
		"calls no BLAS, so fields are the command line's bit for bit, for any threads value, whatever the\n"
		"environment (OPENBLAS_NUM_THREADS, OMP_* variables) says.";
	m.attr( "__version__" ) = tanfield::Version();

	RegisterReports( m );

	m.def( "solve" , &Solve ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "constrained" ) , py::arg( "vectors" ) ,
		py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 ,
		( "Computes the smooth tangent field with vectors prescribed at some vertices.\n"
		"\n"
		"The same as Solver(vertices, triangles, constrained, ...).solve(vectors). The numbers are the same\n"
		"bit for bit for any thread count and equal the command line's text output bit for bit (on the same\n"
		"machine: the dense kernels are chosen by the processor).\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"constrained : array-like of integers, (K,)\n"
		"    Indices of the constrained vertices, at least one; a vertex may repeat (the later vector wins).\n"
		"vectors : array-like, (K, 3)\n"
		"    One finite vector per entry of constrained, in mesh coordinates; each is projected onto its\n"
		"    vertex's tangent plane, so it need not be tangent or of unit length.\n" + NormalsArgument + OptionArguments +
		"\n"
		"Returns\n"
		"-------\n"
		"numpy.ndarray, (V, 3) float64\n"
		"    One tangent vector per vertex; the constrained vertices get their projected vectors exactly.\n"
		"\n" + SolverRaises + "\n" + Threading ).c_str() );

	py::class_< PythonSolver >( m , "Solver" ,
		"The factored system of one mesh, constrained vertex set and options.\n"
		"\n"
		"Building it does the expensive part (frames, assembly, ordering and Cholesky factorisation); solve()\n"
		"then gives the field for any vectors at the same vertices in a fraction of that time. A Solver may\n"
		"be used from several Python threads (calls on one Solver take turns; separate Solvers run at once)." )
		.def( py::init( &MakeSolver ) ,
			py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "constrained" ) ,
			py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 ,
			( "Builds and factors the system.\n"
			"\n"
			"Parameters\n"
			"----------\n" + MeshArguments +
			"constrained : array-like of integers, (K,)\n"
			"        Indices of the constrained vertices, at least one; repeats allowed.\n" + NormalsArgument + OptionArguments +
			"\n" + SolverRaises + "\n" + Threading ).c_str() )
		.def( "solve" , &SolverSolve , py::arg( "vectors" ) ,
			"The field for new vectors at the constrained vertices.\n"
			"\n"
			"Parameters\n"
			"----------\n"
			"vectors : array-like, (K, 3)\n"
			"    One finite vector per entry of the constructor's constrained list, in that order; each is\n"
			"    projected onto its vertex's tangent plane; for a vertex listed twice the later vector wins.\n"
			"\n"
			"Returns\n"
			"-------\n"
			"numpy.ndarray, (V, 3) float64\n"
			"    The same bits as tanfield.solve with these vectors.\n"
			"\n"
			"Raises\n"
			"------\n"
			"ValueError\n"
			"    A wrong shape or row count, or a non-finite vector.\n"
			"\n"
			"The GIL is released during the solve." )
		.def_property_readonly( "normals" , &SolverNormals ,
			"The unit vertex normals the solver uses, (V, 3) float64, read-only." )
		.def_property_readonly( "constrained" , &SolverConstrained ,
			"The constrained vertex indices as given to the constructor, (K,) int64 (a copy)." )
		.def_property_readonly( "statistics" , []( const PythonSolver &s ){ return StatisticsDict( s.solver->statistics() ); } ,
			"Sizes and stage times, a dict: vertices, triangles, constrained_vertices (distinct),\n"
			"free_vertices, skipped_triangles (degenerate triangles left out of the energy), factor_nonzeros,\n"
			"factor_flops, assembly_seconds, factorization_seconds, last_solve_seconds." )
		.def_property_readonly( "energy" , []( const PythonSolver &s ){ return std::string( tanfield::EnergyName( s.options.energy ) ); } ,
			"The energy's name: \"Connection\", \"Hodge\" or \"Killing\"." )
		.def_property_readonly( "samples" , []( const PythonSolver &s ){ return s.options.samples; } ,
			"Quadrature points per triangle." )
		.def( "__repr__" , []( const PythonSolver &s )
		{
			const tanfield::Statistics &st = s.solver->statistics();
			return "tanfield.Solver(" + std::to_string( st.vertices ) + " vertices, " + std::to_string( st.triangles ) + " triangles, " + std::to_string( s.constrained.size() ) + " constrained, energy='" + tanfield::EnergyName( s.options.energy ) + "', samples=" + std::to_string( s.options.samples ) + ")";
		} );

	m.def( "energy" , &Energy ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "field" ) ,
		py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 ,
		( "The energy of a field: v^T D v, the quadratic form the solve minimises.\n"
		"\n"
		"Of all fields that agree with the projected constraints at the constrained vertices and are\n"
		"tangent elsewhere, the solution of tanfield.solve has the smallest energy. Non-negative up to\n"
		"rounding.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"field : array-like, (V, 3)\n"
		"    One vector per vertex (normal components count too).\n" + NormalsArgument + OptionArguments +
		"\n"
		"Returns\n"
		"-------\n"
		"float\n"
		"\n"
		"Raises\n"
		"------\n"
		"ValueError, IndexError, TypeError\n"
		"    As for tanfield.solve.\n"
		"\n" + Threading ).c_str() );

	m.def( "vertex_normals" , &VertexNormals , py::arg( "vertices" ) , py::arg( "triangles" ) ,
		( "Area-weighted vertex normals, unnormalised.\n"
		"\n"
		"Each vertex gets the sum of its triangles' cross products (p1 - p0) x (p2 - p0), twice the area\n"
		"times the unit normal; degenerate triangles add nothing. These are the normals used when a mesh\n"
		"has none.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"\n"
		"Returns\n"
		"-------\n"
		"numpy.ndarray, (V, 3) float64\n" ).c_str() );

	m.def( "read_ply" , &ReadPly , py::arg( "path" ) ,
		"Reads a triangle mesh from a PLY file (ASCII or binary, any scalar types).\n"
		"\n"
		"Parameters\n"
		"----------\n"
		"path : str, bytes or os.PathLike\n"
		"    The file, opened as named; only when no such file exists and the name does not end in \".ply\"\n"
		"    (any case) is the name with \".ply\" tried, as the command line does (\"examples/bunny\" reads\n"
		"    examples/bunny.ply).\n"
		"\n"
		"Returns\n"
		"-------\n"
		"(vertices, triangles, normals)\n"
		"    vertices (V, 3) float64; triangles (T, 3) uint32; normals (V, 3) float64 as stored in the file\n"
		"    (not normalised), or None when the file's vertices have no nx, ny, nz.\n"
		"\n"
		"Raises\n"
		"------\n"
		"OSError\n"
		"    The file cannot be opened (FileNotFoundError, PermissionError, ...; filename is the name tried).\n"
		"ValueError\n"
		"    The file is not a PLY triangle mesh; the message says what and where (\"Expected polygon with 3\n"
		"    vertices: 4\", ...).\n"
		"\n"
		"Reader warnings are issued as tanfield.TanfieldWarning. The GIL is released while reading." );

	m.def( "write_ply" , &WritePly ,
		py::arg( "path" ) , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "normals" ) , py::arg( "field" ) , py::arg( "binary" )=true ,
		"Writes a mesh with one vector per vertex to a PLY file, as the command line's --out does.\n"
		"\n"
		"The vertex element has the double properties x, y, z, nx, ny, nz, vf_0, vf_1, vf_2, the face element\n"
		"a vertex_indices list.\n"
		"\n"
		"Parameters\n"
		"----------\n"
		"path : str, bytes or os.PathLike\n"
		"vertices : array-like, (V, 3)\n"
		"triangles : array-like of integers, (T, 3), each index in [0, V)\n"
		"normals : array-like, (V, 3), or None\n"
		"    Written as given; None: the unit normals a solve uses (area-weighted, normalised).\n"
		"field : array-like, (V, 3)\n"
		"binary : bool, default True\n"
		"    Binary in the machine's byte order, or ASCII (numbers in the shortest text that reads back to the\n"
		"    same double).\n"
		"\n"
		"Raises\n"
		"------\n"
		"OSError\n"
		"    The file cannot be written (\"Failed to open file for writing: ...\").\n"
		"ValueError, IndexError, TypeError\n"
		"    Wrong shapes or indices.\n"
		"\n"
		"The GIL is released while writing." );

	m.def( "read_constraints" , &ReadConstraints , py::arg( "path" ) ,
		"Reads a constraint file: whitespace-separated records \"index x y z\".\n"
		"\n"
		"Records are kept in file order, repeats included. Reading stops at the first word that is not part\n"
		"of such a record, with a tanfield.TanfieldWarning; the complete records before it are returned.\n"
		"\n"
		"Parameters\n"
		"----------\n"
		"path : str, bytes or os.PathLike\n"
		"\n"
		"Returns\n"
		"-------\n"
		"(indices, vectors)\n"
		"    indices (K,) int64, vectors (K, 3) float64 (as written, not projected).\n"
		"\n"
		"Raises\n"
		"------\n"
		"OSError\n"
		"    The file cannot be opened." );
}
