#include "distributed/MeshShare.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "distributed/Ranks.h"
#include "ply/Ply.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			/// The vertex scalars the mesh reader takes, positions then normals.
			const char *const VertexNames[] = { "x" , "y" , "z" , "nx" , "ny" , "nz" };

			/// Where the records of a binary file of fixed-size records are, as its header declares them.
			struct FixedLayout
			{
				bool usable = false;
				int fileType = 0;
				bool swap = false , fileNormals = false;
				uint64_t vertexOffset = 0 , vertexCount = 0 , vertexSize = 0;
				uint64_t faceOffset = 0 , faceCount = 0 , faceSize = 0;
				/// x, y, z, nx, ny, nz: byte offset in the vertex record and disk type, type 0 when absent.
				int offsets[6] = { 0 } , types[6] = { 0 };
				int countOffset = 0 , countType = 0 , indexOffset = 0 , indexType = 0;
				std::string name;
				/// Whether the index list of the last face element with records has a signed type, in any file: an index
				/// out of range is then shown as the serial reader shows it (-1 of an int list, 2147483648 of a uint one).
				bool signedIndices = false;
			};

			/// The layout of a binary file, or usable false when its records are not all of one size per element (or the
			/// file is shorter than its header says): the rank-0 reader then reports what the serial reader reports.
			FixedLayout Layout( const std::string &fileName )
			{
				FixedLayout layout;
				std::unique_ptr< Vantrel::PlyFile > ply = PLY::OpenPly( fileName );
				layout.name = ply->actual_name();
				layout.fileType = ply->file_type;
				for( const Vantrel::PlyElement &element : ply->elements ) if( element.count && element.name=="face" )
				{
					const Vantrel::PlyProperty *list = nullptr;
					for( const char *listName : { "vertex_indices" , "vertex_index" } )
					{
						for( const Vantrel::PlyProperty &p : element.properties ) if( p.name==listName ){ list = &p ; break; }
						if( list ) break;
					}
					layout.signedIndices = list && list->is_list && Vantrel::ply_type_is_signed( list->disk_type );
				}
				if( ply->file_type==Vantrel::FILE_ASCII || !ply->file.size_known() ) return layout;
				struct stat status;
				if( stat( layout.name.c_str() , &status ) || !S_ISREG( status.st_mode ) ) return layout;
				const uint64_t fileSize = static_cast< uint64_t >( status.st_size );
				uint64_t offset = fileSize - ply->file.remaining();
				layout.swap = ply->file_type!=Vantrel::native_binary_type();
				std::vector< bool > flags( 6 , false );
				int vertexElements = 0 , faceElements = 0;
				for( const Vantrel::PlyElement &element : ply->elements )
				{
					if( !element.count ) continue;
					if( element.properties.empty() ) return layout;
					const bool vertex = element.name=="vertex" , face = element.name=="face";
					const Vantrel::PlyProperty *list = nullptr;
					if( face ) for( const char *listName : { "vertex_indices" , "vertex_index" } )
					{
						for( const Vantrel::PlyProperty &p : element.properties ) if( p.name==listName ){ list = &p ; break; }
						if( list ) break;
					}
					if( face && !list ) return layout;
					uint64_t size = 0;
					for( const Vantrel::PlyProperty &p : element.properties )
					{
						const int itemSize = Vantrel::ply_type_size( p.disk_type );
						if( !itemSize ) return layout;
						if( vertex ) for( unsigned int i=0 ; i<6 ; i++ ) if( p.name==VertexNames[i] && !flags[i] )
						{
							if( p.is_list ) return layout;
							flags[i] = true , layout.offsets[i] = static_cast< int >( size ) , layout.types[i] = p.disk_type;
						}
						if( p.is_list )
						{
							// Only the index list, taken to hold 3 items in every record (checked as the records are read).
							const int countSize = Vantrel::ply_type_size( p.count_disk_type );
							if( &p!=list || !countSize ) return layout;
							layout.countOffset = static_cast< int >( size ) , layout.countType = p.count_disk_type;
							layout.indexOffset = static_cast< int >( size ) + countSize , layout.indexType = p.disk_type;
							size += countSize + 3*itemSize;
						}
						else size += itemSize;
					}
					if( element.count > ( fileSize - std::min( offset , fileSize ) ) / size ) return layout;
					if( vertex ) vertexElements++ , layout.vertexOffset = offset , layout.vertexCount = element.count , layout.vertexSize = size;
					if( face ) faceElements++ , layout.faceOffset = offset , layout.faceCount = element.count , layout.faceSize = size;
					offset += element.count * size;
				}
				// A later vertex or face element replaces the earlier one's records: left to the reader that reads them all.
				if( vertexElements>1 || faceElements>1 ) return layout;
				layout.fileNormals = flags[3] && flags[4] && flags[5];
				layout.usable = true;
				return layout;
			}

			/// One item of the record at record + offset, converted as the PLY reader converts it, into memory type to.
			void Convert( const unsigned char *record , int offset , int type , bool swap , int to , void *out )
			{
				unsigned char bytes[8];
				const int size = Vantrel::ply_type_size( type );
				std::memcpy( bytes , record+offset , size );
				if( swap ) std::reverse( bytes , bytes+size );
				double real;
				uint64_t bits;
				Vantrel::binary_item_value( reinterpret_cast< const char * >( bytes ) , type , real , bits );
				// A count is its value (-1 when no int holds it, so it is no 3); an index the low 32 bits of its value.
				const int64_t value = static_cast< int64_t >( bits );
				const int count = value==static_cast< int >( value ) ? static_cast< int >( value ) : -1;
				const uint32_t low = static_cast< uint32_t >( bits );
				if( to==Vantrel::PLY_DOUBLE ) std::memcpy( out , &real , sizeof( real ) );
				else if( to==Vantrel::PLY_INT ) std::memcpy( out , &count , sizeof( count ) );
				else std::memcpy( out , &low , sizeof( low ) );
			}

			/// Reads bytes [ offset , offset + n ) of the file; false on a short read.
			bool ReadAt( int fd , uint64_t offset , size_t n , unsigned char *out )
			{
				while( n )
				{
					const ssize_t got = pread( fd , out , n , static_cast< off_t >( offset ) );
					if( got<=0 ) return false;
					out += got , offset += static_cast< uint64_t >( got ) , n -= static_cast< size_t >( got );
				}
				return true;
			}

			/// This rank's records at their offsets; false when a face list does not hold 3 items, an index is not below
			/// the vertex count or the file could not be read as the header says (the rank-0 reader then tells why).
			bool ReadOwnRecords( const FixedLayout &layout , MeshShare &share , int rank , int size )
			{
				const int fd = open( layout.name.c_str() , O_RDONLY );
				if( fd<0 ) return false;
				struct Closer { int fd ; ~Closer( void ){ close( fd ); } } closer{ fd };
				const uint64_t Block = 1<<16;
				std::vector< unsigned char > buffer;

				share.vertexCount = layout.vertexCount , share.faceCount = layout.faceCount , share.fileNormals = layout.fileNormals;
				share.firstVertex = BlockStart( layout.vertexCount , rank , size );
				const uint64_t vertices = BlockStart( layout.vertexCount , rank+1 , size ) - share.firstVertex;
				share.positions.assign( vertices , Vector() );
				if( layout.fileNormals ) share.normals.assign( vertices , Vector() );
				for( uint64_t done=0 ; done<vertices ; done+=Block )
				{
					const uint64_t n = std::min( Block , vertices-done );
					buffer.resize( n * layout.vertexSize );
					if( !ReadAt( fd , layout.vertexOffset + ( share.firstVertex+done ) * layout.vertexSize , buffer.size() , buffer.data() ) ) return false;
					for( uint64_t v=0 ; v<n ; v++ )
					{
						const unsigned char *record = buffer.data() + v*layout.vertexSize;
						for( unsigned int k=0 ; k<3 ; k++ )
						{
							if( layout.types[k] ) Convert( record , layout.offsets[k] , layout.types[k] , layout.swap , Vantrel::PLY_DOUBLE , &share.positions[done+v][k] );
							if( layout.fileNormals ) Convert( record , layout.offsets[3+k] , layout.types[3+k] , layout.swap , Vantrel::PLY_DOUBLE , &share.normals[done+v][k] );
						}
					}
				}

				share.firstFace = BlockStart( layout.faceCount , rank , size );
				const uint64_t faces = BlockStart( layout.faceCount , rank+1 , size ) - share.firstFace;
				share.triangles.assign( faces , TriangleIndex() );
				for( uint64_t done=0 ; done<faces ; done+=Block )
				{
					const uint64_t n = std::min( Block , faces-done );
					buffer.resize( n * layout.faceSize );
					if( !ReadAt( fd , layout.faceOffset + ( share.firstFace+done ) * layout.faceSize , buffer.size() , buffer.data() ) ) return false;
					for( uint64_t f=0 ; f<n ; f++ )
					{
						const unsigned char *record = buffer.data() + f*layout.faceSize;
						int count = 0;
						Convert( record , layout.countOffset , layout.countType , layout.swap , Vantrel::PLY_INT , &count );
						if( count!=3 ) return false;
						const int item = Vantrel::ply_type_size( layout.indexType );
						for( unsigned int k=0 ; k<3 ; k++ )
						{
							uint32_t index;
							Convert( record , layout.indexOffset + static_cast< int >( k )*item , layout.indexType , layout.swap , Vantrel::PLY_UINT , &index );
							if( index>=layout.vertexCount ) return false;
							share.triangles[done+f][k] = index;
						}
					}
				}
				return true;
			}

			/// What rank 0 tells the others while it reads: the start of an element's records, a block of them, the end.
			enum RoundKind : int64_t { VertexBegin = 1 , VertexBlock , FaceBegin , FaceBlock , Finished , Failed };
			/// n of a Begin round: 1 when the file's size bounds the count (records_fit), so storage is sized at once.
			struct Round { int64_t kind = 0 ; uint64_t count = 0 , start = 0 , n = 0 , flag = 0; };
			const int PositionTag = 7101 , NormalTag = 7102 , FaceTag = 7103;

			/// The receiving side of one round: this rank's part of a block, or the start of a new element.
			struct Receiver
			{
				MeshShare &share;
				int rank , size;
				uint64_t firstVertex = 0 , lastVertex = 0 , firstFace = 0 , lastFace = 0;

				void begin( const Round &round )
				{
					if( round.kind==VertexBegin )
					{
						share.vertexCount = round.count , share.fileNormals = round.flag!=0;
						firstVertex = share.firstVertex = BlockStart( round.count , rank , size ) , lastVertex = BlockStart( round.count , rank+1 , size );
						share.positions.clear() , share.normals.clear();
						// A count the file cannot hold grows with the blocks instead, and fails when the records end.
						if( round.n ) share.positions.reserve( lastVertex-firstVertex );
						if( share.fileNormals && round.n ) share.normals.reserve( lastVertex-firstVertex );
					}
					else
					{
						share.faceCount = round.count;
						firstFace = share.firstFace = BlockStart( round.count , rank , size ) , lastFace = BlockStart( round.count , rank+1 , size );
						share.triangles.clear();
						if( round.n ) share.triangles.assign( lastFace-firstFace , TriangleIndex() );
					}
				}
				/// The faces [ firstFace , last ) of this rank, grown to last when they were not sized at once.
				TriangleIndex *faces( uint64_t first , uint64_t last )
				{
					if( share.triangles.size()<last-firstFace ) share.triangles.resize( last-firstFace );
					return share.triangles.data() + ( first-firstFace );
				}
				/// [ first , last ) of the round's block that is this rank's.
				static bool Overlap( uint64_t start , uint64_t n , uint64_t lo , uint64_t hi , uint64_t &first , uint64_t &last )
				{
					first = std::max( start , lo ) , last = std::min( start+n , hi );
					return first<last;
				}
			};

			void ReceiveRounds( MPI_Comm comm , Receiver &receiver )
			{
				while( true )
				{
					Round round;
					MPI_Bcast( &round , sizeof( Round ) , MPI_BYTE , 0 , comm );
					uint64_t first , last;
					switch( round.kind )
					{
						case VertexBegin: case FaceBegin: receiver.begin( round ) ; break;
						case VertexBlock:
							if( Receiver::Overlap( round.start , round.n , receiver.firstVertex , receiver.lastVertex , first , last ) )
							{
								const size_t at = receiver.share.positions.size();
								receiver.share.positions.resize( at + ( last-first ) );
								MPI_Recv( receiver.share.positions.data()+at , static_cast< int >( 3*( last-first ) ) , MPI_DOUBLE , 0 , PositionTag , comm , MPI_STATUS_IGNORE );
								if( receiver.share.fileNormals )
								{
									receiver.share.normals.resize( at + ( last-first ) );
									MPI_Recv( receiver.share.normals.data()+at , static_cast< int >( 3*( last-first ) ) , MPI_DOUBLE , 0 , NormalTag , comm , MPI_STATUS_IGNORE );
								}
							}
							break;
						case FaceBlock:
							if( Receiver::Overlap( round.start , round.n , receiver.firstFace , receiver.lastFace , first , last ) )
								MPI_Recv( receiver.faces( first , last ) , static_cast< int >( 3*( last-first ) ) , MPI_UNSIGNED , 0 , FaceTag , comm , MPI_STATUS_IGNORE );
							break;
						case Finished: receiver.share.fileType = static_cast< int >( round.flag ) ; return;
						default: return;
					}
				}
			}

			/// Rank 0 reads the file with the serial reader's record readers and sends each block to its ranks.
			void ReadOnRankZero( const std::string &fileName , MPI_Comm comm , Receiver &receiver , const Exception *&failure , std::unique_ptr< Exception > &kept )
			{
				const int size = receiver.size;
				auto announce = [&]( Round round ){ MPI_Bcast( &round , sizeof( Round ) , MPI_BYTE , 0 , comm ); };
				try
				{
					std::unique_ptr< Vantrel::PlyFile > ply = PLY::OpenPly( fileName );
					const size_t BinaryBlock = 2048 , AsciiBlock = size_t(1)<<17;
					auto readVertices = [&]( const Vantrel::PlyElement &element )
					{
						const uint64_t count = element.count;
						// Normals when the element has all of "nx", "ny", "nz".
						int normalCount = 0;
						for( const char *normalName : { "nx" , "ny" , "nz" } )
							for( const Vantrel::PlyProperty &p : element.properties ) if( p.name==normalName ){ normalCount++ ; break; }
						Round begin;
						begin.kind = VertexBegin , begin.count = count , begin.flag = normalCount==3 ? 1 : 0 , begin.n = ply->records_fit( element.name , count ) ? 1 : 0;
						announce( begin );
						receiver.begin( begin );
						Vantrel::PlyColumns block;
						block.names.assign( VertexNames , VertexNames+6 );
						std::vector< Vector > positions , normals;
						const size_t BlockSize = ply->file_type==Vantrel::FILE_ASCII ? AsciiBlock : BinaryBlock;
						for( uint64_t done=0 ; done<count ; )
						{
							const size_t n = static_cast< size_t >( std::min< uint64_t >( count-done , BlockSize ) );
							ply->read_columns( element.name , block , n );
							positions.assign( n , Vector() ) , normals.assign( begin.flag ? n : 0 , Vector() );
							for( unsigned int c=0 ; c<3 ; c++ ) for( size_t i=0 ; i<n ; i++ )
							{
								if( block.found[c] ) positions[i][c] = block.values[c][i];
								if( begin.flag ) normals[i][c] = block.values[3+c][i];
							}
							Round round;
							round.kind = VertexBlock , round.start = done , round.n = n;
							announce( round );
							for( int r=0 ; r<size ; r++ )
							{
								uint64_t first , last;
								if( !Receiver::Overlap( done , n , BlockStart( count , r , size ) , BlockStart( count , r+1 , size ) , first , last ) ) continue;
								const Vector *p = positions.data() + ( first-done ) , *q = normals.data() + ( first-done );
								if( r==0 )
								{
									receiver.share.positions.insert( receiver.share.positions.end() , p , p + ( last-first ) );
									if( begin.flag ) receiver.share.normals.insert( receiver.share.normals.end() , q , q + ( last-first ) );
									continue;
								}
								MPI_Send( p , static_cast< int >( 3*( last-first ) ) , MPI_DOUBLE , r , PositionTag , comm );
								if( begin.flag ) MPI_Send( q , static_cast< int >( 3*( last-first ) ) , MPI_DOUBLE , r , NormalTag , comm );
							}
							done += n;
						}
					};
					// As the serial reader: a face of another size is reported once the whole file is read.
					bool allTriangles = true;
					int otherSize = 0;
					uint64_t otherFace = 0;
					auto readFaces = [&]( const Vantrel::PlyElement &element , const Vantrel::PlyProperty &list )
					{
						const uint64_t count = element.count;
						Round begin;
						begin.kind = FaceBegin , begin.count = count , begin.n = ply->records_fit( element.name , count ) ? 1 : 0;
						announce( begin );
						receiver.begin( begin );
						allTriangles = true;
						const uint64_t FaceBlockSize = ply->file_type==Vantrel::FILE_ASCII ? ( 1<<17 ) : ( 1<<14 );
						std::vector< TriangleIndex > block;
						for( uint64_t done=0 ; done<count ; )
						{
							const uint64_t n = std::min( count-done , FaceBlockSize );
							block.assign( n , TriangleIndex() );
							int other = 0;
							const uint64_t firstOther = ply->read_triangles( element.name , list.name , [&]( uint64_t ){ return reinterpret_cast< uint32_t * >( block.data() ); } , other , n );
							if( firstOther<n && allTriangles ) allTriangles = false , otherSize = other , otherFace = done+firstOther;
							Round round;
							round.kind = FaceBlock , round.start = done , round.n = n;
							announce( round );
							for( int r=0 ; r<size ; r++ )
							{
								uint64_t first , last;
								const uint64_t lo = BlockStart( count , r , size );
								if( !Receiver::Overlap( done , n , lo , BlockStart( count , r+1 , size ) , first , last ) ) continue;
								if( r==0 ) std::copy( block.begin() + ( first-done ) , block.begin() + ( last-done ) , receiver.faces( first , last ) );
								else MPI_Send( block.data() + ( first-done ) , static_cast< int >( 3*( last-first ) ) , MPI_UNSIGNED , r , FaceTag , comm );
							}
							done += n;
						}
					};
					PLY::ReadElements( *ply , readVertices , readFaces );
					const int fileType = ply->file_type;
					if( !allTriangles ) PLY::NotTriangleError( otherFace , otherSize );
					Round done;
					done.kind = Finished , done.flag = static_cast< uint64_t >( fileType );
					announce( done );
					receiver.share.fileType = fileType;
				}
				catch( const Exception &e )
				{
					kept.reset( new Exception( e ) );
					failure = kept.get();
					Round failed;
					failed.kind = Failed;
					announce( failed );
				}
			}
		}

		uint64_t BlockStart( uint64_t count , int rank , int size )
		{
			return static_cast< uint64_t >( static_cast< unsigned __int128 >( count ) * static_cast< unsigned >( rank ) / static_cast< unsigned >( size ) );
		}

		int BlockOwner( uint64_t i , uint64_t count , int size )
		{
			return static_cast< int >( ( static_cast< unsigned __int128 >( i+1 ) * static_cast< unsigned >( size ) - 1 ) / count );
		}

		MeshShare ReadMeshShare( const std::string &fileName , MPI_Comm comm )
		{
			const int rank = Rank( comm ) , size = Size( comm );
			MeshShare share;
			// Every rank parses the header, so every rank fails alike on a bad one.
			FixedLayout layout;
			try{ layout = Layout( fileName ); }
			catch( const Exception &e ){ Checkpoint( comm , &e ); }
			Checkpoint( comm );

			int fine = layout.usable && ReadOwnRecords( layout , share , rank , size ) ? 1 : 0 , all = 0;
			MPI_Allreduce( &fine , &all , 1 , MPI_INT , MPI_MIN , comm );
			if( all )
			{
				share.fileType = layout.fileType;
				share.eachRankRead = true;
				return share;
			}

			share = MeshShare();
			Receiver receiver{ share , rank , size };
			const Exception *failure = nullptr;
			std::unique_ptr< Exception > kept;
			if( rank==0 ) ReadOnRankZero( fileName , comm , receiver , failure , kept );
			else ReceiveRounds( comm , receiver );
			Checkpoint( comm , failure );

			// The serial reader names the first face with an index not below the vertex count.
			uint64_t bad = UINT64_MAX , first = UINT64_MAX;
			uint32_t index = 0;
			for( size_t f=0 ; f<share.triangles.size() && bad==UINT64_MAX ; f++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( share.triangles[f][k]>=share.vertexCount ){ bad = share.firstFace+f , index = share.triangles[f][k] ; break; }
			MPI_Allreduce( &bad , &first , 1 , MPI_UINT64_T , MPI_MIN , comm );
			if( first!=UINT64_MAX )
			{
				try
				{
					if( bad==first && layout.signedIndices ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , bad , " has vertex index " , static_cast< int32_t >( index ) , ", not below the vertex count " , share.vertexCount );
					if( bad==first ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "Tolvane::PLY::ReadSimplices" , "Face " , bad , " has vertex index " , index , ", not below the vertex count " , share.vertexCount );
				}
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );
			}
			return share;
		}

		MeshShare SliceMeshShare( const PointRows &positions , const PointRows &normals , const TriangleRows &triangles , MPI_Comm comm )
		{
			const int rank = Rank( comm ) , size = Size( comm );
			MeshShare share;
			share.vertexCount = positions.size() , share.faceCount = triangles.size();
			share.firstVertex = BlockStart( share.vertexCount , rank , size );
			const uint64_t lastVertex = BlockStart( share.vertexCount , rank+1 , size );
			auto slice = []( const auto &rows , uint64_t first , uint64_t last , auto &block )
			{
				block.resize( static_cast< size_t >( last-first ) );
				for( size_t i=0 ; i<block.size() ; i++ ) block[i] = rows[ first+i ];
			};
			slice( positions , share.firstVertex , lastVertex , share.positions );
			share.fileNormals = share.unitNormals = !normals.empty();
			if( share.fileNormals ) slice( normals , share.firstVertex , lastVertex , share.normals );
			share.firstFace = BlockStart( share.faceCount , rank , size );
			slice( triangles , share.firstFace , BlockStart( share.faceCount , rank+1 , size ) , share.triangles );
			share.eachRankRead = true;
			return share;
		}
	}
}
