#pragma once

// The writers of tanfield/IO.h into an output the caller opened already (io/OutputFile.h), so that a host can open
// its output before long work and know the temporary file's name while it is written.

#include <memory>
#include <string>

#include "io/OutputFile.h"
#include "tanfield/Directions.h"
#include "tanfield/Mesh.h"

namespace tanfield
{
	namespace detail
	{
		/// The name WritePly writes for fileName (".ply" appended unless it ends exactly in ".ply").
		std::string PlyWriteName( const std::string &fileName );

		/// WritePly, WriteVtp and WriteText into out, which they then own (and commit, or discard on failure).
		void WritePly( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field , bool binary );
		void WriteVtp( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const VectorArray > &field );
		void WriteText( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &field );

		/// WriteDirectionsPly, WriteDirectionsVtp and WriteDirectionsText into out, which they then own.
		void WriteDirectionsPly( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , bool binary );
		void WriteDirectionsVtp( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const VectorArray > &vertices , const Eigen::Ref< const TriangleArray > &triangles , const Eigen::Ref< const VectorArray > &normals , const Eigen::Ref< const DirectionArray > &directions , const Eigen::Ref< const Eigen::VectorXd > &magnitudes );
		void WriteDirectionsText( std::unique_ptr< Tolvane::OutputFile > out , const Eigen::Ref< const DirectionArray > &directions );
	}
}
