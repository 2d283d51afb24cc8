// The program: a console web server on port 8085 that opens its interface in the browser and
// serves it until Enter is pressed, or the system asks it to stop.
#include "app/console_trace.h"
#include "app/failed_start.h"
#include "app/start_up_messages.h"
#include "platform/console.h"
#include "platform/stop_requests.h"
#include "server/content_look.h"
#include "server/web_server.h"
#include "sockets/network_error.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

constexpr int serverPort = 8085;
const char* const interfaceUrl = "http://127.0.0.1:8085";
// How long Enter waits for a connection in progress before the process ends regardless.
constexpr std::chrono::milliseconds stopPatience{1500};
// How long the start-up lines wait for the look at the content folder, which stops itself at
// 200 ms.
constexpr std::chrono::milliseconds lookPatience{1000};

} // namespace

int main() {
    platform::prepareStandardStreams();
    ConsoleTrace trace(std::cout);
    std::cout << "\n  Starting Web Server at Port : 8085"
              << "\n---------------------------------------------------------------\n";

    std::optional<WebServer> server;
    try {
        server.emplace(serverPort);
    } catch (const NetworkError& error) {
        // The banner first, where both streams reach the same console.
        trace.drain();
        return endFailedStart(cannotServeText(error.what(), error.reason(), error.portInUse()),
                              std::cin);
    } catch (const std::exception& error) {
        trace.drain();
        return endFailedStart(cannotServeText(error.what(), "", false), std::cin);
    }

    // Caught only once it serves: until then a Ctrl-C ends it at once, also while a failed start
    // waits for Enter.
    platform::catchStopRequests();
    server->start();
    // While the worker serves, so that a large folder never keeps a browser waiting.
    ContentLook look;
    std::cout << "\n  1) Starting Listener";
    const bool browserOpened = server->launchUi(interfaceUrl);
    // The launch line first, where both streams reach the same console.
    trace.drain();
    platform::writeStandardError(howToUseText(interfaceUrl, browserOpened));
    // The look bounds itself; a system call that never returns is not waited for.
    if (const std::optional<ContentSurvey> survey = look.wait(lookPatience)) {
        platform::writeStandardError(contentLookText(*survey));
    }

    // A request of the system stops it as Enter does, and then ends it as that request would.
    const int stopRequest = platform::awaitStopRequest();

    if (!server->stop(stopPatience)) {
        // The worker is still held by a client: end the process without waiting for it.
        trace.finish();
        if (stopRequest != 0) {
            platform::endAsRequested(stopRequest);
        }
        platform::endProcessNow(EXIT_SUCCESS);
    }
    server.reset();
    if (stopRequest != 0) {
        trace.finish();
        platform::endAsRequested(stopRequest);
    }
    return EXIT_SUCCESS;
}
