// The console the program writes its trace to.
#pragma once

namespace platform {

// Whether standard output is an interactive terminal rather than a file or a pipe.
bool standardOutputIsTerminal();

} // namespace platform
