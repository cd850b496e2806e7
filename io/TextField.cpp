/*
 * Formats rows of doubles as lines of text and writes them to an OutputFile. Both WriteTextField
 * overloads and WriteTextRows end in AppendTextRows, which does the formatting; WriteTextRows adds
 * the one commit, so a caller that appends ranges has to commit by itself.
 */
#include "io/TextField.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "io/OutputFile.h"
#include "util/ThreadPool.h"

namespace Tolvane
{
	void WriteTextField( const std::string &fileName , const Rows3< double > &vectors )
	{
		OutputFile file( fileName );
		WriteTextField( file , vectors );
	}

	void WriteTextField( OutputFile &file , const Rows3< double > &vectors )
	{
		WriteTextRows( file , vectors.data , vectors.size() , 3 , vectors.stride );
	}

	void WriteTextRows( OutputFile &file , const double *data , size_t count , size_t width , size_t stride )
	{
		AppendTextRows( file , data , count , width , stride );
		file.commit();
	}

	void AppendTextRows( OutputFile &file , const double *data , size_t count , size_t width , size_t stride )
	{
		// Blocks of lines are formatted in parallel and written in vector order: the same bytes as one line at a time.
		const size_t block = 4096 , blocksPerRound = 64;
		std::vector< std::string > texts( blocksPerRound );
		for( size_t first=0 ; first<count ; first+=block*blocksPerRound )
		{
			const size_t last = std::min< size_t >( first + block*blocksPerRound , count );
			// Rounds up: 10000 rows make ( 10000 + 4095 ) / 4096 = 3 blocks, the last of 1808
			// rows.
			const size_t blocks = ( last - first + block - 1 ) / block;
			ThreadPool::ParallelFor( 0 , blocks , [&]( size_t b )
			{
				std::string &text = texts[b];
				text.clear();
				char number[32];
				for( size_t i=first+b*block ; i<std::min< size_t >( first+( b+1 )*block , last ) ; i++ )
				{
					for( size_t k=0 ; k<width ; k++ )
					{
						if( k ) text += ' ';
						// The shortest form of a double takes at most 24 characters, so 32 are
						// enough and the error code needs no look.
						text.append( number , std::to_chars( number , number+sizeof( number ) , data[ stride*i+k ] ).ptr );
					}
					text += '\n';
				}
			} , ThreadPool::ASYNC , ThreadPool::DYNAMIC , 1 );
			for( size_t b=0 ; b<blocks ; b++ ) file.write( texts[b].data() , texts[b].size() );
		}
	}
}
