#pragma once

#include <string>

#include "io/OutputFile.h"
#include "util/Rows.h"

namespace Tolvane
{
	/// Writes a vector field as text: one vector per line, "x y z", each component in the shortest text that reads
	/// back to the same double. The file is written as OutputFile writes (io/OutputFile.h): a regular target is
	/// replaced only once everything was written; a failure throws IOFailure naming the file and the reason.
	void WriteTextField( const std::string &fileName , const Rows3< double > &vectors );
	/// WriteTextField into an output the caller opened already; it is committed here.
	void WriteTextField( OutputFile &file , const Rows3< double > &vectors );
	/// The same for rows of any width: count rows of width values each, row i at data + stride i, written as one line.
	void WriteTextRows( OutputFile &file , const double *data , size_t count , size_t width , size_t stride );
	/// WriteTextRows without the commit: a range of the rows, for a caller that writes the file a range at a time.
	void AppendTextRows( OutputFile &file , const double *data , size_t count , size_t width , size_t stride );
}
