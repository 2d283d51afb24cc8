/*
 * Reports why a start failed and gives back the failure status, first holding a console window of
 * its own open.
 */
#include "app/failed_start.h"

#include "platform/console.h"

#include <cstdlib>
#include <limits>

int endFailedStart(const std::string& reason, std::istream& input) {
    platform::writeStandardError(reason);
    if (platform::consoleWindowIsOwn()) {
        platform::writeStandardError("\nPress Enter to close this window.\n");
        // End of input also ends this wait.
        input.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return EXIT_FAILURE;
}
