#pragma once

#include <string>
#include <vector>

#include "geometry/Algebra.h"
#include "util/OutputFile.h"

namespace Tolvane
{
	/// Writes a vector field as text: one vector per line, "x y z", each component in the shortest text that reads
	/// back to the same double. The file is written as OutputFile writes (util/OutputFile.h): a regular target is
	/// replaced only once everything was written; a failure throws IOFailure naming the file and the reason.
	void WriteTextField( const std::string &fileName , const std::vector< Point< double , 3 > > &vectors );
	/// WriteTextField into an output the caller opened already; it is committed here.
	void WriteTextField( OutputFile &file , const std::vector< Point< double , 3 > > &vectors );
}
