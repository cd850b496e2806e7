#pragma once

// Polygon meshes from and to PLY files: the "vertex" element through a vertex factory, the "face" element
// as polygons, every other element read whole and dropped. Failures are thrown as Tolvane::Exception.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry/Algebra.h"
#include "ply/PlyData.h"
#include "ply/PlyFile.h"
#include "util/Exceptions.h"

namespace Tolvane
{
	namespace PLY
	{
		using Vantrel::FILE_ASCII;
		using Vantrel::FILE_BINARY_BIG_ENDIAN;
		using Vantrel::FILE_BINARY_LITTLE_ENDIAN;
		using Vantrel::FILE_BINARY_NATIVE;

		/// The record of one face: a signed 32-bit vertex count at byte 0 and, at byte 8, a pointer to that many
		/// unsigned 32-bit vertex indices.
		struct PlyFace
		{
			int nr_vertices = 0;
			unsigned int *vertices = nullptr;
		};
		static_assert( offsetof( PlyFace , vertices )==8 , "the face record keeps its index pointer at byte 8" );

		/// The face list description: "vertex_indices", count "int" into int at 0, items "uint" into unsigned int at 8.
		inline const Vantrel::PlyProperty &FaceIndicesProperty( void )
		{
			static const Vantrel::PlyProperty property( "vertex_indices" , Vantrel::PLY_UINT , Vantrel::PLY_UINT , static_cast< int >( offsetof( PlyFace , vertices ) ) ,
				1 , Vantrel::PLY_INT , Vantrel::PLY_INT , static_cast< int >( offsetof( PlyFace , nr_vertices ) ) );
			return property;
		}

		/// The face list as written: items "int"; count "uchar", or "int" when some polygon has more than 255 corners.
		/// Many readers reject a binary face list whose count is wider than a byte, and every reader takes "uchar int".
		inline Vantrel::PlyProperty FaceIndicesWriteProperty( size_t largestPolygon )
		{
			Vantrel::PlyProperty property = FaceIndicesProperty();
			property.disk_type = Vantrel::PLY_INT;
			property.count_disk_type = largestPolygon>255 ? Vantrel::PLY_INT : Vantrel::PLY_UCHAR;
			return property;
		}

		/// Reads a PLY file's "vertex" element into vertex records through the factory's record layout and its "face"
		/// element into polygons; other elements are read and dropped.
		/// @param vertices one record per vertex; properties the file lacks keep the factory's default.
		/// @param polygons one list of vertex indices per face, in file order, from the face list "vertex_indices"
		///        (or, when the face element has no such list, "vertex_index").
		/// @param readFlags one flag per read property of the factory: set when the file's "vertex" element has it.
		/// @return the file type (1 ASCII, 2 binary big-endian, 3 binary little-endian).
		/// Throws Exception for a malformed header, an element with records but no properties, and a face element with
		/// records but no index list.
		template< typename Factory >
		int ReadPolygons( const std::string &fileName , const Factory &factory , std::vector< typename Factory::VertexType > &vertices , std::vector< std::vector< int > > &polygons , std::vector< bool > &readFlags );

		/// Reads the records of one element for the functions below: called with the open file, the element current with
		/// the wanted properties requested, and its record count (not 0). It must read exactly that many records.
		typedef std::function< void ( Vantrel::PlyFile &ply , uint64_t count ) > RecordReader;

		/// ReadPolygons with the records of each "vertex" element read by readVertices (after the factory's read properties
		/// are requested and readFlags set for that element) and those of each "face" element by readFaces (after its index
		/// list is requested as FaceIndicesProperty(), under its name in the file), each element with records in file
		/// order; everything else, failures included, as ReadPolygons.
		template< typename Factory >
		int ReadPolygons( const std::string &fileName , const Factory &factory , const RecordReader &readVertices , const RecordReader &readFaces , std::vector< bool > &readFlags );

		/// Opens a PLY file for the readers above: the name as given (or with ".ply" appended when no such file exists and
		/// it has no .ply ending), or, when data is not null, size bytes of memory with fileName used in messages.
		/// Throws Exception "could not read ply file: " for a file that is no PLY file, and the library's errors.
		std::unique_ptr< Vantrel::PlyFile > OpenPly( const std::string &fileName , const void *data=nullptr , size_t size=0 );

		/// ReadPolygons with readers on a file opened by OpenPly.
		template< typename Factory >
		int ReadPolygons( std::unique_ptr< Vantrel::PlyFile > ply , const std::string &fileName , const Factory &factory , const RecordReader &readVertices , const RecordReader &readFaces , std::vector< bool > &readFlags );

		/// The triangles of a PLY file: the result and the failures of ReadPolygons followed by the checks that every
		/// polygon is a triangle and every index is below the vertex count. Each face's indices go straight into a
		/// TriangleIndex, with no polygon made of it.
		/// @param triangles one TriangleIndex per face, in file order; unchanged when an Exception is thrown.
		/// @return the file type. Throws Exception naming the first non-triangle's size or else the first bad index.
		template< typename Factory >
		int ReadSimplices( const std::string &fileName , const Factory &factory , std::vector< typename Factory::VertexType > &vertices , std::vector< TriangleIndex > &triangles , std::vector< bool > &readFlags );

		/// ReadSimplices with the vertex records read by readVertices (as for ReadPolygons with readers); the vertex count
		/// of the index check is the record count of the last "vertex" element with records (0 when there is none).
		template< typename Factory >
		int ReadSimplices( const std::string &fileName , const Factory &factory , const RecordReader &readVertices , std::vector< TriangleIndex > &triangles , std::vector< bool > &readFlags );

		/// Writes a PLY file with the elements "vertex" (the factory's write properties, through its record layout) and
		/// "face" (list "vertex_indices" of "int" indices with a "uchar" count, or an "int" count when a polygon has more
		/// than 255 corners).
		/// @param fileType FILE_ASCII, FILE_BINARY_BIG_ENDIAN, FILE_BINARY_LITTLE_ENDIAN or FILE_BINARY_NATIVE.
		/// ".ply" is appended to the name unless it ends exactly in ".ply".
		template< typename Factory >
		void WritePolygons( const std::string &fileName , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< std::vector< int > > &polygons , int fileType );

		/// WritePolygons with one 3-index polygon per triangle.
		template< typename Factory >
		void WriteTriangleMesh( const std::string &fileName , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< TriangleIndex > &triangles , int fileType );
		/// WriteTriangleMesh into an output the caller opened (for Vantrel::write_name of the target), which it then owns.
		template< typename Factory >
		void WriteTriangleMesh( std::unique_ptr< OutputFile > out , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< TriangleIndex > &triangles , int fileType );

		namespace _detail
		{
			template< typename Factory >
			void WritePolygons( std::unique_ptr< Vantrel::PlyFile > ply , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< std::vector< int > > &polygons );
		}

		/// Reads a triangle mesh as its PLY file holds it: the scalars "x", "y", "z", "nx", "ny", "nz" of the last "vertex"
		/// element with records into vertices (names set here; a scalar the file lacks has no column), and the list
		/// "vertex_indices" (or "vertex_index") of the last "face" element with records into three words per face at the
		/// address slots( n ) gives for n faces (see Vantrel::PlyFile::read_triangles). Other elements are read, checked
		/// and dropped. Throws Exception as ReadSimplices: for a malformed header, an element with records but no
		/// properties, a face element without an index list, a face that is not a triangle (once the file is read) and an
		/// index not below the vertex count.
		/// @return the file type; faces receives the number of faces, vertexCount the number of vertices.
		int ReadTriangleColumns( std::unique_ptr< Vantrel::PlyFile > ply , Vantrel::PlyColumns &vertices , uint64_t &vertexCount , const std::function< uint32_t *( uint64_t ) > &slots , uint64_t &faces );

		/// Reads a triangle mesh: positions ("x", "y", "z"), one normal per vertex and the triangles.
		/// Normals are the file's "nx", "ny", "nz" when it has all three (unchanged, not normalised); otherwise the
		/// area-weighted sums of ( p_b - p_a ) x ( p_c - p_a ) over the incident triangles (length twice the incident area).
		/// @param fileType receives 1 (ASCII), 2 or 3 (binary). Throws Exception as ReadSimplices; the out values are then
		/// unchanged.
		/// @param fileNormals optional out: whether the normals came from the file.
		void ReadTriangleMesh( const std::string &fileName , std::vector< Point< double , 3 > > &positions , std::vector< Point< double , 3 > > &normals , std::vector< TriangleIndex > &triangles , int &fileType , bool *fileNormals=nullptr );
		/// ReadTriangleMesh from size bytes of memory holding a PLY file; name is used in messages only.
		void ReadTriangleMeshFromMemory( const void *data , size_t size , const std::string &name , std::vector< Point< double , 3 > > &positions , std::vector< Point< double , 3 > > &normals , std::vector< TriangleIndex > &triangles , int &fileType , bool *fileNormals=nullptr );

		///////////////////////////////////////////

		inline std::unique_ptr< Vantrel::PlyFile > OpenPly( const std::string &fileName , const void *data , size_t size )
		{
			std::vector< std::string > elementNames;
			int fileType = 0;
			float version = 0;
			std::unique_ptr< Vantrel::PlyFile > ply = data ? Vantrel::PlyFile::ReadMemory( data , size , fileName , elementNames , fileType , version ) : Vantrel::PlyFile::Read( fileName , elementNames , fileType , version );
			if( !ply ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "could not read ply file: " , data ? fileName : Vantrel::resolve_read_name( fileName ) );
			return ply;
		}


		inline int ReadTriangleColumns( std::unique_ptr< Vantrel::PlyFile > ply , Vantrel::PlyColumns &vertices , uint64_t &vertexCount , const std::function< uint32_t *( uint64_t ) > &slots , uint64_t &faces )
		{
			const std::string fileName = ply->actual_name();
			vertices.names = { "x" , "y" , "z" , "nx" , "ny" , "nz" };
			vertices.list.clear();
			vertices.values.assign( vertices.names.size() , std::vector< double >() );
			vertices.found.assign( vertices.names.size() , false );
			vertexCount = 0 , faces = 0;
			// A face of another size than 3 is reported once the whole file is read; a later face element replaces the
			// earlier one's faces, and with them what was remembered.
			bool allTriangles = true , signedIndices = false;
			int otherSize = 0;
			uint32_t *words = nullptr;
			auto grow = [&]( uint64_t n ){ return words = slots( n ); };
			for( size_t i=0 ; i<ply->elements.size() ; i++ )
			{
				const Vantrel::PlyElement &element = ply->elements[i];
				const std::string name = element.name;
				const uint64_t count = element.count;
				if( !count ) continue;
				if( element.properties.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "could not get element description for: " , name );
				if( name=="vertex" ){ ply->read_columns( name , vertices ) ; vertexCount = count; }
				else if( name=="face" )
				{
					// The list named "vertex_indices", or else "vertex_index" as some writers name it.
					const Vantrel::PlyElementProperty *list = nullptr;
					for( const char *listName : { "vertex_indices" , "vertex_index" } )
					{
						for( const Vantrel::PlyElementProperty &p : element.properties ) if( p.prop.name==listName ){ list = &p ; break; }
						if( list ) break;
					}
					if( !list ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "face element without a vertex_indices list in: " , fileName );
					signedIndices = list->prop.is_list && Vantrel::ply_type_is_signed( list->prop.disk_type );
					int size = 0;
					allTriangles = ply->read_triangles( name , list->prop.name , grow , size )==count;
					if( !allTriangles ) otherSize = size;
					faces = count;
				}
				else ply->skip_records( name );
			}
			if( !allTriangles ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Expected polygon with " , 3 , " vertices: " , otherSize );
			// Everything downstream indexes the vertices by these numbers. An index is shown as the file holds it: signed
			// for a signed list type (-1), unsigned otherwise (2147483648 of a uint list).
			for( uint64_t k=0 ; k<3*faces ; k++ ) if( words[k]>=vertexCount )
			{
				if( signedIndices ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , k/3 , " has vertex index " , static_cast< int32_t >( words[k] ) , ", not below the vertex count " , vertexCount );
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , k/3 , " has vertex index " , words[k] , ", not below the vertex count " , vertexCount );
			}
			return ply->file_type;
		}

		template< typename Factory >
		int ReadPolygons( const std::string &fileName , const Factory &factory , const RecordReader &readVertices , const RecordReader &readFaces , std::vector< bool > &readFlags )
		{
			readFlags.assign( factory.readPropertyCount() , false );
			std::unique_ptr< Vantrel::PlyFile > ply = OpenPly( fileName );
			const std::string name = ply->actual_name();
			return ReadPolygons( std::move( ply ) , name , factory , readVertices , readFaces , readFlags );
		}

		template< typename Factory >
		int ReadPolygons( std::unique_ptr< Vantrel::PlyFile > ply , const std::string &fileName , const Factory &factory , const RecordReader &readVertices , const RecordReader &readFaces , std::vector< bool > &readFlags )
		{
			readFlags.assign( factory.readPropertyCount() , false );
			const int fileType = ply->file_type;
			for( size_t e=0 ; e<ply->elements.size() ; e++ )
			{
				const std::string name = ply->elements[e].name;
				// Elements are consumed in header order, so this is the element whose records come next.
				Vantrel::PlyElement *element = &ply->elements[e];
				const uint64_t count = element->count;
				if( !count ) continue;
				if( element->properties.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "could not get element description for: " , name );
				ply->ensure_records_fit( name , count );
				if( name=="vertex" )
				{
					for( unsigned int i=0 ; i<factory.readPropertyCount() ; i++ ) readFlags[i] = ply->get_property( name , factory.plyStaticReadProperty( i ) )!=0;
					readVertices( *ply , count );
				}
				else if( name=="face" )
				{
					// The list named "vertex_indices", or else "vertex_index" as some writers name it.
					Vantrel::PlyProperty request = FaceIndicesProperty();
					const Vantrel::PlyElementProperty *list = nullptr;
					for( const char *listName : { "vertex_indices" , "vertex_index" } )
					{
						for( const Vantrel::PlyElementProperty &p : element->properties ) if( p.prop.name==listName ){ list = &p ; break; }
						if( list ){ request.name = listName ; break; }
					}
					if( !list ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "face element without a vertex_indices list in: " , fileName );
					// A vertex_indices declared as a single value is reported by get_property with its header line.
					ply->get_property( name , request );
					readFaces( *ply , count );
				}
				// Nothing of other elements is kept.
				else ply->skip_element( name , count );
			}
			return fileType;
		}

		namespace _detail
		{
			// The vertex element into one record per vertex, set to the factory's default before it is read.
			template< typename Factory >
			RecordReader VertexRecords( const Factory &factory , std::vector< typename Factory::VertexType > &vertices )
			{
				return [&factory,&vertices]( Vantrel::PlyFile &ply , uint64_t count )
				{
					if( ply.file.size_known() )
					{
						vertices.assign( count , factory.defaultValue() );
						ply.get_elements( vertices.data() , sizeof( typename Factory::VertexType ) , count );
						return;
					}
					// A stream of unknown size (a pipe): storage grows with the records that arrive, never by the count alone.
					vertices.clear();
					const uint64_t Block = 1<<12;
					for( uint64_t done=0 ; done<count ; )
					{
						const uint64_t n = std::min( count-done , Block );
						vertices.resize( static_cast< size_t >( done+n ) , factory.defaultValue() );
						ply.get_elements( vertices.data() + done , sizeof( typename Factory::VertexType ) , n );
						done += n;
					}
				};
			}
		}

		template< typename Factory >
		int ReadPolygons( const std::string &fileName , const Factory &factory , std::vector< typename Factory::VertexType > &vertices , std::vector< std::vector< int > > &polygons , std::vector< bool > &readFlags )
		{
			auto readFaces = [&]( Vantrel::PlyFile &ply , uint64_t count )
			{
				polygons.clear();
				if( ply.file.size_known() ) polygons.reserve( count );
				PlyFace face;
				// Frees an index array left behind when a record read throws.
				struct FreeIndices { PlyFace &face ; ~FreeIndices( void ){ std::free( face.vertices ); } } freeIndices{ face };
				for( uint64_t f=0 ; f<count ; f++ )
				{
					face.nr_vertices = 0 , face.vertices = nullptr;
					ply.get_element( &face );
					polygons.emplace_back();
					std::vector< int > &polygon = polygons.back();
					polygon.resize( face.nr_vertices );
					for( int k=0 ; k<face.nr_vertices ; k++ ) polygon[k] = static_cast< int >( face.vertices[k] );
					std::free( face.vertices );
					face.vertices = nullptr;
				}
			};
			return ReadPolygons( fileName , factory , _detail::VertexRecords( factory , vertices ) , RecordReader( readFaces ) , readFlags );
		}

		namespace _detail
		{
			// ReadSimplices with the vertex count of the index check starting at vertexCount: it is then the record count of
			// the last "vertex" element with records.
			template< typename Factory >
			int ReadSimplices( std::unique_ptr< Vantrel::PlyFile > ply , const Factory &factory , const RecordReader &readVertices , uint64_t vertexCount , std::vector< TriangleIndex > &triangles , std::vector< bool > &readFlags );
		}

		template< typename Factory >
		int ReadSimplices( const std::string &fileName , const Factory &factory , const RecordReader &readVertices , std::vector< TriangleIndex > &triangles , std::vector< bool > &readFlags )
		{
			return _detail::ReadSimplices( OpenPly( fileName ) , factory , readVertices , 0 , triangles , readFlags );
		}

		template< typename Factory >
		int ReadSimplices( const std::string &fileName , const Factory &factory , std::vector< typename Factory::VertexType > &vertices , std::vector< TriangleIndex > &triangles , std::vector< bool > &readFlags )
		{
			// The vertex count is that of the records, also when the file has no vertex element with records.
			return _detail::ReadSimplices( OpenPly( fileName ) , factory , _detail::VertexRecords( factory , vertices ) , vertices.size() , triangles , readFlags );
		}

		template< typename Factory >
		int _detail::ReadSimplices( std::unique_ptr< Vantrel::PlyFile > file , const Factory &factory , const RecordReader &readVertices , uint64_t vertexCount , std::vector< TriangleIndex > &triangles , std::vector< bool > &readFlags )
		{
			const std::string fileName = file->actual_name();
			// A face of another size than 3 is remembered and reported once the whole file is read, as the check of the
			// polygons would report it; a later face element replaces the earlier one's faces, and with them what was
			// remembered. The largest index is taken block by block while the block is in cache.
			// ASCII blocks are larger: their lines are converted concurrently.
			const uint64_t BinaryFaceBlock = 1<<14 , AsciiFaceBlock = 1<<17;
			std::vector< TriangleIndex > read;
			bool allTriangles = true;
			int otherSize = 0;
			uint32_t largest = 0;
			bool signedIndices = false;
			auto readFaces = [&]( Vantrel::PlyFile &ply , uint64_t count )
			{
				// Sized by the count only when the file's size has bounded it; a pipe's faces grow as they arrive.
				read.clear();
				if( ply.file.size_known() ) read.resize( count );
				allTriangles = true , largest = 0;
				signedIndices = false;
				if( ply.current_element ) for( const Vantrel::PlyElementProperty &p : ply.current_element->properties ) if( p.store && p.prop.is_list )
					signedIndices = Vantrel::ply_type_is_signed( p.prop.disk_type );
				const uint64_t FaceBlock = ply.file_type==Vantrel::FILE_ASCII ? AsciiFaceBlock : BinaryFaceBlock;
				for( uint64_t done=0 ; done<count ; )
				{
					const uint64_t n = std::min( count-done , FaceBlock );
					if( read.size()<done+n ) read.resize( done+n );
					int size = 0;
					if( ply.get_fixed_lists( n , 3 , read.data()+done , size )<n && allTriangles ) allTriangles = false , otherSize = size;
					for( const TriangleIndex *t=read.data()+done ; t<read.data()+done+n ; t++ ) largest = std::max( largest , std::max( ( *t )[0] , std::max( ( *t )[1] , ( *t )[2] ) ) );
					done += n;
				}
			};
			auto countVertices = [&]( Vantrel::PlyFile &ply , uint64_t count ){ vertexCount = count ; readVertices( ply , count ); };
			const int fileType = ReadPolygons( std::move( file ) , fileName , factory , RecordReader( countVertices ) , RecordReader( readFaces ) , readFlags );
			if( !allTriangles ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Expected polygon with " , 3 , " vertices: " , otherSize );
			// Everything downstream indexes the vertices by these numbers. An index is shown as the file holds it: signed
			// for a signed list type (-1), unsigned otherwise (2147483648 of a uint list).
			if( !read.empty() && largest>=vertexCount )
				for( size_t f=0 ; f<read.size() ; f++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( read[f][k]>=vertexCount )
				{
					if( signedIndices ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , f , " has vertex index " , static_cast< int32_t >( read[f][k] ) , ", not below the vertex count " , vertexCount );
					ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , f , " has vertex index " , read[f][k] , ", not below the vertex count " , vertexCount );
				}
			triangles = std::move( read );
			return fileType;
		}

		template< typename Factory >
		void WritePolygons( const std::string &fileName , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< std::vector< int > > &polygons , int fileType )
		{
			float version;
			std::unique_ptr< Vantrel::PlyFile > ply = Vantrel::PlyFile::Write( fileName , { "vertex" , "face" } , fileType , version );
			if( !ply ) ThrowException( __FILE__ , __LINE__ , "Tolvane::PLY::WritePolygons" , "could not write ply file: " , fileName );
			_detail::WritePolygons( std::move( ply ) , factory , vertices , polygons );
		}

		template< typename Factory >
		void WritePolygons( std::unique_ptr< OutputFile > out , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< std::vector< int > > &polygons , int fileType )
		{
			float version;
			_detail::WritePolygons( Vantrel::PlyFile::Write( std::move( out ) , { "vertex" , "face" } , fileType , version ) , factory , vertices , polygons );
		}

		template< typename Factory >
		void _detail::WritePolygons( std::unique_ptr< Vantrel::PlyFile > ply , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< std::vector< int > > &polygons )
		{

			ply->element_count( "vertex" , vertices.size() );
			for( unsigned int i=0 ; i<factory.writePropertyCount() ; i++ ) ply->describe_property( "vertex" , factory.plyStaticWriteProperty( i ) );
			ply->element_count( "face" , polygons.size() );
			size_t largestPolygon = 0;
			for( const std::vector< int > &polygon : polygons ) largestPolygon = std::max( largestPolygon , polygon.size() );
			ply->describe_property( "face" , FaceIndicesWriteProperty( largestPolygon ) );
			ply->header_complete();

			ply->put_element_setup( "vertex" );
			for( const typename Factory::VertexType &v : vertices ) ply->put_element( &v );

			ply->put_element_setup( "face" );
			std::vector< unsigned int > indices( 3 );
			PlyFace face;
			for( const std::vector< int > &polygon : polygons )
			{
				if( polygon.size()>indices.size() ) indices.resize( polygon.size() );
				for( size_t k=0 ; k<polygon.size() ; k++ ) indices[k] = static_cast< unsigned int >( polygon[k] );
				face.nr_vertices = static_cast< int >( polygon.size() );
				face.vertices = indices.data();
				ply->put_element( &face );
			}
			ply->finish_write();
			ply.reset();
		}

		namespace _detail
		{
			inline std::vector< std::vector< int > > Polygons( const std::vector< TriangleIndex > &triangles )
			{
				std::vector< std::vector< int > > polygons( triangles.size() );
				for( size_t t=0 ; t<triangles.size() ; t++ ) polygons[t] = { static_cast< int >( triangles[t][0] ) , static_cast< int >( triangles[t][1] ) , static_cast< int >( triangles[t][2] ) };
				return polygons;
			}
		}

		template< typename Factory >
		void WriteTriangleMesh( const std::string &fileName , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< TriangleIndex > &triangles , int fileType )
		{
			WritePolygons( fileName , factory , vertices , _detail::Polygons( triangles ) , fileType );
		}

		template< typename Factory >
		void WriteTriangleMesh( std::unique_ptr< OutputFile > out , const Factory &factory , const std::vector< typename Factory::VertexType > &vertices , const std::vector< TriangleIndex > &triangles , int fileType )
		{
			WritePolygons( std::move( out ) , factory , vertices , _detail::Polygons( triangles ) , fileType );
		}
	}
}
