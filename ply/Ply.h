#pragma once

// Triangle and polygon meshes from and to PLY files: the "vertex" element's positions (and normals, when the file
// has them) as doubles, the "face" element's index lists, every other element read, checked and dropped. Failures
// are thrown as Tolvane::Exception.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/LineWords.h"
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

		/// Opens a PLY file for the readers below: the name as given (or with ".ply" appended when no such file exists and
		/// it has no .ply ending), or, when data is not null, size bytes of memory with fileName used in messages.
		/// Throws Exception "could not read ply file: " for a file that is no PLY file, and the library's errors.
		std::unique_ptr< Vantrel::PlyFile > OpenPly( const std::string &fileName , const void *data=nullptr , size_t size=0 );

		/// Where ReadSimplices puts what it reads: room for n vertices or faces, three values each (vertex v's at
		/// 3 v, 3 v + 1, 3 v + 2), kept for the first ones as n grows; the address is valid until the next call.
		struct MeshStorage
		{
			std::function< double *( uint64_t ) > positions;   ///< 3 n doubles: "x", "y", "z" (0 where the file lacks one)
			std::function< double *( uint64_t ) > normals;     ///< 3 n doubles: "nx", "ny", "nz", asked for only when the file has all three
			std::function< uint32_t *( uint64_t ) > triangles; ///< 3 n words: the corners (see Vantrel::PlyFile::read_triangles)
			/// Optional: told an element's count (and, for vertices, whether normals will be asked for) once the file's size
			/// has bounded it, never for a stream of unknown size. With it the storage is then asked for room block by block,
			/// so it can reserve the room at once and fill it as the blocks come, without moving; without it, the storage is
			/// asked for the whole element at once.
			std::function< void( uint64_t , bool ) > reserveVertices;
			std::function< void( uint64_t ) > reserveTriangles;
		};

		/// Throws the InvalidInputError of a face that is not a triangle: "Face f has n corners, not 3; " and what to do.
		[[noreturn]] inline void NotTriangleError( uint64_t face , int size )
		{
			ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , face , " has " , size , size==1 ? " corner" : " corners" , ", not 3; " , TriangulateAdvice );
		}

		/// Reads a triangle mesh as its PLY file holds it into the caller's storage: the last "vertex" element with
		/// records, and the list "vertex_indices" (or "vertex_index") of the last "face" element with records. Other
		/// elements are read, checked and dropped. Throws Exception for a malformed header, an element with records but
		/// no properties, a face element without an index list, a face that is not a triangle (once the whole file is
		/// read, naming the first one and its size: NotTriangleError) and an index not below the vertex count (naming the first).
		/// @return the file type; vertexCount and faceCount receive the counts, hasNormals whether the normals were read.
		int ReadSimplices( std::unique_ptr< Vantrel::PlyFile > ply , const MeshStorage &storage , uint64_t &vertexCount , uint64_t &faceCount , bool &hasNormals );

		/// The elements of a mesh file with records, in header order: vertex( element ) for each "vertex" element,
		/// face( element , list ) for each "face" element with its index list ("vertex_indices", or else "vertex_index"),
		/// which must read all records of the element; every other element is read, checked and skipped. Throws Exception
		/// for an element with records but no properties and a face element without an index list.
		template< typename Vertex , typename Face >
		void ReadElements( Vantrel::PlyFile &ply , const Vertex &vertex , const Face &face );

		/// A triangle mesh as a PLY file holds it.
		struct PlyMesh
		{
			std::vector< double > positions;   ///< 3 V: vertex v's "x", "y", "z" at 3 v, 3 v + 1, 3 v + 2 (0 where the file lacks one)
			std::vector< double > normals;     ///< 3 V: the file's "nx", "ny", "nz" as they are; empty when it lacks one of them
			std::vector< uint32_t > triangles; ///< 3 T: face t's corners at 3 t, 3 t + 1, 3 t + 2, each below V
			int fileType = 0;                  ///< 1 ASCII, 2 binary big-endian, 3 binary little-endian
		};

		/// Reads a triangle mesh (ReadSimplices, with its failures); the mesh is unchanged when it throws.
		void ReadTriangleMesh( const std::string &fileName , PlyMesh &mesh );
		/// ReadTriangleMesh from size bytes of memory holding a PLY file; name is used in messages only.
		void ReadTriangleMeshFromMemory( const void *data , size_t size , const std::string &name , PlyMesh &mesh );

		/// Reads a polygon mesh: positions as ReadTriangleMesh reads them, and the index list of the last "face" element
		/// with records, record r's indices at items[ offsets[r] , offsets[r+1] ). Throws as ReadSimplices, but
		/// takes polygons of any size and does not check the indices.
		/// @return the file type.
		int ReadPolygons( const std::string &fileName , std::vector< double > &positions , std::vector< uint32_t > &items , std::vector< uint64_t > &offsets );

		/// Writes a polygon mesh: the element "vertex" with one "double" property per column (names in order) and
		/// vertexCount records, and the element "face" with the list "vertex_indices" of "int" items and a "uchar" count
		/// (an "int" count when a polygon has more than 255 corners).
		/// @param fileType FILE_ASCII, FILE_BINARY_BIG_ENDIAN, FILE_BINARY_LITTLE_ENDIAN or FILE_BINARY_NATIVE.
		/// ".ply" is appended to the name unless it ends exactly in ".ply".
		/// @param comments header lines "comment <text>", in order, after the format line.
		void WritePolygons( const std::string &fileName , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , int fileType , const std::vector< std::string > &comments={} );
		/// WritePolygons into an output the caller opened (for Vantrel::write_name of the target), which it then owns.
		void WritePolygons( std::unique_ptr< OutputFile > out , const std::vector< std::string > &names , const std::vector< Vantrel::PlyColumn > &columns , uint64_t vertexCount , const Vantrel::PlyListColumn &faces , uint64_t faceCount , int fileType , const std::vector< std::string > &comments={} );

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

		namespace _detail
		{
			// The index list of a face element ("vertex_indices", or else "vertex_index" as some writers name it).
			inline const Vantrel::PlyProperty &FaceList( const Vantrel::PlyElement &element , const std::string &fileName )
			{
				for( const char *listName : { "vertex_indices" , "vertex_index" } )
					for( const Vantrel::PlyProperty &p : element.properties ) if( p.name==listName ) return p;
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "face element without a vertex_indices list in: " , fileName );
			}
		}

		template< typename Vertex , typename Face >
		void ReadElements( Vantrel::PlyFile &ply , const Vertex &vertex , const Face &face )
		{
			for( size_t i=0 ; i<ply.elements.size() ; i++ )
			{
				const Vantrel::PlyElement &element = ply.elements[i];
				const std::string name = element.name;
				if( !element.count ) continue;
				if( element.properties.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadPolygons" , "could not get element description for: " , name );
				if( name=="vertex" ) vertex( element );
				else if( name=="face" ) face( element , _detail::FaceList( element , ply.actual_name() ) );
				else ply.skip_records( name );
			}
		}

		inline int ReadSimplices( std::unique_ptr< Vantrel::PlyFile > ply , const MeshStorage &storage , uint64_t &vertexCount , uint64_t &faceCount , bool &hasNormals )
		{
			vertexCount = 0 , faceCount = 0 , hasNormals = false;
			uint64_t &faces = faceCount;
			// Vertices a block at a time, straight into the storage: no column of the element is made.
			auto readVertices = [&]( const Vantrel::PlyElement &e )
			{
				const uint64_t count = e.count , Block = ply->file_type==Vantrel::FILE_ASCII ? ( 1<<17 ) : ( 1<<12 );
				const std::vector< std::string > names = { "x" , "y" , "z" , "nx" , "ny" , "nz" };
				bool has[6];
				for( size_t c=0 ; c<6 ; c++ )
				{
					has[c] = false;
					for( const Vantrel::PlyProperty &p : e.properties ) has[c] = has[c] || p.name==names[c];
				}
				// Normals are kept only when all three are there; any of them is read and checked all the same.
				hasNormals = has[3] && has[4] && has[5];
				vertexCount = count;
				// The storage is sized once when the file's size bounds the count, else (a pipe, a file too short for the
				// count, or a storage that reserves) it grows with each block.
				const bool sized = ply->records_fit( e.name , count );
				const bool once = sized && !storage.reserveVertices;
				if( sized && !once ) storage.reserveVertices( count , hasNormals );
				double *positions = nullptr , *normals = nullptr;
				std::vector< Vantrel::PlyColumnTarget > targets( 6 );
				for( uint64_t done=0 ; done<count ; )
				{
					const uint64_t n = std::min( count-done , Block );
					if( !once || !done )
					{
						positions = storage.positions( once ? count : done+n );
						if( hasNormals ) normals = storage.normals( once ? count : done+n );
					}
					for( size_t c=0 ; c<3 ; c++ )
					{
						targets[c] = { positions + 3*done + c , 3 };
						targets[3+c] = { hasNormals ? normals + 3*done + c : nullptr , 3 };
						if( !has[c] ) for( uint64_t v=0 ; v<n ; v++ ) positions[ 3*( done+v )+c ] = 0.;
					}
					ply->read_scalars( e.name , names , targets , n );
					done += n;
				}
			};
			// A face of another size than 3 is reported once the whole file is read; a later face element replaces the
			// earlier one's faces, and with them what was remembered. Faces go a block at a time, so the largest index is
			// taken while the block is in cache.
			bool allTriangles = true , signedIndices = false;
			int otherSize = 0;
			uint64_t otherFace = 0;
			uint32_t *words = nullptr , largest = 0;
			ReadElements( *ply , readVertices ,
				[&]( const Vantrel::PlyElement &e , const Vantrel::PlyProperty &list )
				{
					signedIndices = list.is_list && Vantrel::ply_type_is_signed( list.disk_type );
					faces = e.count , allTriangles = true , largest = 0;
					const uint64_t Block = ply->file_type==Vantrel::FILE_ASCII ? ( 1<<17 ) : ( 1<<14 );
					// Slots for the whole element once the file's size bounds the count, else (a pipe, a file too short
					// for the count, or a storage that reserves) growing with the blocks.
					const bool sized = ply->records_fit( e.name , e.count ) , once = sized && !storage.reserveTriangles;
					bool reserved = false;
					uint64_t done = 0;
					auto slots = [&]( uint64_t n )
					{
						if( sized && !once && !reserved ) storage.reserveTriangles( faces ) , reserved = true;
						if( !once || !done ) words = storage.triangles( once ? faces : done+n );
						return words + 3*done;
					};
					while( done<faces )
					{
						int size = 0;
						const uint64_t n = std::min( faces-done , Block );
						const uint64_t first = ply->read_triangles( e.name , list.name , slots , size , n );
						if( first<n && allTriangles ) allTriangles = false , otherSize = size , otherFace = done+first;
						// A face's three corners against each other first: a short chain of comparisons through the block.
						uint32_t blockLargest = largest;
						for( const uint32_t *w=words+3*done ; w<words+3*( done+n ) ; w+=3 ) blockLargest = std::max( blockLargest , std::max( w[0] , std::max( w[1] , w[2] ) ) );
						largest = blockLargest;
						done += n;
					}
				} );
			if( !allTriangles ) NotTriangleError( otherFace , otherSize );
			// Everything downstream indexes the vertices by these numbers. An index is shown as the file holds it: signed
			// for a signed list type (-1), unsigned otherwise (2147483648 of a uint list).
			if( faces && largest>=vertexCount ) for( uint64_t k=0 ; k<3*faces ; k++ ) if( words[k]>=vertexCount )
			{
				if( signedIndices ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , k/3 , " has vertex index " , static_cast< int32_t >( words[k] ) , ", not below the vertex count " , vertexCount );
				ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , k/3 , " has vertex index " , words[k] , ", not below the vertex count " , vertexCount );
			}
			return ply->file_type;
		}

		inline int ReadPolygons( const std::string &fileName , std::vector< double > &positions , std::vector< uint32_t > &items , std::vector< uint64_t > &offsets )
		{
			std::unique_ptr< Vantrel::PlyFile > ply = OpenPly( fileName );
			Vantrel::PlyColumns vertices , faces;
			vertices.names = { "x" , "y" , "z" };
			uint64_t vertexCount = 0;
			faces.offsets.assign( 1 , 0 );
			ReadElements( *ply ,
				[&]( const Vantrel::PlyElement &e ){ vertexCount = e.count ; ply->read_columns( e.name , vertices ); } ,
				[&]( const Vantrel::PlyElement &e , const Vantrel::PlyProperty &list ){ faces.list = list.name ; ply->read_columns( e.name , faces ); } );
			positions.assign( static_cast< size_t >( 3*vertexCount ) , 0. );
			for( size_t c=0 ; c<3 ; c++ ) if( c<vertices.found.size() && vertices.found[c] ) for( size_t v=0 ; v<vertexCount ; v++ ) positions[3*v+c] = vertices.values[c][v];
			items = std::move( faces.items ) , offsets = std::move( faces.offsets );
			return ply->file_type;
		}
	}
}
