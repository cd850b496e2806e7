#pragma once

#include <chrono>
#include <sstream>
#include <string>

namespace Tolvane
{
	/// Wall-clock stopwatch for stage timings, in seconds.
	/// Reads a monotonic clock, so a stage never measures negative.
	struct Timer
	{
		Timer( void ) { reset(); }

		/// Restarts the stopwatch.
		void reset( void ) { start = now() ; accumulated = 0; }

		/// Seconds since the last reset.
		double elapsed( void ) const { return now() - start + accumulated; }

		/// elapsed() in fixed notation with one decimal, followed by " (s)".
		std::string elapsedText( void ) const { return Text( elapsed() ); }

		/// The text form of a time in seconds, as elapsedText writes it.
		static std::string Text( double seconds )
		{
			std::stringstream stream;
			stream.setf( std::ios::fixed , std::ios::floatfield );
			stream.precision( 1 );
			stream << seconds << " (s)";
			return stream.str();
		}

	protected:
		double start , accumulated;

		static double now( void )
		{
			using namespace std::chrono;
			return duration< double >( steady_clock::now().time_since_epoch() ).count();
		}
	};
}
