/*
 * Estimates in bytes what the ordering and the assembly hold, and ends the run with
 * InsufficientMemoryError either beforehand, when the ordering's estimate exceeds the available
 * memory, or afterwards, when a failed analysis gives a lack of memory as its reason.
 */
#include "vectorfield/OrderingMemory.h"

#include "util/Exceptions.h"
#include "util/MemoryAvailable.h"
#include "util/ThreadPool.h"

namespace Tolvane
{
	double OrderingMemoryNeed( size_t nodes , size_t adjacencyEntries )
	{
		const double word = 4;	// METIS's idx_t
		// In double, so large counts cannot wrap size_t: 1000 nodes and 6000 entries give 4 * (
		// 160000 + 336000 ) = 1984000 bytes.
		return word * ( 160. * static_cast< double >( nodes ) + 56. * static_cast< double >( adjacencyEntries ) );
	}

	double AssemblyMemoryNeed( size_t nodes , size_t adjacencyEntries )
	{
		const double entry = sizeof( double ) + sizeof( int );
		// Half the entries, since the lower triangle keeps one block per edge listed from both
		// ends: 1000 nodes and 6000 entries give 96 * 4000 = 384000 bytes.
		return 2. * 4. * entry * ( static_cast< double >( nodes ) + 0.5 * static_cast< double >( adjacencyEntries ) );
	}

	void CheckOrderingFitsInMemory( size_t nodes , size_t adjacencyEntries , double alongsideBytes , unsigned int threads )
	{
		const MemoryReading available = AvailableMemory();
		const double need = AddressSpaceNeed( OrderingMemoryNeed( nodes , adjacencyEntries ) + alongsideBytes , available , threads );
		// A need equal to the available bytes still passes.
		if( need>static_cast< double >( available.bytes ) )
			ErrorOut< InsufficientMemoryError >( __FILE__ , __LINE__ , "FitVF" , "Not enough memory for the Cholesky factor: it needs about " , MemoryText( need ) , ", " , MemoryText( static_cast< double >( available.bytes ) ) , " available (" , available.source , ")" );
	}
}

namespace Tolvane
{
	void ReportAnalysisOutOfMemory( const std::string &reason )
	{
		// CHOLMOD's status -2 is CHOLMOD_OUT_OF_MEMORY, also where it then says "all methods failed".
		if( reason.find( "out of memory" )==std::string::npos && reason.find( "CHOLMOD error -2:" )==std::string::npos ) return;
		// Read after the failure, so the message may show more or less than the analysis had.
		const MemoryReading available = AvailableMemory();
		ErrorOut< InsufficientMemoryError >( __FILE__ , __LINE__ , "FitVF" , "Not enough memory for the symbolic analysis of the Cholesky factor: " , MemoryText( static_cast< double >( available.bytes ) ) , " available (" , available.source , ")" );
	}
}
