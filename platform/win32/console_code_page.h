// The console's output code page while the program writes to it: UTF-8, so that the trace's
// bytes (UTF-8 files, UTF-8 targets) read as themselves whatever page the console had, and the
// page it had given back at every end, since the console is shared with the shell that started
// the program and outlives it.
#pragma once

namespace platform {

// Where standard output is a console: makes its output code page UTF-8 until the end, restored
// at a normal end and at a control event that ends the process by default. Called once.
void useUtf8ConsoleOutput();

// Gives the console the output code page it had back, for an end that runs no handler of the
// process; nothing where the page was not changed or was given back already.
void restoreConsoleOutput();

} // namespace platform
