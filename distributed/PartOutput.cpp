/*
 * Writes the mesh and its vector field, spread over the ranks, to one file holding vertices and
 * faces in file order. The owners' vertex values first go back to the contiguous file blocks, so
 * that the blocks of ranks 0, 1, 2 and so on, one after the other, are the file's order. From
 * there data takes one of three ways: whole arrays gathered on rank 0 for VTP, writes by each rank
 * at computed offsets for binary PLY, or pieces streamed through a Sink on rank 0 for the rest.
 * Rank 0 alone holds the output file and commits or discards it. The ranks must pass the same
 * broadcasts, exchanges and Checkpoints in the same order, so each early return is taken by all of
 * them together.
 */
#include "distributed/PartOutput.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "distributed/Exchange.h"
#include "distributed/Ranks.h"
#include "io/NameExtension.h"
#include "io/OutputFile.h"
#include "io/TextField.h"
#include "ply/Ply.h"
#include "api/OpenedOutput.h"
#include "tanfield/IO.h"

namespace Tolvane
{
	namespace Distributed
	{
		namespace
		{
			typedef Point< double , 3 > Vector;
			/// What the writers write of one vertex.
			struct Values { Vector position , normal , vector; };
			// A vertex value travelling with its global index, since values from several owners do
			// not arrive in file order.
			struct Placed { uint64_t index ; Values values; };
			const int VertexTag = 7201 , FaceTag = 7202;
			// Vertices or faces per message. It bounds rank 0's receive buffer (32768 vertices of
			// 72 bytes are 2.25 MiB) and keeps byte counts within MPI's int. Sender and receiver
			// both cut blocks by it: 100000 vertices go as three pieces of 32768 and one of 1696.
			const uint64_t Piece = 1<<15;

			/// The values of this rank's file block of vertices, from their owners.
			std::vector< Values > BlockValues( const MeshShare &share , const MeshPart &part , const std::vector< Vector > &field , MPI_Comm comm )
			{
				const int size = Size( comm );
				std::vector< int > destinations( part.owned );
				// Only the owned vertices, which come before the ghosts in the part, are sent; a
				// ghost's values come from its owner.
				for( size_t l=0 ; l<part.owned ; l++ ) destinations[l] = BlockOwner( part.global[l] , part.vertexCount , size );
				Routing routing( destinations , size );
				std::vector< Placed > send( part.owned );
				// The slots group the items by destination rank, as the counts given to Exchange
				// describe them.
				for( size_t l=0 ; l<part.owned ; l++ ) send[ routing.slot[l] ] = Placed{ part.global[l] , Values{ part.positions[l] , part.normals[l] , field[l] } };
				const std::vector< Placed > received = Exchange( send , routing.counts , comm );
				std::vector< Values > block( received.size() );
				// Each vertex has one owner, so the items received fill the block exactly. With
				// firstVertex 5, global index 7 lands in block[2].
				for( const Placed &p : received ) block[ p.index - share.firstVertex ] = p.values;
				return block;
			}

			/// Rank 0's side of the writing: the receiving of every rank's pieces, in file order, and their writer.
			struct Sink
			{
				virtual ~Sink( void ) = default;
				virtual void vertices( const Values *values , size_t n ) = 0;
				virtual void faces( const TriangleIndex *faces , size_t n ) = 0;
				virtual void finish( void ) = 0;
				/// After a failure: nothing is put in place.
				virtual void discard( void ) = 0;
			};

			struct PlySink : public Sink
			{
				std::unique_ptr< Vantrel::PlyFile > ply;
				// Whether the writer has moved on from the vertex element to the face element,
				// which must happen once and after the last vertex.
				bool facesStarted = false;

				// As PLY::WritePolygons writes the header.
				PlySink( std::unique_ptr< OutputFile > out , uint64_t V , uint64_t T , bool ascii )
				{
					float version;
					// Taken before the file is moved away, for the message below.
					const std::string fileName = out->name();
					ply = Vantrel::PlyFile::Write( std::move( out ) , { "vertex" , "face" } , ascii ? Vantrel::FILE_ASCII : Vantrel::FILE_BINARY_NATIVE , version );
					if( !ply ) ThrowException( __FILE__ , __LINE__ , "Tolvane::PLY::WritePolygons" , "could not write ply file: " , fileName );
					ply->element_count( "vertex" , V );
					// These names follow the memory order of Values: position, normal, vector.
					// Changing one means changing the other, and BinaryHeader too.
					for( const char *name : { "x" , "y" , "z" , "nx" , "ny" , "nz" , "vf_0" , "vf_1" , "vf_2" } ) ply->describe_property( "vertex" , Vantrel::PlyProperty( name , Vantrel::PLY_DOUBLE ) );
					ply->element_count( "face" , T );
					ply->describe_property( "face" , Vantrel::PlyProperty( "vertex_indices" , Vantrel::PLY_INT , 1 , Vantrel::PLY_UCHAR ) );
					ply->header_complete();
					ply->put_element_setup( "vertex" );
				}
				void vertices( const Values *values , size_t n ) override
				{
					// Nine doubles per vertex, straight from the values.
					static_assert( sizeof( Values )==9*sizeof( double ) , "the values of a vertex are nine doubles" );
					const double *first = reinterpret_cast< const double * >( values );
					std::vector< Vantrel::PlyColumn > columns;
					// A column is its first double and the step to the next vertex: column 7
					// (vf_1) reads doubles 7, 16, 25 and so on.
					for( size_t c=0 ; c<9 ; c++ ) columns.push_back( { first+c , 9 } );
					ply->put_columns( columns , {} , n );
				}
				void faces( const TriangleIndex *faces , size_t n ) override
				{
					if( !facesStarted ) ply->put_element_setup( "face" ) , facesStarted = true;
					Vantrel::PlyListColumn corners;
					// Relies on a TriangleIndex being three adjacent 32-bit indices.
					corners.items = reinterpret_cast< const uint32_t * >( faces ) , corners.length = 3;
					ply->put_columns( {} , { corners } , n );
				}
				void finish( void ) override
				{
					// A mesh without faces never calls faces(), so the empty element is set up
					// here.
					if( !facesStarted ) ply->put_element_setup( "face" );
					ply->finish_write();
					ply.reset();
				}
				// After a completed finish() ply is null and there is nothing left to discard.
				void discard( void ) override { if( ply ) ply->file.discard(); }
			};

			// The text writer's rows, a range at a time: the vector of each vertex's values.
			struct TextSink : public Sink
			{
				std::unique_ptr< OutputFile > out;

				explicit TextSink( std::unique_ptr< OutputFile > opened ) : out( std::move( opened ) ) {}
				void vertices( const Values *values , size_t n ) override
				{
					static_assert( sizeof( Values )==9*sizeof( double ) , "the values of a vertex are nine doubles" );
					// Starts at the first vertex's vector and takes 3 doubles out of every 9,
					// skipping positions and normals. With n zero there is no values[0] to take an
					// address from.
					AppendTextRows( *out , n ? &values[0].vector[0] : nullptr , n , 3 , 9 );
				}
				void faces( const TriangleIndex * , size_t ) override {}
				void finish( void ) override { out->commit(); }
				void discard( void ) override { out->discard(); }
			};
		}

		namespace
		{
			/// The header PLY::WritePolygons writes for the nine doubles and the triangles, binary in the host's order.
			std::string BinaryHeader( uint64_t V , uint64_t T )
			{
				std::string header = std::string( "ply\nformat " ) + ( Vantrel::native_binary_type()==Vantrel::FILE_BINARY_LITTLE_ENDIAN ? "binary_little_endian" : "binary_big_endian" ) + " 1.0\n";
				header += "element vertex " + std::to_string( V ) + "\n";
				for( const char *name : { "x" , "y" , "z" , "nx" , "ny" , "nz" , "vf_0" , "vf_1" , "vf_2" } ) header += std::string( "property double " ) + name + "\n";
				header += "element face " + std::to_string( T ) + "\nproperty list uchar int vertex_indices\nend_header\n";
				return header;
			}

			/// A binary PLY written by every rank at its records' offsets with MPI-IO, into the file rank 0 opened as
			/// the PLY writer opens it (rank 0's file, a temporary file put in place only when everything was written).
			/// False, with nothing written and the file kept open, when the target is no regular file: then rank 0
			/// streams it.
			bool WriteAtOffsets( std::unique_ptr< OutputFile > &file , const MeshShare &share , const MeshPart &part , const std::vector< Values > &block , MPI_Comm comm )
			{
				const int rank = Rank( comm );
				std::unique_ptr< Exception > failure;
				std::string path , name;
				int state = 1;	// 1 open at offsets, 2 not a regular file
				if( rank==0 )
				{
					path = file->path() , name = file->name();
					// A target written directly is no regular file (a FIFO, a device): no offsets there.
					state = path==file->name() ? 2 : 1;
				}
				// Only rank 0 can tell what the target is; the broadcast makes all ranks return
				// the same answer, so none goes on to the collective open alone.
				MPI_Bcast( &state , 1 , MPI_INT , 0 , comm );
				if( state==2 ) return false;
				// The other ranks need the length first, to size their strings before the
				// characters arrive.
				unsigned long long length = path.size();
				MPI_Bcast( &length , 1 , MPI_UNSIGNED_LONG_LONG , 0 , comm );
				path.resize( static_cast< size_t >( length ) );
				MPI_Bcast( &path[0] , static_cast< int >( length ) , MPI_CHAR , 0 , comm );

				// Built on every rank from the global counts, so all agree on header.size(), from
				// which the offsets below start, without a broadcast.
				const std::string header = BinaryHeader( part.vertexCount , part.faceCount );
				// A face record is one count byte and three 4-byte indices, 1 + 3*4 = 13 bytes
				// without padding.
				const uint64_t FaceBytes = 13 , VertexBytes = sizeof( Values );
				static_assert( sizeof( Values )==72 , "nine doubles per vertex record" );
				std::vector< unsigned char > faces( share.triangles.size() * FaceBytes );
				for( size_t f=0 ; f<share.triangles.size() ; f++ )
				{
					faces[ f*FaceBytes ] = 3;
					// Copied bytewise because the indices are unaligned: face 1 has its count at
					// byte 13 and its indices at 14, 18 and 22.
					for( unsigned int k=0 ; k<3 ; k++ ){ const int32_t index = static_cast< int32_t >( share.triangles[f][k] ) ; std::memcpy( &faces[ f*FaceBytes + 1 + 4*k ] , &index , 4 ); }
				}
				MPI_File handle;
				// Opened without a create flag, as rank 0 has already made the file. MPI's default
				// error handler for files returns error codes, which is why they are checked here.
				int error = MPI_File_open( comm , &path[0] , MPI_MODE_WRONLY , MPI_INFO_NULL , &handle );
				if( error==MPI_SUCCESS )
				{
					// Pieces below 1 GiB each, for MPI's int counts.
					auto writeAt = [&]( uint64_t offset , const unsigned char *data , uint64_t bytes )
					{
						const uint64_t Gigabyte = uint64_t(1)<<30;
						// These writes are independent, not collective, so ranks may make
						// different numbers of them, or none for an empty block. After an error
						// the loop ends but control still reaches the collective close, where the
						// other ranks would otherwise wait.
						for( uint64_t done=0 ; done<bytes && error==MPI_SUCCESS ; done+=Gigabyte )
							error = MPI_File_write_at( handle , static_cast< MPI_Offset >( offset+done ) , data+done , static_cast< int >( std::min( Gigabyte , bytes-done ) ) , MPI_BYTE , MPI_STATUS_IGNORE );
					};
					if( rank==0 ) writeAt( 0 , reinterpret_cast< const unsigned char * >( header.data() ) , header.size() );
					writeAt( header.size() + share.firstVertex * VertexBytes , reinterpret_cast< const unsigned char * >( block.data() ) , block.size() * VertexBytes );
					// Faces follow all vertices. With 10 vertices and firstFace 4 the offset is
					// header + 720 + 52.
					writeAt( header.size() + part.vertexCount * VertexBytes + share.firstFace * FaceBytes , faces.data() , faces.size() );
					const int closed = MPI_File_close( &handle );
					// The first error is kept; a failing close counts as well, since data may
					// reach the file only then.
					if( error==MPI_SUCCESS ) error = closed;
				}
				int failed = error!=MPI_SUCCESS , anyFailed = 0;
				// One rank's failure leaves a hole in the file, so rank 0 must know of it before
				// it commits.
				MPI_Allreduce( &failed , &anyFailed , 1 , MPI_INT , MPI_MAX , comm );
				if( rank==0 )
				{
					try
					{
						if( anyFailed )
						{
							file->discard();
							ErrorOut< IOFailure >( __FILE__ , __LINE__ , "Tolvane::Distributed::WritePartOutput" , "Failed to write file: " , name , " (MPI-IO)" );
						}
						file->commit();
					}
					catch( const Exception &e ){ failure.reset( new Exception( e ) ); }
				}
				// Only rank 0 can have a failure here; the others wait until the file is committed
				// or discarded.
				Checkpoint( comm , failure.get() );
				return true;
			}
		}

		// All ranks must call this with the same file name and ascii flag; opened matters on rank
		// 0 only.
		void WritePartOutput( const std::string &fileName , const MeshShare &share , const MeshPart &part , const std::vector< Vector > &field , bool ascii , MPI_Comm comm , std::unique_ptr< OutputFile > opened )
		{
			const int rank = Rank( comm ) , size = Size( comm );
			const std::string extension = NameExtension( fileName );
			// Opened here when the caller did not open it first.
			if( rank==0 && !opened )
			{
				try{ opened.reset( new OutputFile( extension=="ply" ? tanfield::detail::PlyWriteName( fileName ) : fileName ) ); }
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
			}
			Checkpoint( comm );
			std::vector< Values > block = BlockValues( share , part , field , comm );

			if( extension=="vtp" )
			{
				// The VTP writer takes whole arrays: gathered on rank 0.
				std::vector< int > counts( size , 0 );
				// Everything goes to rank 0. The arrays below take values[i] as vertex i, which
				// needs the blocks to be joined in rank order.
				counts[0] = static_cast< int >( block.size() );
				const std::vector< Values > values = Exchange( block , counts , comm );
				counts[0] = static_cast< int >( share.triangles.size() );
				const std::vector< TriangleIndex > triangles = Exchange( share.triangles , counts , comm );
				try
				{
					if( rank==0 )
					{
						const Eigen::Index V = static_cast< Eigen::Index >( values.size() ) , T = static_cast< Eigen::Index >( triangles.size() );
						tanfield::VectorArray positions( V , 3 ) , normals( V , 3 ) , vectors( V , 3 );
						for( Eigen::Index i=0 ; i<V ; i++ ) for( unsigned int k=0 ; k<3 ; k++ )
							positions( i , k ) = values[i].position[k] , normals( i , k ) = values[i].normal[k] , vectors( i , k ) = values[i].vector[k];
						tanfield::TriangleArray faces( T , 3 );
						for( Eigen::Index t=0 ; t<T ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) faces( t , k ) = triangles[t][k];
						tanfield::detail::WriteVtp( std::move( opened ) , positions , faces , normals , vectors );
					}
				}
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
				Checkpoint( comm );
				return;
			}

			const bool ply = extension=="ply";
			// On a little-endian host the binary records are the nine doubles as they are in memory.
			if( ply && !ascii && Vantrel::native_binary_type()==Vantrel::FILE_BINARY_LITTLE_ENDIAN && WriteAtOffsets( opened , share , part , block , comm ) ) return;
			if( rank!=0 )
			{
				// Wait for the file to be open, then hand over the pieces.
				int open = 0;
				// Pairs with rank 0's broadcast once its sink is made. With 0 nothing is sent, as
				// rank 0 then receives nothing.
				MPI_Bcast( &open , 1 , MPI_INT , 0 , comm );
				if( open )
				{
					for( uint64_t done=0 ; done<block.size() ; done+=Piece ) MPI_Send( block.data()+done , static_cast< int >( std::min< uint64_t >( Piece , block.size()-done ) * sizeof( Values ) ) , MPI_BYTE , 0 , VertexTag , comm );
					// Faces are sent under the same condition as rank 0 receives them. Messages
					// between two ranks with one tag keep their order, so pieces need no index.
					if( ply ) for( uint64_t done=0 ; done<share.triangles.size() ; done+=Piece ) MPI_Send( share.triangles.data()+done , static_cast< int >( std::min< uint64_t >( Piece , share.triangles.size()-done ) * sizeof( TriangleIndex ) ) , MPI_BYTE , 0 , FaceTag , comm );
				}
				Checkpoint( comm );
				return;
			}

			std::unique_ptr< Exception > failure;
			std::unique_ptr< Sink > sink;
			try
			{
				// The constructor also writes the header, so an open sink is ready for vertices.
				if( ply ) sink.reset( new PlySink( std::move( opened ) , part.vertexCount , part.faceCount , ascii ) );
				else sink.reset( new TextSink( std::move( opened ) ) );
			}
			catch( const Exception &e ){ failure.reset( new Exception( e ) ); }
			int open = sink ? 1 : 0;
			MPI_Bcast( &open , 1 , MPI_INT , 0 , comm );
			if( !open ){ Checkpoint( comm , failure.get() ) ; return; }
			// Every piece is received even after a failure, so no rank waits on a send.
			auto write = [&]( auto &&action ){ if( failure ) return ; try{ action(); } catch( const Exception &e ){ failure.reset( new Exception( e ) ); } };
			std::vector< Values > values;
			for( int r=0 ; r<size ; r++ )
			{
				// Rank 0 works out the sender's block length itself: 10 vertices on 4 ranks give
				// blocks of 2, 3, 2 and 3.
				const uint64_t count = BlockStart( part.vertexCount , r+1 , size ) - BlockStart( part.vertexCount , r , size );
				for( uint64_t done=0 ; done<count ; done+=Piece )
				{
					const uint64_t n = std::min( Piece , count-done );
					const Values *piece = block.data()+done;
					if( r )
					{
						values.resize( n );
						MPI_Recv( values.data() , static_cast< int >( n*sizeof( Values ) ) , MPI_BYTE , r , VertexTag , comm , MPI_STATUS_IGNORE );
						piece = values.data();
					}
					write( [&]( void ){ sink->vertices( piece , n ); } );
				}
			}
			// Swapping with an empty vector frees the memory before the faces, which clear() would
			// not.
			std::vector< Values >().swap( block );
			if( ply )
			{
				std::vector< TriangleIndex > faces;
				for( int r=0 ; r<size ; r++ )
				{
					const uint64_t count = BlockStart( part.faceCount , r+1 , size ) - BlockStart( part.faceCount , r , size );
					for( uint64_t done=0 ; done<count ; done+=Piece )
					{
						const uint64_t n = std::min( Piece , count-done );
						const TriangleIndex *piece = share.triangles.data()+done;
						if( r )
						{
							faces.resize( n );
							MPI_Recv( faces.data() , static_cast< int >( n*sizeof( TriangleIndex ) ) , MPI_BYTE , r , FaceTag , comm , MPI_STATUS_IGNORE );
							piece = faces.data();
						}
						write( [&]( void ){ sink->faces( piece , n ); } );
					}
				}
			}
			write( [&]( void ){ sink->finish(); } );
			// Also covers a failure in finish() itself, which write() has caught.
			if( failure ) sink->discard();
			// The sink goes before the Checkpoint, so rank 0 is done with the file when the ranks
			// are released.
			sink.reset();
			Checkpoint( comm , failure.get() );
		}
	}
}
