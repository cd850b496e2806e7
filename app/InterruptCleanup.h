#pragma once

// The command line's cleanup when a signal ends the run: the temporary output file being written is removed,
// so an interrupted run leaves nothing behind. Only the program installs it (the library changes no process setting).

#include <csignal>
#include <string>

namespace InterruptCleanup
{
	/// Handles SIGINT, SIGTERM, SIGHUP and SIGXFSZ (those not ignored when it is called): removes the registered file,
	/// then ends the process by the same signal with its default action, so the exit status is the usual one for it.
	void Install( void );

	/// The file to remove when a signal ends the run (replacing any earlier one); an empty name registers none.
	/// Called from the main thread only.
	void Register( const std::string &path );

	/// Holds the signals back on the calling thread while it lives, so that a file created and registered under it
	/// cannot be left behind by a signal arriving in between; one that came meanwhile (on this thread or, for the
	/// handler installed by Install, on any other) is handled when it ends.
	class Hold
	{
	public:
		Hold( void );
		~Hold( void );
		Hold( const Hold & ) = delete;
		Hold &operator = ( const Hold & ) = delete;
	private:
		sigset_t _previous;
	};
}
