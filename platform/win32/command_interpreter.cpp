/*
 * Passes a command to the C runtime and returns its result unchanged.
 */
#include "platform/command_interpreter.h"

#include <cstdlib>

namespace platform {

int system(const char* command) {
    return std::system(command);
}

} // namespace platform
