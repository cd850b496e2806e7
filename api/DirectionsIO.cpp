/*
 * Writes direction fields to PLY, VTP and text, each either to a file name or to an output already
 * opened. For PLY and VTP both ways lead to the same helper, where a null output means that the
 * name is to be opened. The helpers take the symmetry from the number of columns and check row
 * counts and triangle indices before handing the writers pointers and strides into the caller's
 * arrays. VTP files also get singularity indices, computed here from direction 0.
 */
#include "tanfield/IO.h"

#include <string>
#include <vector>

#include "api/Convert.h"
#include "api/OpenedOutput.h"
#include "io/TextField.h"
#include "io/Vtp.h"
#include "ply/Ply.h"
#include "util/Exceptions.h"
#include "vectorfield/DirectionEnergy.h"
#include "vectorfield/Singularities.h"

// The writers of direction fields: N unit directions per vertex, in the file forms of the vector field writers.
namespace tanfield
{
	using detail::Vector;
	using Tolvane::ErrorOut;

	namespace
	{
		/// N of a direction array, checked: its columns are 3N for a supported N.
		unsigned int Symmetry( const Eigen::Ref< const DirectionArray > &directions , const char *function )
		{
			const Eigen::Index columns = directions.cols();
			// 12 columns give N = 4; 10 columns leave a remainder and are refused before the
			// division could round them to 3.
			if( columns%3 || !Tolvane::SupportedSymmetry( static_cast< unsigned int >( columns/3 ) ) )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Directions of " , columns , " columns: expected 3N for N " , Tolvane::SymmetryChoicesText() );
			return static_cast< unsigned int >( columns/3 );
		}

		// The columns are later read as V rows whatever their own length, so a short array must be
		// refused here to keep reads inside it.
		void CheckRows( size_t V , Eigen::Index normals , Eigen::Index directions , const char *function )
		{
			if( static_cast< size_t >( normals )!=V || static_cast< size_t >( directions )!=V )
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Got " , V , " vertices, " , normals , " normals and " , directions , " rows of directions" );
		}

		Tolvane::Rows3< double > Rows( const double *data , Eigen::Index rows , Eigen::Index stride ){ return Tolvane::Rows3< double >( data , static_cast< size_t >( rows ) , static_cast< size_t >( stride ) ); }

		// fileName is used only when out is null; otherwise out is taken over and passed on to the
		// writer.
		void WritePlyTo( const std::string &fileName , std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , bool binary )
		{
			const char *function = "tanfield::WriteDirectionsPly";
			const unsigned int N = Symmetry( directions , function );
			const size_t V = static_cast< size_t >( vertices.rows() );
			CheckRows( V , normals.rows() , directions.rows() , function );
			const Tolvane::TriangleRows checked = detail::CheckedTriangles( triangles , V );
			std::vector< Tolvane::TriangleIndex > packed;
			// The corner list takes no stride, so triangle rows with gaps between them are copied
			// together first.
			if( triangles.outerStride()!=3 ) packed.assign( checked.begin() , checked.end() );
			// With no triangles packed stays empty, and &packed[0] would not be valid;
			// triangles.data() is then passed with a count of zero.
			const uint32_t *faces = packed.empty() ? triangles.data() : &packed[0][0];
			std::vector< Vantrel::PlyColumn > columns;
			std::vector< std::string > names = { "x" , "y" , "z" , "nx" , "ny" , "nz" };
			// Columns must go in the order of names: six for position and normal, then one vf_
			// column for each direction component, so N = 2 adds vf_0 to vf_5.
			for( const Eigen::Ref< const VectorArray > *rows : { &vertices , &normals } )
				for( Eigen::Index c=0 ; c<3 ; c++ ) columns.push_back( { rows->data() + c , static_cast< size_t >( rows->outerStride() ) } );
			for( Eigen::Index c=0 ; c<directions.cols() ; c++ )
			{
				columns.push_back( { directions.data() + c , static_cast< size_t >( directions.outerStride() ) } );
				names.push_back( "vf_" + std::to_string( c ) );
			}
			// The comment carries N only when it is above 1, so a plain vector field gets none.
			const std::vector< std::string > comments = N>1 ? std::vector< std::string >{ "symmetry " + std::to_string( N ) } : std::vector< std::string >();
			Vantrel::PlyListColumn corners;
			corners.items = faces , corners.length = 3;
			const int type = binary ? Vantrel::FILE_BINARY_NATIVE : Vantrel::FILE_ASCII;
			if( out ) Tolvane::PLY::WritePolygons( std::move( out ) , names , columns , V , corners , checked.size() , type , comments );
			else Tolvane::PLY::WritePolygons( fileName , names , columns , V , corners , checked.size() , type , comments );
		}

		void WriteVtpTo( const std::string &fileName , std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , const Eigen::Ref< const Eigen::VectorXd > &magnitudes )
		{
			const char *function = "tanfield::WriteDirectionsVtp";
			const unsigned int N = Symmetry( directions , function );
			const size_t V = static_cast< size_t >( vertices.rows() );
			CheckRows( V , normals.rows() , directions.rows() , function );
			if( static_cast< size_t >( magnitudes.size() )!=V ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , function , "Got " , V , " vertices and " , magnitudes.size() , " magnitudes" );
			const Tolvane::TriangleRows faces = detail::CheckedTriangles( triangles , V );
			// The indices of direction 0, measured in the planes of the normals written.
			std::vector< Vector > unitNormals( V ) , first( V );
			for( size_t i=0 ; i<V ; i++ )
			{
				const Vector n( normals( i , 0 ) , normals( i , 1 ) , normals( i , 2 ) );
				// The normals given need not have unit length, but the mesh is built with unit
				// ones; the caller's normals are still the ones written to the file.
				unitNormals[i] = n * ( 1.0 / Tolvane::norm( n ) );
				first[i] = Vector( directions( i , 0 ) , directions( i , 1 ) , directions( i , 2 ) );
			}
			const Tolvane::SimplicialMesh::EmbeddedPhongMesh< 2 > mesh( Tolvane::PointRowsOf( vertices ) , faces , unitNormals );
			const std::vector< double > index = Tolvane::Singularities( mesh , first , N );
			// index goes in as the writer's own argument, while vertexIndex has a value per vertex
			// and is added as a point array.
			const std::vector< double > vertexIndex = Tolvane::VertexSingularities( mesh , first , N );
			Tolvane::VTK::Extras extras;
			const size_t stride = static_cast< size_t >( directions.outerStride() );
			// Direction 0 is the main field, so the extras start at 1: for N = 4 field_1, field_2
			// and field_3 start at columns 3, 6 and 9, all with the stride of the full row.
			for( unsigned int j=1 ; j<N ; j++ ) extras.pointArrays.push_back( { "field_" + std::to_string( j ) , 3 , directions.data() + 3*j , stride } );
			extras.pointArrays.push_back( { "magnitude" , 1 , magnitudes.data() , static_cast< size_t >( magnitudes.innerStride() ) } );
			// The extras are given bare pointers, so vertexIndex and the caller's arrays have to
			// last until the writer returns.
			extras.pointArrays.push_back( { "vertex_index" , 1 , vertexIndex.data() , 1 } );
			// A plain vector field, N = 1, is passed as 0; N = 4 is passed as 4.
			extras.symmetry = N>1 ? static_cast< int >( N ) : 0;
			// Rows takes three columns from each row, so the full stride leaves just direction 0
			// in field.
			const Tolvane::Rows3< double > positions = Rows( vertices.data() , vertices.rows() , vertices.outerStride() ) , normalRows = Rows( normals.data() , normals.rows() , normals.outerStride() ) , field = Rows( directions.data() , directions.rows() , directions.outerStride() );
			const Tolvane::Rows3< uint32_t > triangleRows( triangles.data() , static_cast< size_t >( triangles.rows() ) , static_cast< size_t >( triangles.outerStride() ) );
			if( out ) Tolvane::VTK::WriteVtp( std::move( out ) , positions , normalRows , triangleRows , field , &index , extras );
			else Tolvane::VTK::WriteVtp( fileName , positions , normalRows , triangleRows , field , &index , extras );
		}
	}

	void WriteDirectionsPly( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , bool binary )
	{
		WritePlyTo( fileName , nullptr , vertices , triangles , normals , directions , binary );
	}

	void WriteDirectionsVtp( const std::string &fileName , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , const Eigen::Ref< const Eigen::VectorXd > &magnitudes )
	{
		WriteVtpTo( fileName , nullptr , vertices , triangles , normals , directions , magnitudes );
	}

	void WriteDirectionsText( const std::string &fileName , const Eigen::Ref< const DirectionArray > &directions )
	{
		// Called for its check alone, before the OutputFile is made, so a wrong number of columns
		// is refused without a file being opened.
		Symmetry( directions , "tanfield::WriteDirectionsText" );
		Tolvane::OutputFile file( fileName );
		Tolvane::WriteTextRows( file , directions.data() , static_cast< size_t >( directions.rows() ) , static_cast< size_t >( directions.cols() ) , static_cast< size_t >( directions.outerStride() ) );
	}

	namespace detail
	{
		void WriteDirectionsPly( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , bool binary )
		{
			// The name is copied out first, because out is empty once moved and the order in which
			// arguments are evaluated is not fixed; out must not be null.
			const std::string name = out->name();
			WritePlyTo( name , std::move( out ) , vertices , triangles , normals , directions , binary );
		}

		void WriteDirectionsVtp( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , const Eigen::Ref< const Eigen::VectorXd > &magnitudes )
		{
			const std::string name = out->name();
			WriteVtpTo( name , std::move( out ) , vertices , triangles , normals , directions , magnitudes );
		}

		void WriteDirectionsText( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const DirectionArray > &directions )
		{
			// The output is already open here, so a failed check throws before any row is written
			// and out is destroyed as the exception leaves.
			Symmetry( directions , "tanfield::WriteDirectionsText" );
			Tolvane::WriteTextRows( *out , directions.data() , static_cast< size_t >( directions.rows() ) , static_cast< size_t >( directions.cols() ) , static_cast< size_t >( directions.outerStride() ) );
		}
	}
}
