// The Python module tanfield: the library's solve, energies, normals and files on numpy arrays.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "tanfield/tanfield.h"

#include <cerrno>
#include <cstdio>

#include "ArrayInput.h"
#include "MeshObject.h"
#include "Reports.h"

namespace py = pybind11;
using namespace tanfield_python;

namespace
{
	/// operator.index( value ), raising what __index__ raises.
	py::int_ Index( py::handle value )
	{
		// PyNumber_Index hands back a new reference, or null with a Python error set, so the null
		// test has to come before the value is used. The steal below takes over that one
		// reference; borrowing there instead would leak an integer on each call.
		PyObject *number = PyNumber_Index( value.ptr() );
		if( !number ) throw py::error_already_set();
		return py::reinterpret_steal< py::int_ >( number );
	}

	/// "connection", "hodge", "killing" in any case, or 0, 1, 2 (Python or numpy integers, not bools): the
	/// library's names and numbers, with its message for anything else.
	tanfield::Energy ToEnergy( py::handle value )
	{
		// A string goes to the library as it stands, digits included, so "1" and 1 arrive as the
		// same text.
		if( py::isinstance< py::str >( value ) ) return tanfield::EnergyFromText( value.cast< std::string >() );
		// Index turns a numpy integer into a Python int before repr, because repr of a numpy
		// scalar may carry its type name while the int gives bare digits: numpy.int64(1) becomes 1
		// and then the text "1". Bools must be kept out by hand, since Python's bool is a subclass
		// of int and True would otherwise select energy 1.
		if( !py::isinstance< py::bool_ >( value ) && PyIndex_Check( value.ptr() ) ) return tanfield::EnergyFromText( py::repr( Index( value ) ).cast< std::string >() );
		// Whatever is left (None, a float, a bool) is passed on as its repr, so True arrives as
		// "True" and 1.0 as "1.0", and the library's message can quote what the caller wrote.
		return tanfield::EnergyFromText( py::repr( value ).cast< std::string >() );
	}

	/// A Python integer (TypeError for anything else), or nothing when it is outside [0, UINT_MAX].
	std::optional< unsigned int > ToUnsigned( py::handle value , const char *name )
	{
		// Two kinds of bad input are kept apart here: a wrong type raises at once, while an
		// integer of the wrong size comes back as nothing and lets the caller choose the report.
		// Bools have __index__ too, so they need their own test to be refused.
		if( py::isinstance< py::bool_ >( value ) || !PyIndex_Check( value.ptr() ) ) throw py::type_error( std::string( name ) + " must be an integer; got " + py::repr( value ).cast< std::string >() );
		const py::int_ number = Index( value );
		// The value -1 is both a legal result and the sign of an overflow, so PyErr_Occurred
		// decides between them. For 2**70 an OverflowError is pending and must be cleared, or a
		// later Python call would trip over it. A plain -1 has no error pending and fails the
		// range test instead. 2**40 fits a long long but exceeds a 32-bit UINT_MAX, so it gives
		// nothing as well.
		const long long n = PyLong_AsLongLong( number.ptr() );
		if( n==-1 && PyErr_Occurred() ) PyErr_Clear();
		else if( n>=0 && n<=static_cast< long long >( UINT_MAX ) ) return static_cast< unsigned int >( n );
		return std::nullopt;
	}

	/// True or False (Python's or numpy's), else TypeError naming the argument.
	bool ToFlag( py::handle value , const char *name )
	{
		// numpy.bool_ does not derive from Python's bool, hence the second test. Integers are
		// refused, so memory_check=1 is a TypeError. Comparing with 1 matters because
		// PyObject_IsTrue returns -1 on an error, which would otherwise convert to true.
		if( py::isinstance< py::bool_ >( value ) || py::isinstance( value , py::module_::import( "numpy" ).attr( "bool_" ) ) ) return PyObject_IsTrue( value.ptr() )==1;
		throw py::type_error( std::string( name ) + " must be True or False; got " + py::repr( value ).cast< std::string >() );
	}

	/// The options; which sample counts and energies there are is the library's to check, with its messages.
	tanfield::Options ToOptions( py::handle energy , py::handle samples , py::handle threads , py::handle memoryCheck=py::bool_( true ) , py::handle symmetry=py::int_( 1 ) )
	{
		// The options are converted one after another, so with several bad arguments the exception
		// is about the first in this order: symmetry, memory_check, energy, samples, threads. The
		// conversions call into Python and need the GIL, which is why callers finish them before
		// RunReleased.
		tanfield::Options options;
		// 0 has no field: the library refuses it, with its message, as any other unsupported count.
		options.symmetry = ToUnsigned( symmetry , "symmetry" ).value_or( 0u );
		options.memoryCheck = ToFlag( memoryCheck , "memory_check" );
		options.energy = ToEnergy( energy );
		// A count outside unsigned int has no rule, nor has 0 (a rule has points): the library reports either.
		options.samples = ToUnsigned( samples , "samples" ).value_or( 0u );
		// Falling back to 0, as symmetry and samples do, would not work here: 0 is a valid thread
		// count meaning every processor, so threads=-1 would quietly run on all of them. An
		// out-of-range count therefore raises its own ValueError.
		const std::optional< unsigned int > threadCount = ToUnsigned( threads , "threads" );
		if( !threadCount ) throw py::value_error( "threads must be 0 (every processor this process may run on) or a positive count; got " + py::repr( threads ).cast< std::string >() );
		options.threads = *threadCount;
		return options;
	}

	/// The mesh from array-likes. That the positions of the vertices of triangles, the normals and the constraint
	/// vectors are finite is the library's check, with the texts the command line gives.
	tanfield::Mesh ToMesh( py::handle verticesObject , py::handle trianglesObject , py::handle normalsObject )
	{
		// The vertices are converted first because their row count is the bound for the triangle
		// indices: with 4 vertices, index 3 passes and index 4 raises IndexError. Both triangles
		// and positions end up in the mesh, so nothing in it refers to the caller's arrays after
		// the return.
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		tanfield::Mesh mesh;
		mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		mesh.vertices = vertices.map;
		// The VectorRows made here is a temporary that dies at the end of this statement.
		// Assigning its map copies the numbers into the mesh before that; keeping the map itself
		// would leave a pointer into an array that may be gone. With None the normals stay empty,
		// which stands for area-weighted ones.
		if( !normalsObject.is_none() ) mesh.normals = ToVectorRows( normalsObject , "normals" ).map;
		return mesh;
	}

	/// Weights from None (every constraint hard: no list), a number (every constraint) or one per constraint;
	/// numpy.inf is hard. Their values are the library's to check.
	std::optional< std::vector< double > > ToWeights( py::handle object , std::size_t constraints )
	{
		// Nothing, as opposed to a list of infinities, makes the callers choose the library
		// overload that takes no weights at all.
		if( object.is_none() ) return std::nullopt;
		py::array_t< double , py::array::c_style | py::array::forcecast > array;
		// ensure returns an empty array instead of raising when the conversion fails, so a failure
		// shows up in the test below as a false array and gets one uniform message. The C-style
		// flag makes the data contiguous, which the pointer arithmetic further down relies on; a
		// strided slice such as w[::2] is copied.
		try{ array = py::array_t< double , py::array::c_style | py::array::forcecast >::ensure( object ); }
		catch( const py::error_already_set & ){}
		// The test of the array comes first so that ndim is not asked of an empty handle. Strings
		// and bytes need a separate refusal because numpy can parse a text such as "2.5" into a
		// number. A column of shape (K, 1) has two dimensions and is refused too.
		if( !array || array.ndim()>1 || ( py::isinstance< py::str >( object ) || py::isinstance< py::bytes >( object ) ) )
			throw py::type_error( "weights must be a number or a sequence of numbers, one per constraint; got " + py::repr( object ).cast< std::string >() );
		// A bare number becomes a 0-D array with one element, repeated for each constraint: 0.5
		// with three constraints gives 0.5, 0.5, 0.5. This is why callers must convert the
		// constrained list before the weights.
		if( array.ndim()==0 ) return std::vector< double >( constraints , *array.data() );
		// The length is not compared with the constraint count here; a list of another length is
		// passed on as it is.
		return std::vector< double >( array.data() , array.data() + array.size() );
	}

	// The name given here is the one that shape and dtype errors show, so it has to match the
	// Python argument.
	VectorRows ToConstraintVectors( py::handle vectors ){ return ToVectorRows( vectors , "vectors" ); }

	/// An N-field (V, N, 3): each vertex's N unit directions (tanfield::Directions) times the field's magnitude there;
	/// a vector field (N = 1) as it is, (V, 3).
	py::array_t< double > DirectionsResult( py::array_t< double > field , const tanfield::VectorArray &unitNormals , unsigned int symmetry )
	{
		// A vector field returns before anything is computed, so unitNormals goes unused for it.
		// Callers that would have to compute the normals specially test the symmetry themselves,
		// since arguments are evaluated before this line is reached.
		if( symmetry==1 ) return field;
		// The map points into the numpy array that field holds; field is a parameter taken by
		// value, so its reference keeps the memory alive until the function returns.
		const Eigen::Map< const tanfield::VectorArray > rows( field.data() , field.shape( 0 ) , 3 );
		const tanfield::DirectionArray directions = tanfield::Directions( unitNormals , rows , symmetry );
		const Eigen::VectorXd magnitudes = tanfield::Magnitudes( rows );
		py::array_t< double > result( { static_cast< py::ssize_t >( rows.rows() ) , static_cast< py::ssize_t >( symmetry ) , py::ssize_t( 3 ) } );
		double *out = result.mutable_data();
		// The output is filled front to back, which works because the C order of (V, N, 3) is the
		// row order of directions, with 3 N columns per vertex. For N = 4 there are 12 columns,
		// and column 7 lands in direction 2, component 1. One magnitude scales the whole row, so a
		// vertex's N directions share their length. The column count must equal 3 N, or the
		// pointer would not stay in step with the result.
		for( Eigen::Index i=0 ; i<rows.rows() ; i++ ) for( Eigen::Index k=0 ; k<directions.cols() ; k++ ) *out++ = directions( i , k ) * magnitudes[i];
		return result;
	}

	/// A field given as (V, 3) or as an N-field (V, N, 3), whose direction 0 names it.
	VectorRows ToFieldRows( py::handle object )
	{
		py::object field = py::reinterpret_borrow< py::object >( object );
		py::object array = py::module_::import( "numpy" ).attr( "asarray" )( field );
		// This is field[:, 0, :], so a (10, 4, 3) cross field becomes a (10, 3) array of first
		// directions. Arrays with any other number of dimensions skip this step and are judged by
		// ToVectorRows, whose ValueError names the shape. For N above 1 the slice is a strided
		// view, which ToVectorRows then copies into contiguous rows.
		if( array.attr( "ndim" ).cast< int >()==3 ) field = array[ py::make_tuple( py::slice( py::none() , py::none() , py::none() ) , 0 , py::slice( py::none() , py::none() , py::none() ) ) ];
		return ToVectorRows( field , "field" );
	}

	/// The field, with the command line's warning when some of it is not finite (what degenerate triangles, zero
	/// normals or normals against the winding leave).
	py::array_t< double > FieldResult( tanfield::VectorArray &&field , const char *function="tanfield.solve" )
	{
		const Eigen::Index V = field.rows();
		// The count has to be taken before ToNumpy, which moves the rows out of field. A vertex
		// counts once however many of its components are NaN or infinite.
		Eigen::Index nonFinite = 0;
		for( Eigen::Index i=0 ; i<V ; i++ ) if( !std::isfinite( field( i , 0 ) ) || !std::isfinite( field( i , 1 ) ) || !std::isfinite( field( i , 2 ) ) ) nonFinite++;
		py::array_t< double > result = ToNumpy( std::move( field ) );
		// The warning is raised after the array exists and does not change it: the non-finite rows
		// are returned as they are. The wording follows the count, so one bad vertex of 8 reads "1
		// of 8 vertices has a non-finite vector" and two read "2 of 8 vertices have non-finite
		// vectors".
		if( nonFinite ) IssueWarnings( { tanfield::BuildMessage( "[WARNING]" , __FILE__ , __LINE__ , function , nonFinite , " of " , V , nonFinite==1 ? " vertices has a non-finite vector" : " vertices have non-finite vectors" , " (degenerate triangles, zero normals or normals opposite to the face winding)" ) } );
		return result;
	}

	/// 0 when the file opens for reading, otherwise the errno of the failed open.
	int OpenError( const std::string &fileName )
	{
		// Clearing errno first lets a failure that sets no errno be told apart from an old value
		// left by an earlier call. In that case EIO is returned, because 0 is reserved for success
		// and callers test the result as a flag.
		errno = 0;
		std::FILE *file = std::fopen( fileName.c_str() , "rb" );
		if( !file ) return errno ? errno : EIO;
		std::fclose( file );
		return 0;
	}

	/// A file name from str, bytes or os.PathLike, as the bytes the file system sees.
	std::string ToFileName( py::handle path ){ return py::module_::import( "os" ).attr( "fsencode" )( path ).cast< std::string >(); }

	// This builds a Python exception from an errno and throws it as a C++ one, so the caller needs
	// no return path. The GIL must be held. With ENOENT the constructor call returns a
	// FileNotFoundError, and path becomes its filename attribute.
	[[noreturn]] void RaiseOpenError( int error , const std::string &what , py::object path )
	{
		// OSError( errno , text , name ) is the errno's subclass (FileNotFoundError, PermissionError, ...).
		py::object exception = py::reinterpret_borrow< py::object >( PyExc_OSError )( error , what , path );
		// The type is read from the object itself: calling OSError with an errno may give a
		// subclass, and raising with PyExc_OSError alone would not state the actual class. The
		// error must be set before error_already_set is constructed, because that constructor
		// fetches the pending Python error.
		PyErr_SetObject( reinterpret_cast< PyObject * >( Py_TYPE( exception.ptr() ) ) , exception.ptr() );
		throw py::error_already_set();
	}

	// The dict is a new snapshot at each call, so changing it in Python does not reach the solver,
	// and a dict fetched before a solve keeps the old last_solve_seconds. The keys are what Python
	// code looks up; renaming one breaks callers without any compile error.
	py::dict StatisticsDict( const tanfield::Statistics &s )
	{
		py::dict d;
		d["vertices"] = s.vertices , d["triangles"] = s.triangles;
		d["constrained_vertices"] = s.constrainedVertices , d["soft_vertices"] = s.softVertices , d["free_vertices"] = s.freeVertices;
		d["skipped_triangles"] = s.skippedTriangles;
		d["factor_nonzeros"] = s.factorNonZeros , d["factor_flops"] = s.factorFlops;
		d["assembly_seconds"] = s.assemblySeconds , d["factorization_seconds"] = s.factorizationSeconds;
		d["last_solve_seconds"] = s.lastSolveSeconds;
		d["ordering_route"] = s.orderingRoute;
		return d;
	}

	/// A Solver and what Python asks of it. The lock keeps two Python threads from using one Solver at once
	/// (the library allows one caller per Solver); it is taken without the GIL.
	struct PythonSolver
	{
		// The mutex makes this struct neither copyable nor movable, so it is created once on the
		// heap and passed around by unique_ptr, which pybind11 takes over as the Python object's
		// holder.
		std::unique_ptr< tanfield::Solver > solver;
		// The list is kept as the caller gave it, repeats and order included, because the vectors
		// passed to solve are matched to it entry by entry and the constrained property returns
		// it.
		std::vector< std::uint64_t > constrained;
		// The options are kept for the properties and for SolverSolve, which needs the symmetry to
		// decide the shape of its result.
		tanfield::Options options;
		std::mutex mutex;
	};

	// All Python arguments are first converted to C++ values with the GIL held, then the expensive
	// construction runs without it. If a conversion or the construction throws, the half-filled
	// result is freed by its unique_ptr and no Solver object appears in Python.
	std::unique_ptr< PythonSolver > MakeSolver( py::object vertices , py::object triangles , py::object constrained , py::object normals , py::object energy , py::object samples , py::object threads , py::object weightsObject , py::object memoryCheck , py::object symmetry )
	{
		auto result = std::make_unique< PythonSolver >();
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		result->constrained = ToConstrained( constrained );
		// The size of the constrained list is needed here to spread a single number over the
		// constraints, so this line must stay after ToConstrained.
		const std::optional< std::vector< double > > weights = ToWeights( weightsObject , result->constrained.size() );
		result->options = ToOptions( energy , samples , threads , memoryCheck , symmetry );
		PythonSolver &s = *result;
		// Whether weights were given selects the constructor, and the choice holds for the life of
		// the Solver: later solves change the vectors but not the weights. The lambda reads C++
		// data alone, as it must while the GIL is released.
		s.solver = RunReleased( [&]( void ){ return weights ? std::make_unique< tanfield::Solver >( mesh , s.constrained , *weights , s.options ) : std::make_unique< tanfield::Solver >( mesh , s.constrained , s.options ); } );
		return result;
	}

	// The Python array is converted before the lock is taken, so a bad shape raises without making
	// other threads wait.
	py::array_t< double > SolverSolve( PythonSolver &s , py::object vectors )
	{
		const VectorRows rows = ToConstraintVectors( vectors );
		// The lock is taken inside the released section, so a thread waiting for its turn does not
		// hold the GIL and block the rest of Python. It covers just the library call and is
		// dropped when the lambda returns, before the GIL is taken back; a thread holding the lock
		// therefore does not wait for a GIL owner that wants the same lock. rows outlives the call
		// and keeps the mapped memory valid.
		return DirectionsResult( FieldResult( RunReleased( [&]( void ){ std::lock_guard< std::mutex > lock( s.mutex ) ; return s.solver->solve( rows.map ); } ) ) , s.solver->normals() , s.options.symmetry );
	}

	// The one-call form converts and checks everything under the GIL, then solves without it.
	// Because the conversions run in sequence, the first bad argument decides the exception: mesh,
	// constrained, weights, vectors, their count, and last the options.
	py::array_t< double > Solve( py::object vertices , py::object triangles , py::object constrainedObject , py::object vectors , py::object normals , py::object energy , py::object samples , py::object threads , py::object weightsObject , py::object memoryCheck , py::object symmetry )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		const std::vector< std::uint64_t > constrained = ToConstrained( constrainedObject );
		const std::optional< std::vector< double > > weights = ToWeights( weightsObject , constrained.size() );
		// The row count is compared with the constraint count just below: 2 vectors for 3 vertices
		// gives "Got 2 constraint vectors for 3 constrained vertices". An empty constrained list
		// skips that comparison, so the library's own report about the missing constraint is the
		// one that appears rather than a message about counts.
		const VectorRows rows = ToConstraintVectors( vectors );
		// Checked before the factorisation, which would otherwise run for nothing; the text is Solver::solve's.
		if( !constrained.empty() && static_cast< std::size_t >( rows.rows() )!=constrained.size() )
			throw py::value_error( "Got " + std::to_string( rows.rows() ) + ( rows.rows()==1 ? " constraint vector for " : " constraint vectors for " ) + std::to_string( constrained.size() ) + ( constrained.size()==1 ? " constrained vertex" : " constrained vertices" ) );
		const tanfield::Options options = ToOptions( energy , samples , threads , memoryCheck , symmetry );
		py::array_t< double > field = FieldResult( RunReleased( [&]( void ){ return weights ? tanfield::Solve( mesh , constrained , rows.map , *weights , options ) : tanfield::Solve( mesh , constrained , rows.map , options ); } ) );
		// The test is repeated here, although DirectionsResult makes it too, so that a vector
		// field does not pay for UnitNormals. For N above 1 the unit normals are computed again
		// from the mesh, since tanfield::Solve returns nothing but the field.
		return options.symmetry==1 ? field : DirectionsResult( field , tanfield::UnitNormals( mesh ) , options.symmetry );
	}

	// This accepts what the solve functions return, (V, 3) or (V, N, 3), so a result can be passed
	// straight back with the same symmetry. Of an N-field only direction 0 enters the energy.
	double Energy( py::object vertices , py::object triangles , py::object fieldObject , py::object normals , py::object energy , py::object samples , py::object threads , py::object symmetry )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		const VectorRows field = ToFieldRows( fieldObject );
		// The energy function has no memory_check argument, so the default value is filled in to
		// reach the symmetry parameter behind it.
		const tanfield::Options options = ToOptions( energy , samples , threads , py::bool_( true ) , symmetry );
		return RunReleased( [&]( void ){ return tanfield::FieldEnergy( mesh , field.map , options ); } );
	}

	// The constraint conversions of Solve have no part here, as the problem has none. The result
	// is a pair of the field and a Python float.
	py::tuple Smoothest( py::object vertices , py::object triangles , py::object normals , py::object energy , py::object samples , py::object threads , py::object memoryCheck , py::object symmetry )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		const tanfield::Options options = ToOptions( energy , samples , threads , memoryCheck , symmetry );
		tanfield::SmoothestResult result = RunReleased( [&]( void ){ return tanfield::SmoothestField( mesh , options ); } );
		// Moving the field out leaves result.eigenvalue untouched, so it can still be read on the
		// next line. The function name is passed so that a warning about non-finite vectors names
		// tanfield.smoothest and not the default, tanfield.solve.
		py::array_t< double > field = FieldResult( std::move( result.field ) , "tanfield.smoothest" );
		return py::make_tuple( options.symmetry==1 ? field : DirectionsResult( field , tanfield::UnitNormals( mesh ) , options.symmetry ) , result.eigenvalue );
	}

	// One body serves two Python functions. perVertex picks the library call and with it the
	// length of the result: one entry per vertex when true, one per triangle when false.
	py::array_t< double > Singularities( py::object vertices , py::object triangles , py::object fieldObject , py::object normals , py::object symmetryObject , bool perVertex )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		const VectorRows field = ToFieldRows( fieldObject );
		// An integer that does not fit, such as -1, becomes 0 here and is left for the library to
		// judge; a value that is no integer has already raised TypeError.
		const unsigned int symmetry = ToUnsigned( symmetryObject , "symmetry" ).value_or( 0u );
		const Eigen::VectorXd indices = RunReleased( [&]( void ){ return perVertex ? tanfield::VertexSingularities( mesh , field.map , symmetry ) : tanfield::Singularities( mesh , field.map , symmetry ); } );
		// The values are copied into an array numpy owns, because the Eigen vector is a local that
		// ends with this function.
		py::array_t< double > result( static_cast< py::ssize_t >( indices.size() ) );
		std::copy( indices.data() , indices.data() + indices.size() , result.mutable_data() );
		return result;
	}

	// No Mesh is built: the map reads the caller's positions directly when they are already
	// C-ordered float64. Both vertices and triangles must stay in scope until RunReleased returns,
	// since the lambda refers to them.
	py::array_t< double > VertexNormals( py::object verticesObject , py::object trianglesObject )
	{
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		const tanfield::TriangleArray triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		return ToNumpy( RunReleased( [&]( void ){ return tanfield::VertexNormals( vertices.map , triangles ); } ) );
	}

	// The mesh is filled without normals, as this function takes none. The indices and tangents
	// come back as a pair in the order that solve and Solver take constrained and vectors.
	py::tuple BoundaryTangents( py::object verticesObject , py::object trianglesObject , py::object symmetryObject )
	{
		const unsigned int symmetry = ToUnsigned( symmetryObject , "symmetry" ).value_or( 0u );
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		tanfield::Mesh mesh;
		mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		mesh.vertices = vertices.map;
		tanfield::Constraints boundary = RunReleased( [&]( void ){ return tanfield::BoundaryTangents( mesh , symmetry ); } );
		py::array_t< std::int64_t > indices( static_cast< py::ssize_t >( boundary.indices.size() ) );
		// The library's unsigned 64-bit indices are narrowed to int64 one by one. They are
		// positions in a mesh held in memory, so they stay far below the limit of the signed type.
		std::copy( boundary.indices.begin() , boundary.indices.end() , indices.mutable_data() );
		return py::make_tuple( indices , ToNumpy( std::move( boundary.vectors ) ) );
	}

	// The surface's shape: principal curvatures, the soft constraints along them, and the creases' tangents.

	py::array_t< double > ValuesToNumpy( const Eigen::VectorXd &values )
	{
		py::array_t< double > result( static_cast< py::ssize_t >( values.size() ) );
		std::copy( values.data() , values.data() + values.size() , result.mutable_data() );
		return result;
	}

	// This makes an independent int64 copy. A value above INT64_MAX would not survive the change
	// of sign, so it suits indices of an existing mesh; ReadConstraints, whose numbers come
	// straight from a file, checks the range itself.
	py::array_t< std::int64_t > IndicesToNumpy( const std::vector< std::uint64_t > &indices )
	{
		py::array_t< std::int64_t > result( static_cast< py::ssize_t >( indices.size() ) );
		std::copy( indices.begin() , indices.end() , result.mutable_data() );
		return result;
	}

	py::tuple PrincipalCurvatures( py::object vertices , py::object triangles , py::object normals )
	{
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		tanfield::Curvatures c = RunReleased( [&]( void ){ return tanfield::PrincipalCurvatures( mesh ); } );
		// The curvatures are copied, while the two direction arrays are moved and handed to numpy
		// without a copy. The arguments of make_tuple may be evaluated in any order, which does no
		// harm because each one touches a different member of c.
		return py::make_tuple( ValuesToNumpy( c.k1 ) , ValuesToNumpy( c.k2 ) , ToNumpy( std::move( c.d1 ) ) , ToNumpy( std::move( c.d2 ) ) );
	}

	// The triple is laid out for use as constrained, vectors and weights, one entry of each per
	// constraint. The weights are returned separately so that the caller can scale them before a
	// solve.
	py::tuple CurvatureAlignment( py::object vertices , py::object triangles , py::object normals , py::object symmetryObject )
	{
		// 0 is no symmetry: the library refuses it with its message, as any other it does not align.
		const unsigned int symmetry = ToUnsigned( symmetryObject , "symmetry" ).value_or( 0u );
		const tanfield::Mesh mesh = ToMesh( vertices , triangles , normals );
		tanfield::WeightedConstraints a = RunReleased( [&]( void ){ return tanfield::CurvatureAlignment( mesh , symmetry ); } );
		py::array_t< double > weights( static_cast< py::ssize_t >( a.weights.size() ) );
		std::copy( a.weights.begin() , a.weights.end() , weights.mutable_data() );
		return py::make_tuple( IndicesToNumpy( a.indices ) , ToNumpy( std::move( a.vectors ) ) , weights );
	}

	py::tuple CreaseTangents( py::object verticesObject , py::object trianglesObject , py::object degreesObject , py::object symmetryObject )
	{
		// A real number (not a bool, not a text); its range is the library's to check.
		if( py::isinstance< py::bool_ >( degreesObject ) || py::isinstance< py::str >( degreesObject ) || py::isinstance< py::bytes >( degreesObject ) || !PyNumber_Check( degreesObject.ptr() ) )
			throw py::type_error( "degrees must be a number of degrees from 0 to 180; got " + py::repr( degreesObject ).cast< std::string >() );
		// PyNumber_Check admits more than floats, for example Python integers and numpy scalars;
		// this conversion then works like float(degrees) and raises Python's own error for a
		// number that has no real value. NaN and numbers out of range get through to the library.
		const double degrees = py::float_( degreesObject ).cast< double >();
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		tanfield::Mesh mesh;
		mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		mesh.vertices = vertices.map;
		const unsigned int symmetry = ToUnsigned( symmetryObject , "symmetry" ).value_or( 0u );
		tanfield::Constraints creases = RunReleased( [&]( void ){ return tanfield::CreaseTangents( mesh , degrees , symmetry ); } );
		return py::make_tuple( IndicesToNumpy( creases.indices ) , ToNumpy( std::move( creases.vectors ) ) );
	}

		MeshObject ReadPly( py::object path );
	MeshObject ReadMesh( py::object path );

	/// Reads with reader( fileName , mesh , fileNormals , binary ), the GIL released, its failures raised as Python's.
	template< typename Reader >
	MeshObject ReadMeshWith( py::object path , const Reader &reader )
	{
		// The name is resolved before the GIL is released, because os.fsencode is Python code. A
		// path of the wrong type raises here, outside the try block, and so keeps Python's
		// TypeError.
		const std::string fileName = ToFileName( path );
		tanfield::Mesh mesh;
		// The reader fills these through references from inside the released section. They are
		// plain C++ values, which is what makes writing them there possible.
		bool fileNormals = false , binary = true;
		try
		{
			RunReleased( [&]( void ){ reader( fileName , mesh , fileNormals , binary ); } );
		}
		catch( const tanfield::Error &e )
		{
			// A file that does not open is an OSError with the errno of the name the reader tried.
			const std::string prefix = "Failed to open file for reading: ";
			// The open failure is recognised by its text, so the prefix must match the library's
			// message letter for letter. Other tanfield::Error exceptions are rethrown unchanged;
			// a rethrow leaves the whole try statement, so the tanfield::Exception handler further
			// down does not turn them into ValueError.
			if( e.reason().compare( 0 , prefix.size() , prefix )!=0 ) throw;
			// "<name> (<reason>)": the name is what comes before the reason.
			std::string tried = e.reason().substr( prefix.size() );
			// Searching from the end finds the reason even when the name has brackets of its own.
			// "mesh (1).ply (No such file or directory)" has its last " (" at position 12, and
			// cutting there leaves "mesh (1).ply". The closing bracket is required as well, so a
			// text without a reason is kept whole.
			const size_t reason = tried.rfind( " (" );
			if( reason!=std::string::npos && !tried.empty() && tried.back()==')' ) tried.resize( reason );
			// The library's exception carries text and no errno, so the file is opened once more
			// to obtain the number that selects the OSError subclass. The name is decoded with
			// os.fsdecode, the reverse of the fsencode in ToFileName, so a name that is not valid
			// UTF-8 still comes back as a string Python can use.
			RaiseOpenError( OpenError( tried ) , "Failed to open file for reading" , py::module_::import( "os" ).attr( "fsdecode" )( py::bytes( tried ) ) );
		}
		// The reader's other reports (a face index not below the vertex count, say) are about the content.
		catch( const tanfield::Exception &e ){ throw py::value_error( e.reason() ); }
		return MakeMesh( std::move( mesh ) , fileNormals , binary );
	}

	MeshObject ReadPly( py::object path )
	{
		return ReadMeshWith( path , []( const std::string &fileName , tanfield::Mesh &mesh , bool &fileNormals , bool &binary )
		{
			// The initial value is just a placeholder for the out-parameter. The reader reports
			// the encoding it met, and binary becomes true for anything but ASCII.
			tanfield::PlyFormat format = tanfield::PlyFormat::Ascii;
			mesh = tanfield::ReadPly( fileName , &format , &fileNormals );
			binary = format!=tanfield::PlyFormat::Ascii;
		} );
	}

	MeshObject ReadMesh( py::object path )
	{
		// A PLY written back keeps an ASCII PLY's encoding; every other format is written back as binary PLY.
		return ReadMeshWith( path , []( const std::string &fileName , tanfield::Mesh &mesh , bool &fileNormals , bool &binary )
		{
			// The flag answers how to write the mesh back and not how the source was stored: for
			// an OBJ file, which is text, format differs from PlyAscii and binary is true.
			tanfield::MeshFormat format = tanfield::MeshFormat::PlyAscii;
			mesh = tanfield::ReadMesh( fileName , &format , &fileNormals );
			binary = format!=tanfield::MeshFormat::PlyAscii;
		} );
	}

	// All conversions, the normals included, are done before RunReleased, since they need the GIL.
	// Bad shapes and indices therefore raise before the output file is touched.
	void WritePly( py::object path , py::object verticesObject , py::object trianglesObject , py::object normalsObject , py::object fieldObject , bool binary )
	{
		const std::string fileName = ToFileName( path );
		const VectorRows vertices = ToVectorRows( verticesObject , "vertices" );
		tanfield::Mesh mesh;
		mesh.triangles = ToTriangles( trianglesObject , static_cast< std::size_t >( vertices.rows() ) );
		const VectorRows field = ToVectorRows( fieldObject , "field" );
		// The choice is stored as a plain bool because the lambda below runs without the GIL and
		// must not look at a Python object.
		const bool unitNormals = normalsObject.is_none();
		// With None an empty list stands in, which converts to zero rows. That keeps normals a
		// valid object in both cases, although the lambda reads it only when the caller gave
		// normals.
		const VectorRows normals = ToVectorRows( unitNormals ? py::list() : normalsObject , "normals" );
		try
		{
			// Two kinds of failure leave this call differently. InvalidInputError is caught first
			// and rethrown as it is, so it keeps the meaning of bad input; the broader
			// tanfield::Error handler after it makes an OSError. Swapping the handlers would
			// report bad input as a file error if the one derives from the other.
			RunReleased( [&]( void )
			{
				if( unitNormals )
				{
					// The unit normals a solve uses, as the command line writes them.
					mesh.vertices = vertices.map;
					// mesh.normals is still empty when UnitNormals reads the mesh, so the
					// area-weighted normals are used. The positions are copied into the mesh for
					// this call alone; the other branch writes straight from the map and saves the
					// copy.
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

	/// The mesh form: the unit normals the command line writes (the file's, normalised, or area-weighted), in the
	/// mesh's encoding unless binary says otherwise.
	void WriteMeshPly( py::object path , const MeshObject &mesh , py::object fieldObject , py::object binary )
	{
		// The normals are made unit here and passed on as an array, so WritePly sees normals that
		// are not None and writes them as given. Calling it with None instead would drop the
		// normals that came with the file in favour of area-weighted ones.
		tanfield::Mesh m;
		// The map reads the buffer as consecutive rows of three doubles, and the next line does
		// the same with indices. Arrays stored in a MeshObject must therefore be C-ordered and
		// contiguous; no conversion takes place here as ToVectorRows would do.
		m.vertices = Eigen::Map< const tanfield::VectorArray >( mesh.vertices.data() , mesh.vertices.shape( 0 ) , 3 );
		m.triangles = Eigen::Map< const tanfield::TriangleArray >( mesh.triangles.data() , mesh.triangles.shape( 0 ) , 3 );
		if( !mesh.normals.is_none() ) m.normals = ToVectorRows( mesh.normals , "normals" ).map;
		const py::object normals = ToNumpy( RunReleased( [&]( void ){ return tanfield::UnitNormals( m ); } ) );
		// None means the caller expressed no wish, so the encoding remembered from reading
		// applies; False must stay distinct from it, as it asks for ASCII even for a mesh read
		// from a binary file. WritePly converts and checks the arrays again, including the
		// triangle indices.
		WritePly( path , mesh.vertices , mesh.triangles , normals , fieldObject , binary.is_none() ? mesh.binary : binary.cast< bool >() );
	}

	// The file is opened once as a probe, to get an errno for the OSError, and then read by the
	// library without the GIL. The probe tells whether the file opens and nothing about its
	// content.
	py::tuple ReadConstraints( py::object path )
	{
		const std::string fileName = ToFileName( path );
		// A file that does not open is an OSError of the errno's subclass, as read_ply raises it.
		if( const int error = OpenError( fileName ) ) RaiseOpenError( error , "Failed to open file for reading" , py::module_::import( "os" ).attr( "fsdecode" )( py::bytes( fileName ) ) );
		tanfield::Constraints constraints = RunReleased( [&]( void ){ return tanfield::ReadConstraints( fileName ); } );
		py::array_t< std::int64_t > indices( static_cast< py::ssize_t >( constraints.indices.size() ) );
		std::int64_t *out = indices.mutable_data();
		// There is no mesh here to bound the indices, so a number from the file can exceed what
		// int64 holds. 9223372036854775807 is still accepted, while one more raises IndexError;
		// without the test it would turn into a negative index. The loop replaces std::copy so
		// that the message can give the position of the record.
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
		// This is a reference into the solver's own storage and the view below points at the same
		// memory, so the view is valid as long as the Solver lives and its normals are not
		// reallocated.
		const tanfield::VectorArray &normals = self.cast< PythonSolver & >().solver->normals();
		// Passing self as the base makes numpy refer to the data instead of copying it, and gives
		// the view a reference to the Solver, so the normals stay valid after the caller drops the
		// Solver. The strides are in bytes: with 8-byte doubles, row 2, component 1 lies at 2*24 +
		// 8 = 56.
		py::array view( py::dtype::of< double >() , { static_cast< py::ssize_t >( normals.rows() ) , py::ssize_t( 3 ) } , { py::ssize_t( 3*sizeof( double ) ) , py::ssize_t( sizeof( double ) ) } , normals.data() , self );
		// An array made over foreign memory with a base that is no array starts out writeable.
		// Without this line Python code could change the normals inside the solver, which later
		// solves still use.
		view.attr( "setflags" )( py::arg( "write" )=false );
		return view;
	}

	// In contrast to the normals this is a copy, because the stored type is unsigned and the array
	// is int64. Python may modify it without effect on the solver.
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
	// These text blocks are joined into several docstrings between literal headings, so each has
	// to end in a newline and start at the left margin. They are namespace-scope constants of this
	// source file and so are ready before the module's init function runs.
	const std::string NormalsArgument =
		"normals : array-like, (V, 3), optional\n"
		"    Vertex normals of any length (they are normalised), finite at the vertices of triangles. None: the area-weighted average\n"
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
	// The default stated here belongs to functions whose symmetry argument defaults to 1.
	// curvature_alignment defaults to 4 and therefore writes its own paragraph instead of using
	// this block.
	const std::string SymmetryArgument =
		"symmetry : int, default 1\n"
		"    N of an N-direction field: 1 a vector field, 2 a line field, 3, 4 a cross field or 6 (N unit\n"
		"    directions a turn of 2 pi / N apart; a constraint vector names one of them). Above 1 only with\n"
		"    energy \"connection\".\n";
	const std::string MemoryCheckArgument =
		"memory_check : bool, default True\n"
		"    Before the factorisation, raise MemoryError when the Cholesky factor would not fit in the memory the\n"
		"    process can still take (rather than be killed part-way); False: factorise anyway.\n";
	const std::string WeightsArgument =
		"weights : float or array-like of floats, (K,), optional\n"
		"    None (the default): every constraint is hard, its vertex keeps the projected vector exactly. A number\n"
		"    (every constraint) or one per entry of constrained: a finite w >= 0 makes the constraint soft, its\n"
		"    vertex an unknown, and adds w (A_c / l^2) |v_c - x_c|^2 to the energy (A_c a third of the area of\n"
		"    the vertex's triangles, l the mean edge length, so a weight means the same on any mesh); numpy.inf\n"
		"    is hard. As w grows the field tends to the hard one (the difference falls like 1/w). For a vertex\n"
		"    listed twice the later weight counts. Negative or NaN weights, and weight 0 at every constrained\n"
		"    vertex (nothing holds the field), raise ValueError.\n";
	// The quoted messages are the texts users search for, so this block has to follow the library
	// when it changes their wording.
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
		"    \"Failed to factorize system: free vertex v lies in no usable triangle ...\" (its triangles all\n"
		"    have no area), or \"Failed to factorize system\" when the energy does not hold the field\n"
		"    otherwise. A part of the mesh without any constraint, and a vertex in no triangle, are no error:\n"
		"    they get zero vectors and a TanfieldWarning.\n"
		"MemoryError\n"
		"    \"Not enough memory for the Cholesky factor: ...\", before the factorisation is tried (unless\n"
		"    memory_check=False).\n";
	const std::string Threading =
		"The GIL is released while the library works, so calls on other Python threads run meanwhile.\n"
		"Library warnings are issued as tanfield.TanfieldWarning after the call.\n";
}

// Python runs this body once, when the module is first imported. An exception thrown in it becomes
// an ImportError or the Python error it carries, and the import fails as a whole.
PYBIND11_MODULE( tanfield , m )
{
	m.doc() =
		"Smooth tangent vector fields on triangle meshes from sparse vertex constraints.\n"
		"\n"
		"Each vertex gets a vector of its tangent plane; at the constrained vertices it equals the given\n"
		"vector projected onto the tangent plane, elsewhere it minimises a smoothness energy (Connection,\n"
		"Hodge or Killing) integrated on the mesh's Phong surface. Arrays are numpy arrays: positions,\n"
		"normals and vectors (V, 3) float64, triangles (T, 3) integer vertex indices. With weights=...,\n"
		"constraints are soft: the field is drawn toward them instead of held to them.\n"
		"\n"
		"    solve            the field in one call\n"
		"    Solver           factor once, solve for many sets of constraint vectors\n"
		"    energy           the energy of any field\n"
		"    boundary_tangents  the boundary's tangents, as constraints that align a field with it\n"
		"    crease_tangents  the creases' tangents, as constraints\n"
		"    principal_curvatures  principal curvatures and directions of the Phong surface\n"
		"    curvature_alignment   soft constraints along the principal directions\n"
		"    smoothest        the smoothest field (area-weighted RMS length 1), with no constraint\n"
		"    singularities    the index of each triangle of a field\n"
		"    vertex_normals   area-weighted vertex normals\n"
		"    read_mesh, read_ply, write_ply, read_constraints   files as the command line reads and writes them\n"
		"    Mesh             what read_ply returns; solve, Solver, energy and write_ply take it whole\n"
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

	// The class is registered before the functions that take or return it. pybind11 writes each
	// signature into the docstring when def is called, and for a type it does not know yet it
	// would show the C++ name instead of the Python one.
	RegisterMesh( m );

	// Each function that takes a mesh takes a tanfield.Mesh whole (first, so that its overload is tried first) or
	// its arrays one by one.
	m.def( "solve" , []( const MeshObject &mesh , py::object constrained , py::object vectors , py::object energy , py::object samples , py::object threads , py::object weights , py::object memoryCheck , py::object symmetry )
		{ return Solve( mesh.vertices , mesh.triangles , constrained , vectors , mesh.normals , energy , samples , threads , weights , memoryCheck , symmetry ); } ,
		py::arg( "mesh" ) , py::arg( "constrained" ) , py::arg( "vectors" ) , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "weights" )=py::none() , py::arg( "memory_check" )=true , py::arg( "symmetry" )=1 ,
		"The field on a tanfield.Mesh (with its normals when it has them), as the command line computes it." );
	// The array overload takes plain objects and so accepts anything by type, which is why the
	// order matters. If it came first, solve(mesh, constrained, vectors, "hodge") would match it
	// with the mesh as vertices and the text as vectors, and fail in a conversion. The joined
	// docstring is a temporary, but it lives until the end of this statement and pybind11 copies
	// the text during the def call.
	m.def( "solve" , &Solve ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "constrained" ) , py::arg( "vectors" ) ,
		py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "weights" )=py::none() , py::arg( "memory_check" )=true , py::arg( "symmetry" )=1 ,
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
		"    vertex's tangent plane, so it need not be tangent or of unit length.\n" + NormalsArgument + OptionArguments + WeightsArgument + MemoryCheckArgument + SymmetryArgument +
		"\n"
		"Returns\n"
		"-------\n"
		"numpy.ndarray, (V, 3) float64, or (V, N, 3) for symmetry N > 1\n"
		"    One tangent vector per vertex; the hard constrained vertices get their projected vectors exactly.\n"
		"    An N-field: each vertex's N directions, as long as the field's magnitude there (1 at hard\n"
		"    constraints, which keep one of their N directions exactly).\n"
		"\n" + SolverRaises + "\n" + Threading ).c_str() );

	// Two constructors are registered, the Mesh form first for the same reason as with solve. Both
	// end in MakeSolver, whose unique_ptr becomes the holder of the Python object. The properties
	// read the stored options and list, so they show what the Solver was built with.
	py::class_< PythonSolver >( m , "Solver" ,
		"The factored system of one mesh, constrained vertex set and options.\n"
		"\n"
		"Building it does the expensive part (frames, assembly, ordering and Cholesky factorisation); solve()\n"
		"then gives the field for any vectors at the same vertices in a fraction of that time. A Solver may\n"
		"be used from several Python threads (calls on one Solver take turns; separate Solvers run at once)." )
		.def( py::init( []( const MeshObject &mesh , py::object constrained , py::object energy , py::object samples , py::object threads , py::object weights , py::object memoryCheck , py::object symmetry )
			{ return MakeSolver( mesh.vertices , mesh.triangles , constrained , mesh.normals , energy , samples , threads , weights , memoryCheck , symmetry ); } ) ,
			py::arg( "mesh" ) , py::arg( "constrained" ) , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "weights" )=py::none() , py::arg( "memory_check" )=true , py::arg( "symmetry" )=1 ,
			"Builds and factors the system of a tanfield.Mesh (with its normals when it has them)." )
		.def( py::init( &MakeSolver ) ,
			py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "constrained" ) ,
			py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "weights" )=py::none() , py::arg( "memory_check" )=true , py::arg( "symmetry" )=1 ,
			( "Builds and factors the system (for the given weights; solve() takes any vectors).\n"
			"\n"
			"Parameters\n"
			"----------\n" + MeshArguments +
			"constrained : array-like of integers, (K,)\n"
			"        Indices of the constrained vertices, at least one; repeats allowed.\n" + NormalsArgument + OptionArguments + WeightsArgument + MemoryCheckArgument + SymmetryArgument +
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
			"numpy.ndarray, (V, 3) float64, or (V, N, 3) for symmetry N > 1\n"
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
			"Sizes and stage times, a dict: vertices, triangles, constrained_vertices (distinct, hard),\n"
			"soft_vertices (distinct, soft; among the free ones), free_vertices, skipped_triangles (degenerate triangles left out of the energy), factor_nonzeros,\n"
			"factor_flops, assembly_seconds, factorization_seconds, last_solve_seconds, ordering_route (how the ordering\n"
			"ran its METIS calls: concurrently on the library's private copy of METIS, or one at a time and why)." )
		.def_property_readonly( "energy" , []( const PythonSolver &s ){ return std::string( tanfield::EnergyName( s.options.energy ) ); } ,
			"The energy's name: \"Connection\", \"Hodge\" or \"Killing\"." )
		.def_property_readonly( "samples" , []( const PythonSolver &s ){ return s.options.samples; } ,
			"Quadrature points per triangle." )
		.def_property_readonly( "symmetry" , []( const PythonSolver &s ){ return s.options.symmetry; } ,
			"N of the field: 1 a vector field, above 1 an N-direction field." )
		.def( "__repr__" , []( const PythonSolver &s )
		{
			// The constrained number counts the entries as given, so a vertex listed twice counts
			// twice: [5, 5, 7] prints 3 constrained.
			const tanfield::Statistics &st = s.solver->statistics();
			return "tanfield.Solver(" + std::to_string( st.vertices ) + " vertices, " + std::to_string( st.triangles ) + " triangles, " + std::to_string( s.constrained.size() ) + " constrained, energy='" + tanfield::EnergyName( s.options.energy ) + "', samples=" + std::to_string( s.options.samples ) + ")";
		} );

	// The lambda also reorders the arguments: in Python the field follows the mesh directly, while
	// Energy expects the normals after the field. With this overload second, energy(mesh, field,
	// "hodge") would fit the array form as vertices, triangles and field.
	m.def( "energy" , []( const MeshObject &mesh , py::object field , py::object energy , py::object samples , py::object threads , py::object symmetry )
		{ return Energy( mesh.vertices , mesh.triangles , field , mesh.normals , energy , samples , threads , symmetry ); } ,
		py::arg( "mesh" ) , py::arg( "field" ) , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "symmetry" )=1 ,
		"The energy of a field on a tanfield.Mesh (with its normals when it has them)." );
	m.def( "energy" , &Energy ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "field" ) ,
		py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "symmetry" )=1 ,
		( "The energy of a field: v^T D v, the quadratic form the solve minimises.\n"
		"\n"
		"Of all fields that agree with the projected constraints at the constrained vertices and are\n"
		"tangent elsewhere, the solution of tanfield.solve has the smallest energy. Non-negative up to\n"
		"rounding.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"field : array-like, (V, 3) or (V, N, 3)\n"
		"    One vector per vertex (normal components count too); with symmetry N > 1 an N-field (direction 0\n"
		"    of each vertex, its length the magnitude), whose power field's energy is given.\n" + NormalsArgument + OptionArguments + SymmetryArgument +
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

	// There is no overload for a Mesh here, so a caller who has one passes mesh.vertices and
	// mesh.triangles. The normals are not an argument because the tangents are computed from
	// positions and triangles alone.
	m.def( "boundary_tangents" , &BoundaryTangents , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "symmetry" )=1 ,
		( "The boundary vertices of a mesh and the unit tangent of the boundary at each.\n"
		"\n"
		"A boundary edge is one that a single triangle runs along. At a vertex on two boundary edges the\n"
		"tangent is the mean of their unit directions, normalised, each edge directed as its triangle runs\n"
		"along it: with counter-clockwise triangles the interior is on the tangent's left. Vertices on more\n"
		"than two boundary edges (where boundary loops touch), vertices whose boundary edges do not continue\n"
		"one another (inconsistent winding) and vertices where the directions cancel are left out, with a\n"
		"tanfield.TanfieldWarning. The result can be passed to solve or Solver as constraints (aligning the\n"
		"field with the boundary), alone or after other constraints, hard or with weights.\n"
		"\n"
		"For an N-direction field (symmetry N > 1) a corner's direction is the one whose N-th power is the\n"
		"mean of its two edges' powers: at a right-angled corner a cross field follows both edges. Corners\n"
		"midway between two directions (a right angle for N = 2) are left out with a warning.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments + SymmetryArgument +
		"\n"
		"Returns\n"
		"-------\n"
		"(indices, tangents)\n"
		"    indices (K,) int64, increasing; tangents (K, 3) float64, unit. Empty for a closed mesh.\n" ).c_str() );

	// The Mesh form takes one argument and the array form at least two, so the number of
	// positional arguments already tells them apart.
	m.def( "principal_curvatures" , []( const MeshObject &mesh ){ return PrincipalCurvatures( mesh.vertices , mesh.triangles , mesh.normals ); } , py::arg( "mesh" ) ,
		"The principal curvatures and directions of a tanfield.Mesh (with its normals when it has them)." );
	m.def( "principal_curvatures" , &PrincipalCurvatures , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "normals" )=py::none() ,
		( "The principal curvatures and directions at each vertex of the Phong surface the energies live on.\n"
		"\n"
		"The derivative of the Phong normal field (the normalised blend of the vertex normals) against the flat\n"
		"triangles, its symmetric part averaged at each vertex over the vertex's triangles (6-point rule, weighted\n"
		"toward the vertex), eigen-decomposed in the vertex's tangent plane. No surface is fitted: the result is as\n"
		"good as the normals (exact normals give errors that fall like the square of the edge length; area-weighted\n"
		"ones on an irregular mesh leave a few percent).\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments + NormalsArgument +
		"\n"
		"Returns\n"
		"-------\n"
		"(k1, k2, d1, d2)\n"
		"    k1, k2 (V,) float64 with k1 >= k2, in inverse length units, positive where the surface bends away from\n"
		"    the normals (1/r on a sphere of radius r with outward normals); d1, d2 (V, 3) float64 unit tangents of\n"
		"    k1 and k2, d2 = n x d1. d1 is a line direction (its sign only made reproducible). NaN at vertices in no\n"
		"    triangle of positive area.\n" ).c_str() );
	// The order of the two overloads counts here: curvature_alignment(mesh, 2) has two arguments
	// and would fit the array form as vertices and triangles. Both forms must keep the same
	// default of 4.
	m.def( "curvature_alignment" , []( const MeshObject &mesh , py::object symmetry ){ return CurvatureAlignment( mesh.vertices , mesh.triangles , mesh.normals , symmetry ); } , py::arg( "mesh" ) , py::arg( "symmetry" )=4 ,
		"Soft constraints along the principal directions of a tanfield.Mesh (with its normals when it has them)." );
	m.def( "curvature_alignment" , &CurvatureAlignment , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "normals" )=py::none() , py::arg( "symmetry" )=4 ,
		( "Soft constraints that align a line or cross field with the principal directions.\n"
		"\n"
		"At every vertex with finite curvatures a principal direction, with weight l * (k1 - k2), l the mesh's\n"
		"mean edge length: scale-free, zero on a plane, near zero where the surface is umbilic (a sphere), about\n"
		"l / r on a cylinder of radius r. Multiply the weights by a factor of your choice and pass them to solve\n"
		"with symmetry= the same (the command line's --align-curvature w does so, with factor w).\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments + NormalsArgument +
		"symmetry : int, default 4\n"
		"    4 (a cross field): the direction d1 of principal_curvatures, which stands for d2 too; 2 (a line\n"
		"    field): the direction of least bending, d2 where |k2| <= |k1|, else d1 (a cylinder's axis). Others\n"
		"    raise ValueError.\n"
		"\n"
		"Returns\n"
		"-------\n"
		"(indices, directions, weights)\n"
		"    indices (K,) int64, increasing; directions (K, 3) float64, unit; weights (K,) float64, >= 0.\n" ).c_str() );
	// degrees has no default, so the caller has to decide what counts as a crease. It comes before
	// symmetry, which lets the common call be crease_tangents(vertices, triangles, 40).
	m.def( "crease_tangents" , &CreaseTangents , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "degrees" ) , py::arg( "symmetry" )=1 ,
		( "The crease vertices of a mesh and the unit tangent of the crease at each.\n"
		"\n"
		"An edge of two triangles is a crease when the angle between their normals exceeds degrees (0 where they\n"
		"lie flat, 90 along a cube's edges). At a vertex on two crease edges the tangent is the mean of their unit\n"
		"directions, normalised; where a crease ends, that edge's direction. The tangents along a crease point one\n"
		"way. Vertices where three or more creases meet and crease vertices on the boundary are left out, with a\n"
		"tanfield.TanfieldWarning that counts them. The result can be passed to solve or Solver as constraints, alone\n"
		"or after others (boundary_tangents), hard or with weights.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"degrees : float\n"
		"    From 0 to 180; ValueError for anything else (NaN too), TypeError for what is not a number.\n"
		"symmetry : int, default 1\n"
		"    For an N-direction field (1, 2, 3, 4 or 6): where a crease turns a corner, the direction whose N-th\n"
		"    power is the mean of the two edges' (a cross field follows both edges of a right-angled turn), as\n"
		"    boundary_tangents does; corners midway between two directions are left out with a warning.\n"
		"\n"
		"Returns\n"
		"-------\n"
		"(indices, tangents)\n"
		"    indices (K,) int64, increasing; tangents (K, 3) float64, unit. Empty without creases.\n" ).c_str() );

	// Everything after kw_only has to be named: smoothest(v, t, normals=n) works, while
	// smoothest(v, t, n) is a TypeError. Arguments can thus be added or reordered later without
	// changing what an existing call means.
	m.def( "smoothest" , &Smoothest ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::kw_only() ,
		py::arg( "normals" )=py::none() , py::arg( "energy" )="connection" , py::arg( "samples" )=3 , py::arg( "threads" )=0 , py::arg( "memory_check" )=true , py::arg( "symmetry" )=1 ,
		( "The smoothest unit tangent field, with no constraint.\n"
		"\n"
		"The field of least energy among tangent fields with sum_i A_i |v_i|^2 = sum_i A_i (A_i: a third of the\n"
		"areas of vertex i's triangles): the eigenvector of the smallest eigenvalue of the energy against the\n"
		"vertex areas, found by inverse iteration on one factorisation (shifted by 1e-10 of the median of the\n"
		"rows' eigenvalue bounds, so that energies with a kernel, such as the Killing energy of a surface of\n"
		"revolution, factor too) and checked by one more (a warning when it cannot confirm that no smaller\n"
		"eigenvalue exists). A mesh of several pieces gets the smoothest field of each piece, normalised on its\n"
		"own. Deterministic: a fixed start, a fixed sign, the same bits for any threads.\n"
		"Where several fields share the smallest eigenvalue (the rotations of a sphere under \"killing\"), it\n"
		"returns one of them, always the same.\n"
		"\n"
		"With symmetry N > 1 the smoothest N-direction field: the same computation on the energy of its power\n"
		"representation (the Connection energy only).\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments + NormalsArgument + OptionArguments + MemoryCheckArgument + SymmetryArgument +
		"\n"
		"Returns\n"
		"-------\n"
		"(field, eigenvalue)\n"
		"    field (V, 3) float64, tangent (zero at vertices in no triangle of positive area), or for N > 1\n"
		"    (V, N, 3), each vertex's N directions as long as the field's magnitude; eigenvalue a float,\n"
		"    tanfield.energy(..., field, ...) divided by the total area (on several pieces, the area-weighted\n"
		"    mean of their smallest eigenvalues).\n"
		"\n"
		"Raises\n"
		"------\n"
		"ValueError, IndexError, TypeError\n"
		"    As for tanfield.solve; ValueError also when no triangle has a positive area.\n"
		"tanfield.FactorizationError\n"
		"    A vertex whose triangles are all degenerate, or vertex areas or energies beyond the range of\n"
		"    doubles (the message names which; never a field of NaN).\n"
		"MemoryError\n"
		"    As for tanfield.solve.\n"
		"\n" + Threading ).c_str() );

	// The lambda fixes the last parameter of Singularities to true, which selects the per-vertex
	// measure; the entry registered next passes false. The flag itself is not visible from Python,
	// where the two are separate functions.
	m.def( "vertex_singularities" , []( py::object vertices , py::object triangles , py::object field , py::object normals , py::object symmetry ){ return Singularities( vertices , triangles , field , normals , symmetry , true ); } ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "field" ) , py::arg( "normals" )=py::none() , py::arg( "symmetry" )=1 ,
		( "The index of each vertex: the winding of the field around its one-ring, in fractions of a turn.\n"
		"\n"
		"Measured as singularities measures a triangle, with the ring's vertices as the corners, so it is\n"
		"defined where the vertex's own vector is zero: it marks a singularity exactly on a vertex, whose\n"
		"triangles' indices are NaN.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"field : array-like, (V, 3) or (V, N, 3)\n"
		"    One vector per vertex, or an N-field (direction 0 of each vertex is used).\n" + NormalsArgument + SymmetryArgument +
		"\n"
		"Returns\n"
		"-------\n"
		"numpy.ndarray, (V,) float64\n"
		"    Multiples of 1 / N, or NaN on boundary and non-manifold vertices and where a ring vector is zero.\n" ).c_str() );

	m.def( "singularities" , []( py::object vertices , py::object triangles , py::object field , py::object normals , py::object symmetry ){ return Singularities( vertices , triangles , field , normals , symmetry , false ); } ,
		py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "field" ) , py::arg( "normals" )=py::none() , py::arg( "symmetry" )=1 ,
		( "The index of each triangle of a per-vertex tangent field.\n"
		"\n"
		"The field's turning along the triangle's edges, each vector carried to the next corner by the\n"
		"rotation between the two vertex normals (the transport of the Phong surface), plus the holonomy of\n"
		"that transport around the triangle, divided by 2 pi: +1 where the field turns once\n"
		"counter-clockwise (seen from the normals' side), -1 at a saddle, 0 where it does not wind. On a\n"
		"closed mesh the indices of a field without zero vectors sum to the Euler characteristic.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"With symmetry N > 1 the field is an N-field and the turning at each edge is taken to the nearest of\n"
		"the N directions: the indices are multiples of 1 / N, in fractions of a turn (0.25 for a +1/4\n"
		"singularity of a cross field), with the same sum.\n"
		"\n"
		"Parameters\n"
		"----------\n" + MeshArguments +
		"field : array-like, (V, 3) or (V, N, 3)\n"
		"    One vector per vertex, or an N-field (direction 0 of each vertex is used); each is projected\n"
		"    onto its vertex's tangent plane.\n" + NormalsArgument + SymmetryArgument +
		"\n"
		"Returns\n"
		"-------\n"
		"numpy.ndarray, (T,) float64\n"
		"    Whole numbers (multiples of 1 / N), or NaN for a triangle with a zero (no longer than 1e-12 of the longest) or\n"
		"    non-finite corner vector.\n"
		"\n"
		"Raises\n"
		"------\n"
		"ValueError, IndexError, TypeError\n"
		"    Wrong shapes or row counts, bad indices.\n" ).c_str() );

	// The result can be passed as the normals argument of the other functions, which accept
	// normals of any length. Zero rows are possible, for instance at a vertex that belongs to no
	// triangle.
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
		"The reader is strict: the header must end with end_header (a blank line, an unknown keyword or type\n"
		"is an error naming the line); every word of an ASCII record must be a whole number of its property's\n"
		"type and a record line holds exactly its record; a file shorter than its declared counts is an error\n"
		"naming the first record it lacks (\"Unexpected end of file at record 3 of element 'vertex' ...\"); every face must be a triangle of vertices below the vertex count.\n"
		"Nothing is skipped or guessed: the first fault ends the reading.\n"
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
		"tanfield.Mesh\n"
		"    vertices (V, 3) float64; triangles (T, 3) uint32; normals (V, 3) float64 as stored in the file\n"
		"    (not normalised), or None when the file's vertices have no nx, ny, nz; binary: the file's encoding.\n"
		"    Pass it whole to solve, Solver, energy and write_ply, or unpack it: vertices, triangles, normals.\n"
		"\n"
		"Raises\n"
		"------\n"
		"OSError\n"
		"    The file cannot be opened (FileNotFoundError, PermissionError, ...; filename is the name tried).\n"
		"ValueError\n"
		"    The file is not a PLY triangle mesh; the message says what and where (\"Header line 3 (...): ...\",\n"
		"    \"Record 2 of element 'vertex', property 'y': ...\", \"Face 7 has 4 corners, not 3; ...\", with what\n"
		"    to do).\n"
		"\n"
		"Reader warnings are issued as tanfield.TanfieldWarning. The GIL is released while reading." );

	m.def( "read_mesh" , &ReadMesh , py::arg( "path" ) ,
		"Reads a triangle mesh in the format its name's extension (any case) says: .obj (Wavefront OBJ), .off\n"
		"(ASCII OFF), .stl (ASCII or binary STL, told apart by the content), anything else as read_ply reads it.\n"
		"\n"
		"OBJ faces may be written v, v/vt, v//vn or v/vt/vn, with 1-based or negative (relative) indices. STL\n"
		"corners at exactly the same position are welded into one vertex, in the order of their first corner.\n"
		"\n"
		"Parameters\n"
		"----------\n"
		"path : str, bytes or os.PathLike\n"
		"\n"
		"Returns\n"
		"-------\n"
		"tanfield.Mesh\n"
		"    vertices (V, 3) float64; triangles (T, 3) uint32; normals (V, 3) float64: a PLY file's nx, ny, nz,\n"
		"    an OBJ file's vn when every vertex is a corner with one and the same normal, else None (the\n"
		"    area-weighted ones are used); binary: False for an ASCII PLY only, so that write_ply writes every\n"
		"    other format back as binary PLY.\n"
		"\n"
		"Raises\n"
		"------\n"
		"OSError\n"
		"    The file cannot be opened (FileNotFoundError, PermissionError, ...).\n"
		"ValueError\n"
		"    The content cannot be used; the message names the file and the line or record (\"m.obj, line 7:\n"
		"    face 3 has 4 corners, not 3; ...\", with what to do).\n"
		"\n"
		"Reader warnings are issued as tanfield.TanfieldWarning. The GIL is released while reading." );

	// The two forms of write_ply differ in count: this one takes three or four arguments and the
	// array form at least five. Here binary defaults to None, a third state meaning the mesh's own
	// encoding; arrays carry no encoding, so the other form defaults to True.
	m.def( "write_ply" , &WriteMeshPly , py::arg( "path" ) , py::arg( "mesh" ) , py::arg( "field" ) , py::arg( "binary" )=py::none() ,
		"Writes a tanfield.Mesh with the field as the command line's --out does: the unit normals the solve used\n"
		"(the mesh's normals normalised, or the area-weighted ones), binary or ASCII as the mesh was read\n"
		"(binary=True or False overrides it)." );
	// normals has no default although None is allowed, because field follows it as a required
	// argument. A caller without normals has to write None in that place.
	m.def( "write_ply" , &WritePly ,
		py::arg( "path" ) , py::arg( "vertices" ) , py::arg( "triangles" ) , py::arg( "normals" ) , py::arg( "field" ) , py::arg( "binary" )=true ,
		"Writes a mesh with one vector per vertex to a PLY file, as the command line's --out does.\n"
		"\n"
		"The file is the path as given (\"dir/field\" writes dir/field; no \".ply\" is added), written beside\n"
		"it and put in place once complete; a device or FIFO is written directly.\n"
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
		"    The file cannot be created or written (\"Failed to open file for writing: ...\", \"Failed to write\n"
		"    file: /dev/full (No space left on device)\"); an existing file is then left as it was.\n"
		"ValueError, IndexError, TypeError\n"
		"    Wrong shapes or indices.\n"
		"\n"
		"The GIL is released while writing." );

	// The pair can go straight into solve as constrained and vectors. Its indices are checked
	// against a vertex count only there, since this function knows of no mesh.
	m.def( "read_constraints" , &ReadConstraints , py::arg( "path" ) ,
		"Reads a constraint file: records \"index x y z\", a 0-based vertex index and a vector.\n"
		"\n"
		"Records are kept in file order, repeats included. The reader is strict, as the command line's: a\n"
		"record lies on one line (a line holds one or several whole records), the index is a word of decimal\n"
		"digits, each component a finite number that strtod reads whole; lines whose first word begins with\n"
		"# are comments and a UTF-8 byte-order mark at the start is skipped. Anything else raises, naming the\n"
		"file, the line and the word or what the line holds; nothing is returned from a faulty file.\n"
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
		"    The file cannot be opened or read (a folder, say).\n"
		"ValueError\n"
		"    A word that is no index or number, a line that ends inside a record, a component that is not\n"
		"    finite (\"c.txt, line 2: the line holds 3 numbers (\\\"7 0 1\\\"), which do not make whole records: ...\").\n"
		"IndexError\n"
		"    A negative index, or one beyond 64 bits." );
}
