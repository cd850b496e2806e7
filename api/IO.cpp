/*
 * Reads meshes and constraints and writes vector fields, turning between file formats and the
 * public arrays. ReadMesh picks a reader by the file name and hands PLY to ReadPly, which reads
 * straight into Eigen arrays; ReadPlyMesh does the same reading into vectors of points. However a
 * mesh is read, normals are computed when the file has none. Writing PLY and VTP runs through
 * WritePlyTo and WriteVtpTo, which check sizes and indices, then pass rows on in place; a null
 * output there means that the file name is opened.
 */
#include "tanfield/IO.h"

#include <algorithm>
#include <type_traits>

#include "api/Convert.h"
#include "api/OpenedOutput.h"
#include "api/ReadMesh.h"
#include "geometry/VertexNormals.h"
#include "io/Constraints.h"
#include "io/NameExtension.h"
#include "io/ObjMesh.h"
#include "io/OffMesh.h"
#include "io/OutputFile.h"
#include "io/StlMesh.h"
#include "io/TextField.h"
#include "io/Vtp.h"
#include "ply/Ply.h"
#include "util/Exceptions.h"
#include "util/Plural.h"
#include "vectorfield/Singularities.h"

namespace tanfield
{
	using detail::Vector;
	using Tolvane::ErrorOut;

	namespace detail
	{
		// Everything is read into locals and moved out at the end, so the caller's vectors stay as
		// they were if reading throws; fileNormals may be null.
		void ReadPlyMesh( const std::string &fileName , std::vector< Vector > &positions , std::vector< Vector > &normals , std::vector< Tolvane::TriangleIndex > &triangles , int &fileType , bool *fileNormals )
		{
			// Read straight into the vectors: a point is three doubles, a triangle three 32-bit words.
			static_assert( sizeof( Vector )==3*sizeof( double ) && std::is_standard_layout< Vector >::value , "a point is three doubles" );
			std::vector< Vector > p , n;
			std::vector< Tolvane::TriangleIndex > t;
			Tolvane::PLY::MeshStorage storage;
			// The reader asks for room through these calls and writes through the pointer it gets
			// back; the capture is by reference, so p, n and t must stay alive until ReadSimplices
			// returns.
			storage.positions = [&]( uint64_t count ){ p.resize( static_cast< size_t >( count ) ) ; return reinterpret_cast< double * >( p.data() ); };
			storage.normals = [&]( uint64_t count ){ n.resize( static_cast< size_t >( count ) ) ; return reinterpret_cast< double * >( n.data() ); };
			storage.triangles = [&]( uint64_t count ){ t.resize( static_cast< size_t >( count ) ) ; return reinterpret_cast< uint32_t * >( t.data() ); };
			uint64_t V , T;
			bool hasNormals;
			const int type = Tolvane::PLY::ReadSimplices( Tolvane::PLY::OpenPly( fileName ) , storage , V , T , hasNormals );
			// The counts V and T are final only now; p and t must have them before normals are
			// computed, or spare rows would be taken as vertices and triangles.
			p.resize( static_cast< size_t >( V ) ) , t.resize( static_cast< size_t >( T ) );
			// Normals from the file are only cut to length; whatever n holds when the file has
			// none is replaced.
			if( hasNormals ) n.resize( static_cast< size_t >( V ) );
			else n = Tolvane::AreaWeightedNormals( p , t );
			positions = std::move( p ) , normals = std::move( n ) , triangles = std::move( t );
			fileType = type;
			if( fileNormals ) *fileNormals = hasNormals;
		}
	}

	Mesh ReadPly( const std::string &fileName , PlyFormat *format , bool *fileNormals )
	{
		// Read straight into the arrays (ReadPlyMesh's reading, into the public form). They grow as vectors do, to at
		// least twice their rows, and are cut to the counts at the end.
		VectorArray p , n;
		TriangleArray t;
		auto grow = []( auto &rows , uint64_t count )
		{
			// conservativeResize keeps the rows already read; with 100 rows held, asking for 101
			// gives 200, while a first request for 50 gives just 50.
			if( static_cast< uint64_t >( rows.rows() )<count ) rows.conservativeResize( std::max( static_cast< Eigen::Index >( count ) , 2*rows.rows() ) , 3 );
			// Taken after the resize, which may have moved the rows.
			return rows.data();
		};
		Tolvane::PLY::MeshStorage storage;
		storage.positions = [&]( uint64_t count ){ return grow( p , count ); };
		storage.normals = [&]( uint64_t count ){ return grow( n , count ); };
		storage.triangles = [&]( uint64_t count ){ return grow( t , count ); };
		uint64_t V , T;
		bool hasNormals;
		const int type = Tolvane::PLY::ReadSimplices( Tolvane::PLY::OpenPly( fileName ) , storage , V , T , hasNormals );
		// Cut first: the views made below cover the whole arrays, and spare rows would be read as
		// vertices and triangles.
		p.conservativeResize( static_cast< Eigen::Index >( V ) , 3 ) , t.conservativeResize( static_cast< Eigen::Index >( T ) , 3 );
		if( hasNormals ) n.conservativeResize( static_cast< Eigen::Index >( V ) , 3 );
		else
		{
			n.resize( static_cast< Eigen::Index >( V ) , 3 );
			Tolvane::AreaWeightedNormals( Tolvane::PointRowsOf( p ) , Tolvane::TriangleRowsOf( t ) , n.data() );
		}
		Mesh mesh;
		mesh.vertices = std::move( p ) , mesh.triangles = std::move( t ) , mesh.normals = std::move( n );
		// The reader's type code is cast as it is, so the values of PlyFormat have to match those
		// codes.
		if( format ) *format = static_cast< PlyFormat >( type );
		if( fileNormals ) *fileNormals = hasNormals;
		return mesh;
	}

	Mesh ReadMesh( const std::string &fileName , MeshFormat *format , bool *fileNormals )
	{
		// Decides the reader: ply, obj and off are matched by name, and whatever else is returned
		// goes to the STL reader.
		const std::string extension = Tolvane::MeshReaderOf( fileName );
		if( extension=="ply" )
		{
			PlyFormat plyFormat;
			Mesh mesh = ReadPly( fileName , &plyFormat , fileNormals );
			// Another cast by value: MeshFormat must give its PLY entries the same numbers as
			// PlyFormat.
			if( format ) *format = static_cast< MeshFormat >( plyFormat );
			return mesh;
		}
		Tolvane::MeshArrays arrays;
		MeshFormat found = MeshFormat::Obj;
		if( extension=="obj" ) arrays = Tolvane::ReadObjMesh( fileName );
		else if( extension=="off" ) arrays = Tolvane::ReadOffMesh( fileName ) , found = MeshFormat::Off;
		else
		{
			bool binary = false;
			arrays = Tolvane::ReadStlMesh( fileName , &binary );
			found = binary ? MeshFormat::StlBinary : MeshFormat::StlAscii;
		}
		// The readers return flat lists of numbers, three to a row: 12 position numbers make V =
		// 4.
		const Eigen::Index V = static_cast< Eigen::Index >( arrays.positions.size()/3 ) , T = static_cast< Eigen::Index >( arrays.triangles.size()/3 );
		Mesh mesh;
		// The maps only look at arrays, which ends with this call, so assigning them copies the
		// data into the mesh.
		mesh.vertices = Eigen::Map< const VectorArray >( arrays.positions.data() , V , 3 );
		mesh.triangles = Eigen::Map< const TriangleArray >( arrays.triangles.data() , T , 3 );
		const bool hasNormals = !arrays.normals.empty();
		// Mapped as V rows, so a reader that gives normals must give one for each vertex.
		if( hasNormals ) mesh.normals = Eigen::Map< const VectorArray >( arrays.normals.data() , V , 3 );
		else
		{
			mesh.normals.resize( V , 3 );
			Tolvane::AreaWeightedNormals( Tolvane::PointRowsOf( mesh.vertices ) , Tolvane::TriangleRowsOf( mesh.triangles ) , mesh.normals.data() );
		}
		if( format ) *format = found;
		// Tells the caller whether the file had normals, which mesh.normals no longer shows once
		// they are filled in.
		if( fileNormals ) *fileNormals = hasNormals;
		return mesh;
	}

	namespace
	{
		// The file formats read the rows where they are.
		Tolvane::Rows3< double > Rows( const Eigen::Ref< const VectorArray > &rows ){ return Tolvane::Rows3< double >( rows.data() , static_cast< size_t >( rows.rows() ) , static_cast< size_t >( rows.outerStride() ) ); }
		// The outer stride is passed along, so a block of a wider array can be read without a
		// copy.
		Tolvane::Rows3< uint32_t > Rows( const Eigen::Ref< const TriangleArray > &rows ){ return Tolvane::Rows3< uint32_t >( rows.data() , static_cast< size_t >( rows.rows() ) , static_cast< size_t >( rows.outerStride() ) ); }

		// The output given, or one opened for the name (the writers' own opening, with their own messages) when it is null.
		void WritePlyTo( const std::string &fileName , std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary )
		{
			const size_t V = static_cast< size_t >( vertices.rows() );
			// The columns below are all read as V rows, so a shorter array would be read past its
			// end.
			if( static_cast< size_t >( normals.rows() )!=V || static_cast< size_t >( field.rows() )!=V )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::WritePly" , "Got " , Tolvane::Counted( V , "vertex" , "vertices" ) , ", " , Tolvane::Counted( static_cast< uint64_t >( normals.rows() ) , "normal" , "normals" ) , " and " , Tolvane::Counted( static_cast< uint64_t >( field.rows() ) , "field vector" , "field vectors" ) );
			const Tolvane::TriangleRows checked = detail::CheckedTriangles( triangles , V );
			// Packed rows are written where they are; the list column has no stride, so others are packed first.
			std::vector< Tolvane::TriangleIndex > packed;
			if( triangles.outerStride()!=3 ) packed.assign( checked.begin() , checked.end() );
			// packed is also empty when strided input has no triangles; &packed[0] would then be
			// invalid, and the pointer used instead goes with a count of zero.
			const uint32_t *faces = packed.empty() ? triangles.data() : &packed[0][0];
			// Position, normal and vector of each vertex, straight from the rows.
			std::vector< Vantrel::PlyColumn > columns;
			// Nine columns in the order of names below; each starts at its component of row 0 and
			// steps by its own array's stride.
			for( const Eigen::Ref< const VectorArray > *rows : { &vertices , &normals , &field } )
				for( Eigen::Index c=0 ; c<3 ; c++ ) columns.push_back( { rows->data() + c , static_cast< size_t >( rows->outerStride() ) } );
			const std::vector< std::string > names = { "x" , "y" , "z" , "nx" , "ny" , "nz" , "vf_0" , "vf_1" , "vf_2" };
			Vantrel::PlyListColumn corners;
			corners.items = faces , corners.length = 3;
			const int type = binary ? Vantrel::FILE_BINARY_NATIVE : Vantrel::FILE_ASCII;
			// The name as given, as the other writers take theirs (the PLY library's own opening would add ".ply").
			if( !out ) out.reset( new Tolvane::OutputFile( fileName ) );
			Tolvane::PLY::WritePolygons( std::move( out ) , names , columns , V , corners , checked.size() , type );
		}

		void WriteVtpTo( const std::string &fileName , std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field )
		{
			const size_t V = static_cast< size_t >( vertices.rows() );
			if( static_cast< size_t >( normals.rows() )!=V || static_cast< size_t >( field.rows() )!=V )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::WriteVtp" , "Got " , Tolvane::Counted( V , "vertex" , "vertices" ) , ", " , Tolvane::Counted( static_cast< uint64_t >( normals.rows() ) , "normal" , "normals" ) , " and " , Tolvane::Counted( static_cast< uint64_t >( field.rows() ) , "field vector" , "field vectors" ) );
			const Tolvane::TriangleRows faces = detail::CheckedTriangles( triangles , V );
			// The cell array "index": the field's singularities, measured in the planes of the normals written.
			std::vector< Vector > unitNormals( V );
			// The scaled copies serve the index only; the file gets the normals as given. A normal
			// of (0, 0, 2) becomes (0, 0, 1).
			for( size_t i=0 ; i<V ; i++ ){ const Vector n( normals( i , 0 ) , normals( i , 1 ) , normals( i , 2 ) ) ; unitNormals[i] = n * ( 1.0 / Tolvane::norm( n ) ); }
			const std::vector< double > index = Tolvane::Singularities( Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 >( Tolvane::PointRowsOf( vertices ) , faces , unitNormals ) , Tolvane::PointRowsOf( field ) );
			if( out ) Tolvane::VTK::WriteVtp( std::move( out ) , Rows( vertices ) , Rows( normals ) , Rows( triangles ) , Rows( field ) , &index );
			else Tolvane::VTK::WriteVtp( fileName , Rows( vertices ) , Rows( normals ) , Rows( triangles ) , Rows( field ) , &index );
		}
	}

	void WritePly( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary )
	{
		// The null output makes WritePlyTo open fileName itself, after its checks, so mismatched
		// sizes or bad indices throw before a file is opened.
		WritePlyTo( fileName , nullptr , vertices , triangles , normals , field , binary );
	}

	void WriteVtp( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field )
	{
		WriteVtpTo( fileName , nullptr , vertices , triangles , normals , field );
	}

	void WriteText( const std::string &fileName , const Eigen::Ref< const VectorArray > &field )
	{
		// Replaced only once everything was written (io/OutputFile.h).
		Tolvane::WriteTextField( fileName , Rows( field ) );
	}

	namespace detail
	{
		std::string PlyWriteName( const std::string &fileName ){ return Vantrel::write_name( fileName ); }

		void WritePly( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary )
		{
			// Copied before the move, since out may already be empty when the other argument is
			// evaluated; out must not be null.
			const std::string name = out->name();
			WritePlyTo( name , std::move( out ) , vertices , triangles , normals , field , binary );
		}

		void WriteVtp( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field )
		{
			const std::string name = out->name();
			WriteVtpTo( name , std::move( out ) , vertices , triangles , normals , field );
		}

		void WriteText( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &field )
		{
			// The writer only borrows the output; out is still owned here and is destroyed when
			// the function returns.
			Tolvane::WriteTextField( *out , Rows( field ) );
		}
	}

	Constraints ReadConstraints( const std::string &fileName )
	{
		const std::vector< Tolvane::Constraint > records = Tolvane::ReadConstraints( fileName );
		Constraints constraints;
		// Both arrays get their full size first, so index i and row i come from the same record,
		// in the order the reader gave them.
		constraints.indices.resize( records.size() );
		constraints.vectors.resize( static_cast< Eigen::Index >( records.size() ) , 3 );
		for( size_t i=0 ; i<records.size() ; i++ )
		{
			constraints.indices[i] = records[i].first;
			for( unsigned int k=0 ; k<3 ; k++ ) constraints.vectors( i , k ) = records[i].second[k];
		}
		return constraints;
	}
}
