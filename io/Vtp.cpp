/*
 * Writes a triangle mesh with a vector field as a VTK PolyData XML file whose arrays follow the
 * XML as raw appended bytes. The short overloads all lead to one function that takes either an
 * open OutputFile or a name to open. It checks the sizes and indices, works out the byte offset of
 * each block, writes the XML that quotes those offsets, and then the blocks in the same order.
 * Offsets and blocks are handled in separate places, so a change to one needs the same change to
 * the other. Failed writes surface at the final commit.
 */
#include "io/Vtp.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

#include "io/OutputFile.h"
#include "util/Exceptions.h"
#include "util/Plural.h"

namespace Tolvane
{
	namespace VTK
	{
		namespace
		{
			const char *const Function = "Tolvane::VTK::WriteVtp";

			// Little-endian bytes of 64-bit words through a block buffer, whatever the host's order.
			class LittleEndianWriter
			{
			public:
				explicit LittleEndianWriter( OutputFile &stream ) : _stream( stream ) {}
				~LittleEndianWriter( void ){ flush(); }

				void word( uint64_t w )
				{
					// The buffer holds 65536 / 8 = 8192 words, so it is flushed before word 8193.
					if( _used+8>sizeof( _buffer ) ) flush();
					for( int b=0 ; b<8 ; b++ ) _buffer[_used++] = static_cast< char >( ( w>>( 8*b ) ) & 0xff );
				}
				void real( double d )
				{
					uint64_t w;
					// Takes the bits of the double unchanged, without the conversion to an integer
					// that a cast would do.
					std::memcpy( &w , &d , sizeof( w ) );
					word( w );
				}
				void flush( void )
				{
					if( _used ) _stream.write( _buffer , _used );
					_used = 0;
				}
			private:
				OutputFile &_stream;
				char _buffer[1<<16];
				size_t _used = 0;
			};

		}

		// The writer itself: into file, or into a file it opens for fileName when file is null.
		void WriteVtp( const std::string &fileName , std::unique_ptr< OutputFile > file , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex , const Extras &extras );

		void WriteVtp( const std::string &fileName , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex )
		{
			WriteVtp( fileName , nullptr , positions , normals , triangles , field , cellIndex , Extras() );
		}

		void WriteVtp( std::unique_ptr< OutputFile > out , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex )
		{
			// Copied before the move, since the evaluation order within one call is not fixed and
			// out may already be empty when name() is called on it. out must not be null.
			const std::string name = out->name();
			WriteVtp( name , std::move( out ) , positions , normals , triangles , field , cellIndex , Extras() );
		}

		void WriteVtp( std::unique_ptr< OutputFile > out , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex , const Extras &extras )
		{
			const std::string name = out->name();
			WriteVtp( name , std::move( out ) , positions , normals , triangles , field , cellIndex , extras );
		}

		void WriteVtp( const std::string &fileName , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex , const Extras &extras )
		{
			WriteVtp( fileName , nullptr , positions , normals , triangles , field , cellIndex , extras );
		}

		void WriteVtp( const std::string &fileName , std::unique_ptr< OutputFile > file , const Rows3< double > &positions , const Rows3< double > &normals , const Rows3< uint32_t > &triangles , const Rows3< double > &field , const std::vector< double > *cellIndex , const Extras &extras )
		{
			const uint64_t V = positions.size() , F = triangles.size();
			// The checks come before the file is opened by name, so bad input does not create one.
			// An output handed in already open is destroyed by the throw without commit.
			if( normals.size()!=V || field.size()!=V ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , "Need one normal and one field vector per vertex: " , V , " positions, " , normals.size() , " normals, " , field.size() , " vectors" );
			if( cellIndex && cellIndex->size()!=F ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , "Need one index per triangle: " , Counted( F , "triangle" , "triangles" ) , ", " , Counted( cellIndex->size() , "index" , "indices" ) );
			for( size_t t=0 ; t<triangles.size() ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) if( triangles[t][k]>=V )
				ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , Function , "Triangle " , t , " has vertex index " , triangles[t][k] , ", not below the vertex count " , V );

			// Appended blocks, each a UInt64 byte count and the bytes: field, normals, points, connectivity, offsets.
			const uint64_t vectorBytes = 24*V , connectivityBytes = 24*F , offsetBytes = 8*F;
			// For V = 4 and F = 2 the vector blocks take 96 bytes each, the connectivity 48 and
			// the offsets 16. With the 8 bytes of each count, the blocks start at 0, 104, 208, 312
			// and 368, and the cell array at 392.
			const uint64_t fieldOffset = 0 , normalsOffset = fieldOffset + 8 + vectorBytes , pointsOffset = normalsOffset + 8 + vectorBytes;
			const uint64_t connectivityOffset = pointsOffset + 8 + vectorBytes , offsetsOffset = connectivityOffset + 8 + connectivityBytes;
			// The cell array comes last, so the blocks before it keep their offsets.
			const uint64_t indexOffset = offsetsOffset + 8 + offsetBytes , indexBytes = 8*F;
			// The extra point arrays after everything else.
			std::string extraArrays;
			{
				// Continuing that example, the extra arrays start at 392 without a cell array and
				// at 392 + 8 + 16 = 416 with one.
				uint64_t offset = indexOffset + ( cellIndex ? 8 + indexBytes : 0 );
				for( const PointArray &a : extras.pointArrays )
				{
					if( !a.data || !a.components ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , Function , "Point array " , a.name , " has no data" );
					extraArrays += "        <DataArray type=\"Float64\" Name=\"" + a.name + "\" NumberOfComponents=\"" + std::to_string( a.components ) + "\" format=\"appended\" offset=\"" + std::to_string( offset ) + "\"/>\n";
					// Steps over the count and the values: 2 components for 4 vertices take 8 + 64
					// = 72 bytes.
					offset += 8 + 8 * a.components * V;
				}
			}

			// Offsets count from the byte after the underscore that ends this text, so nothing may
			// be put between it and the first block.
			std::ostringstream header;
			header << "<?xml version=\"1.0\"?>\n"
				<< "<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
				<< "  <PolyData>\n"
				<< ( extras.symmetry>0 ? "    <FieldData>\n      <DataArray type=\"Int32\" Name=\"symmetry\" NumberOfTuples=\"1\" format=\"ascii\">" + std::to_string( extras.symmetry ) + "</DataArray>\n    </FieldData>\n" : std::string() )
				<< "    <Piece NumberOfPoints=\"" << V << "\" NumberOfVerts=\"0\" NumberOfLines=\"0\" NumberOfStrips=\"0\" NumberOfPolys=\"" << F << "\">\n"
				<< "      <PointData Vectors=\"field\" Normals=\"normals\">\n"
				<< "        <DataArray type=\"Float64\" Name=\"field\" NumberOfComponents=\"3\" format=\"appended\" offset=\"" << fieldOffset << "\"/>\n"
				<< "        <DataArray type=\"Float64\" Name=\"normals\" NumberOfComponents=\"3\" format=\"appended\" offset=\"" << normalsOffset << "\"/>\n"
				<< extraArrays
				<< "      </PointData>\n"
				<< ( cellIndex ? "      <CellData Scalars=\"index\">\n        <DataArray type=\"Float64\" Name=\"index\" format=\"appended\" offset=\"" + std::to_string( indexOffset ) + "\"/>\n      </CellData>\n" : std::string() )
				<< "      <Points>\n"
				<< "        <DataArray type=\"Float64\" Name=\"Points\" NumberOfComponents=\"3\" format=\"appended\" offset=\"" << pointsOffset << "\"/>\n"
				<< "      </Points>\n"
				<< "      <Polys>\n"
				<< "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"appended\" offset=\"" << connectivityOffset << "\"/>\n"
				<< "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"appended\" offset=\"" << offsetsOffset << "\"/>\n"
				<< "      </Polys>\n"
				<< "    </Piece>\n"
				<< "  </PolyData>\n"
				<< "  <AppendedData encoding=\"raw\">\n"
				<< "   _";
			const std::string text = header.str();

			// A regular file is replaced only once everything was written; a failure leaves the target as it was.
			if( !file )
			{
				// Caught and thrown again so that the error names this function, with the reason
				// kept.
				try{ file.reset( new OutputFile( fileName ) ); }
				catch( const IOFailure &e ){ ErrorOut< IOFailure >( __FILE__ , __LINE__ , Function , e.reason() ); }
			}
			OutputFile &stream = *file;
			stream.write( text.data() , text.size() );
			{
				// The braces end the writer's life before the footer: its destructor flushes the
				// tail of the data, which would otherwise land after the closing tags.
				LittleEndianWriter out( stream );
				for( const Rows3< double > *vectors : { &field , &normals , &positions } )
				{
					out.word( vectorBytes );
					for( size_t i=0 ; i<V ; i++ ) for( unsigned int k=0 ; k<3 ; k++ ) out.real( ( *vectors )[i][k] );
				}
				out.word( connectivityBytes );
				// The uint32_t indices are widened to the 64 bits that the Int64 type in the
				// header announces.
				for( size_t t=0 ; t<F ; t++ ) for( unsigned int k=0 ; k<3 ; k++ ) out.word( triangles[t][k] );
				out.word( offsetBytes );
				// Each entry is where a triangle's corners end in the connectivity: 3, 6, 9 and so
				// on, hence the start at 1.
				for( uint64_t f=1 ; f<=F ; f++ ) out.word( 3*f );
				if( cellIndex )
				{
					out.word( indexBytes );
					for( double d : *cellIndex ) out.real( d );
				}
				for( const PointArray &a : extras.pointArrays )
				{
					// The same product as in the offset computation above. Values are gathered
					// through the stride, since rows may lie apart in memory while the file has
					// them packed.
					out.word( 8 * a.components * V );
					for( size_t i=0 ; i<V ; i++ ) for( unsigned int k=0 ; k<a.components ; k++ ) out.real( a.data[ a.stride*i+k ] );
				}
			}
			const char footer[] = "\n  </AppendedData>\n</VTKFile>\n";
			// The -1 leaves out the terminating zero of the string.
			stream.write( footer , sizeof( footer )-1 );
			try{ stream.commit(); }
			catch( const IOFailure &e ){ ErrorOut< IOFailure >( __FILE__ , __LINE__ , Function , e.reason() ); }
		}
	}
}
