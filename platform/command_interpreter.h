// The command interpreter, reached as the C library's `system`.
#pragma once

namespace platform {

// On Windows the command interpreter itself. Elsewhere it understands the one command the
// program gives, `start "" "URL"`, and hands the URL to the desktop's opener.
int system(const char* command);

} // namespace platform
