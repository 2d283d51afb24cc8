// The fake platform's console. It is a file that takes everything unless a test scripts it
// otherwise: the server's trace under test goes to a string stream, as a file would hold it, and
// the console trace's own tests need a console that stops taking output or whose writes fail.
#pragma once

#include <string>
#include <vector>

namespace fake {

// A file that takes everything, with nothing written, in a window shared with a shell.
void resetConsole();
// A stopped console holds every write until it is started again; a failing one takes nothing.
void scriptConsole(bool isFile, bool stopped, bool failing);
std::string consoleWritten();
// Whether the console window is scripted as the program's own (opened by a double-click).
void scriptOwnWindow(bool own);
std::string standardErrorWritten();
// Where each write's bytes came from, to tell a copy from the caller's own buffer.
std::vector<const char*> consoleWrittenFrom();

} // namespace fake
