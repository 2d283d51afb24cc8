// The command interpreter, reached as the C library's `system`.
#pragma once

namespace platform {

// On Windows the command interpreter itself. Elsewhere it understands the one command the
// program gives, `start "" "URL"`, and hands the URL to the desktop's opener. 0 when the command
// did what it was asked, as far as it tells: an opener that has neither failed nor ended after
// a short while counts as having opened the URL.
int system(const char* command);

} // namespace platform
