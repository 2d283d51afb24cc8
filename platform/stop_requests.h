// How the program is asked to stop: Enter or the end of standard input, or a request of the
// system (on Linux SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C, Ctrl-Break, the console
// window's close, logoff and shutdown), which is caught so that it stops in order as Enter
// does, and then ends as the request would have ended it.
#pragma once

namespace platform {

// From now on the system's requests to stop are caught instead of ending the process at once.
// Called once.
void catchStopRequests();

// Blocks until a character or the end of input arrives on standard input, or the system asks
// the program to stop: 0 for the input, else the system's request. A terminal is read only while
// the program is in its foreground: in the background of a shell, what is typed is the shell's.
int awaitStopRequest();

// Ends the process as the system's request would have ended it, had it not been caught: a
// shell sees that it was interrupted.
[[noreturn]] void endAsRequested(int request);

} // namespace platform
