/*
 * Takes one command-line run from mesh file to output file while each rank holds only its part of
 * the mesh. Rank 0 opens the output and reads the constraints; the other steps run on all ranks,
 * each handing its result to the next: share, part, constraints per part, field, output. Steps
 * that can fail on rank 0 alone sit in a try whose catch calls Checkpoint, which throws there,
 * while the other ranks meet it in the plain Checkpoint that follows. Collective calls must
 * therefore stay outside blocks that only rank 0 enters.
 */
#include "distributed/RunFlowOnRanks.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "distributed/GraphPartition.h"
#include "distributed/MeshPart.h"
#include "distributed/MeshShare.h"
#include "distributed/PartChecks.h"
#include "distributed/PartConstraints.h"
#include "distributed/PartOutput.h"
#include "distributed/Ranks.h"
#include "distributed/SolveDistributed.h"
#include "api/OpenedOutput.h"
#include "io/Constraints.h"
#include "io/NameExtension.h"
#include "util/Exceptions.h"
#include "util/Plural.h"
#include "util/Timer.h"
#include "vectorfield/FieldSolver.h"
#include "vectorfield/OptionsCheck.h"

namespace Tolvane
{
	namespace Distributed
	{
		typedef Point< double , 3 > Vector;

		void RunFlowOnRanks( const RunSettings &settings , MPI_Comm comm )
		{
			const bool root = Rank( comm )==0;
			// Purely local, so it may be called inside blocks that only rank 0 enters; stage below
			// may not, because it reduces over all ranks.
			auto say = [&]( const std::string &line ){ if( root && settings.verbose ) settings.verbose( line ); };
			// Stage lines carry the ranks' peak memory so far (collective: every rank runs verbose alike).
			auto stage = [&]( const std::string &line ){ if( settings.verbose ){ const std::string memory = PeakMemoryText( comm ) ; say( line + "; " + memory.substr( 13 ) ); } };
			// The output is opened first, as the serial run opens it, so an unwritable target ends the run at once.
			std::unique_ptr< OutputFile > output;
			if( root && !settings.output.empty() )
			{
				// The ply case opens the name PlyWriteName gives, so the file opened here is the
				// one written at the end.
				try{ output = settings.openOutput ? settings.openOutput() : std::unique_ptr< OutputFile >( new OutputFile( NameExtension( settings.output )=="ply" ? tanfield::detail::PlyWriteName( settings.output ) : settings.output ) ); }
				catch( const Exception &e ){ Checkpoint( comm , &e ); }
			}
			// Reached only by ranks without a failure. A failing rank 0 has already joined this
			// same checkpoint from the catch above and thrown, so each rank takes part exactly
			// once.
			Checkpoint( comm );
			Timer timer;
			MeshShare share = ReadMeshShare( settings.mesh , comm );
			stage( "Read mesh: " + timer.elapsedText() + ( share.eachRankRead ? " (each rank its own records)" : " (rank 0 read and sent the records)" ) );
			timer.reset();
			PartitionStatistics statistics;
			const bool graph = GraphPartsRequested();
			const std::vector< int > graphParts = graph ? GraphParts( share , comm ) : std::vector< int >();
			const MeshPart part = PartitionMesh( share , comm , &statistics , graph ? &graphParts : nullptr );
			{
				std::stringstream line;
				line << "Partitioned mesh: " << timer.elapsedText() << ( graph ? " (PT-Scotch" : " (Morton curve" ) << ", largest part " << Counted( statistics.largestPart , "vertex" , "vertices" ) << ", largest halo " << statistics.largestHalo << ", " << statistics.halo << " ghosts in all)";
				stage( line.str() );
			}
			const uint64_t V = part.vertexCount;
			RequireFinitePositions( part , comm );

			// The serial run flow's checks, on rank 0, which alone reads the constraints.
			std::vector< Constraint > constraints;
			try
			{
				if( root )
				{
					constraints = ReadConstraints( settings.constraints );
					if( constraints.empty() ) ErrorOut< InvalidInputError >( __FILE__ , __LINE__ , "main" , "Need at least one constraint vertex" );
					for( size_t i=0 ; i<constraints.size() ; i++ )
					{
						const uint64_t v = constraints[i].first;
						// Valid indices run from 0 to V-1: with 100 vertices, 99 passes and 100 is
						// refused.
						if( v>=V ) ErrorOut< IndexOutOfRangeError >( __FILE__ , __LINE__ , "main" , "Constrain index " , (int)i , " out of bounds: " , v , " >= " , V );
					}
				}
			}
			catch( const Exception &e ){ Checkpoint( comm , &e ); }
			Checkpoint( comm );
			std::vector< Vector > projected;
			const PartConstraints partConstraints = DistributeConstraints( part , constraints , true , comm , settings.verbose ? &projected : nullptr );
			// Rank 0 alone enters, so nothing here may be collective.
			if( root && settings.verbose )
			{
				std::stringstream summary;
				summary << "Vertices / Simplices: " << V << " / " << part.faceCount;
				say( summary.str() );
				say( share.fileNormals ? "Normals: the mesh file's (nx ny nz)" : "Normals: area-weighted (the mesh file has none)" );
				say( "Constraints: " + std::to_string( constraints.size() ) );
				// The first 32, as the default solver's run lists them.
				const size_t shown = std::min< size_t >( constraints.size() , 32 );
				// With 40 constraints this lists 32 and the line after the loop reports 8 more.
				for( size_t i=0 ; i<shown ; i++ )
				{
					std::stringstream line;
					line << "\t" << constraints[i].first << " : " << "( " << projected[i][0] << " , " << projected[i][1] << " , " << projected[i][2] << " )";
					say( line.str() );
				}
				if( shown<constraints.size() ) say( "\t... and " + std::to_string( constraints.size()-shown ) + " more" );
			}
			// Swapping with an empty vector gives the memory back before the solve, which clear()
			// would not do.
			std::vector< Constraint >().swap( constraints );

			// No Checkpoint follows, so this relies on every rank holding the same settings and
			// throwing alike.
			CheckSolveOptions( settings.energy , settings.samples , "main" , "FitVF" );
			// The solve gives such a component the zero field; the serial solver's warning says so.
			const UnheldComponents unheld = UnconstrainedComponents( part , partConstraints.constrained , comm );
			if( unheld.components ) Warn( __FILE__ , __LINE__ , "FitVF" , unheld.components , unheld.components==1 ? " connected component" : " connected components" , " of the mesh (" , Counted( unheld.vertices , "vertex" , "vertices" ) , ") without any constraint: the field there is zero" );

			SolveOptions options;
			options.energy = settings.energy , options.samples = settings.samples , options.tolerance = settings.tolerance;
			if( settings.verbose ) options.progress = say;
			const std::vector< Vector > field = SolvePart( part , partConstraints , options , comm );

			unsigned long long nonFinite = 0 , all = 0;
			for( const Vector &v : field ) if( !std::isfinite( v[0] ) || !std::isfinite( v[1] ) || !std::isfinite( v[2] ) ) nonFinite++;
			// The sum arrives on rank 0 only. A non-finite vector leads to a warning, not a
			// failure, and the field is still written.
			MPI_Reduce( &nonFinite , &all , 1 , MPI_UNSIGNED_LONG_LONG , MPI_SUM , 0 , comm );
			if( root && all ) Warn( __FILE__ , __LINE__ , "main" , all , " of " , V , all==1 ? " vertices has a non-finite vector" : " vertices have non-finite vectors" , " (degenerate triangles, zero normals or normals opposite to the face winding)" );

			// Tests the setting, which the ranks share, and not the output pointer, which is set
			// on rank 0 only: all ranks must enter for the collective write.
			if( !settings.output.empty() )
			{
				timer.reset();
				// The name the writers take (".ply" added to ".PLY"), as opened.
				const std::string written = output ? output->name() : std::string();
				WritePartOutput( settings.output , share , part , field , share.fileType==1 , comm , std::move( output ) );
				stage( "Wrote output: " + timer.elapsedText() );
				say( "Wrote " + written );
			}
			if( settings.verbose )
			{
				// Collective, so it is evaluated on every rank before say drops the text
				// everywhere but on rank 0.
				const std::string memory = PeakMemoryText( comm );
				say( memory );
			}
		}
	}
}
