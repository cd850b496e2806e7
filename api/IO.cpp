#include "tanfield/IO.h"

#include "api/Convert.h"
#include "api/OpenedOutput.h"
#include "ply/Ply.h"
#include "ply/Vtp.h"
#include "util/Constraints.h"
#include "util/Exceptions.h"
#include "util/TextField.h"
#include "vectorfield/Singularities.h"

namespace tanfield
{
	using detail::Vector;
	using Tolvane::ErrorOut;

	Mesh ReadPly( const std::string &fileName , PlyFormat *format , bool *fileNormals )
	{
		std::vector< Vector > positions , normals;
		std::vector< Tolvane::TriangleIndex > triangles;
		int fileType;
		Tolvane::PLY::ReadTriangleMesh( fileName , positions , normals , triangles , fileType , fileNormals );
		Mesh mesh;
		mesh.vertices = detail::ToArray( positions );
		mesh.triangles = detail::ToArray( triangles );
		mesh.normals = detail::ToArray( normals );
		if( format ) *format = static_cast< PlyFormat >( fileType );
		return mesh;
	}

	namespace
	{
		// The output given, or one opened for the name (the writers' own opening, with their own messages) when it is null.
		void WritePlyTo( const std::string &fileName , std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary )
		{
			using namespace Tolvane::DataFactory;
			typedef Factory< double , PositionFactory< double , 3 > , NormalFactory< double , 3 > , VectorFieldFactory< double , 3 > > FieldFactory;
			const size_t V = static_cast< size_t >( vertices.rows() );
			if( static_cast< size_t >( normals.rows() )!=V || static_cast< size_t >( field.rows() )!=V )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::WritePly" , "Got " , V , " vertices, " , normals.rows() , " normals and " , field.rows() , " field vectors" );
			const std::vector< Tolvane::TriangleIndex > faces = detail::ToTriangles( triangles , V );
			const FieldFactory factory{ PositionFactory< double , 3 >{ DOUBLE } , NormalFactory< double , 3 >{ DOUBLE } , VectorFieldFactory< double , 3 >{ DOUBLE } };
			std::vector< FieldFactory::VertexType > records( V );
			for( size_t i=0 ; i<V ; i++ )
			{
				records[i].get< 0 >() = Vector( vertices( i , 0 ) , vertices( i , 1 ) , vertices( i , 2 ) );
				records[i].get< 1 >() = Vector( normals( i , 0 ) , normals( i , 1 ) , normals( i , 2 ) );
				records[i].get< 2 >() = Vector( field( i , 0 ) , field( i , 1 ) , field( i , 2 ) );
			}
			const int type = binary ? Vantrel::FILE_BINARY_NATIVE : Vantrel::FILE_ASCII;
			if( out ) Tolvane::PLY::WriteTriangleMesh( std::move( out ) , factory , records , faces , type );
			else Tolvane::PLY::WriteTriangleMesh( fileName , factory , records , faces , type );
		}

		void WriteVtpTo( const std::string &fileName , std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field )
		{
			const size_t V = static_cast< size_t >( vertices.rows() );
			if( static_cast< size_t >( normals.rows() )!=V || static_cast< size_t >( field.rows() )!=V )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "tanfield::WriteVtp" , "Got " , V , " vertices, " , normals.rows() , " normals and " , field.rows() , " field vectors" );
			const std::vector< Vector > positions = detail::ToVectors( vertices ) , vertexNormals = detail::ToVectors( normals ) , vectors = detail::ToVectors( field );
			const std::vector< Tolvane::TriangleIndex > faces = detail::ToTriangles( triangles , V );
			// The cell array "index": the field's singularities, measured in the planes of the normals written.
			std::vector< Vector > unitNormals = vertexNormals;
			for( Vector &n : unitNormals ) n *= 1.0 / Tolvane::norm( n );
			const std::vector< double > index = Tolvane::Singularities( Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 >( positions , faces , unitNormals ) , vectors );
			if( out ) Tolvane::VTK::WriteVtp( std::move( out ) , positions , vertexNormals , faces , vectors , &index );
			else Tolvane::VTK::WriteVtp( fileName , positions , vertexNormals , faces , vectors , &index );
		}
	}

	void WritePly( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary )
	{
		WritePlyTo( fileName , nullptr , vertices , triangles , normals , field , binary );
	}

	void WriteVtp( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field )
	{
		WriteVtpTo( fileName , nullptr , vertices , triangles , normals , field );
	}

	void WriteText( const std::string &fileName , const Eigen::Ref< const VectorArray > &field )
	{
		// Replaced only once everything was written (util/OutputFile.h).
		Tolvane::WriteTextField( fileName , detail::ToVectors( field ) );
	}

	namespace detail
	{
		std::string PlyWriteName( const std::string &fileName ){ return Vantrel::write_name( fileName ); }

		void WritePly( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary )
		{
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
			Tolvane::WriteTextField( *out , detail::ToVectors( field ) );
		}
	}

	Constraints ReadConstraints( const std::string &fileName )
	{
		const std::vector< Tolvane::Constraint > records = Tolvane::ReadConstraints( fileName );
		Constraints constraints;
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
