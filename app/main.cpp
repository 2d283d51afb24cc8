// The program: a console web server on port 8085 that opens its interface in the browser and
// serves it until Enter is pressed.
#include "app/start_up_messages.h"
#include "platform/console.h"
#include "server/web_server.h"
#include "sockets/network_error.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

constexpr int serverPort = 8085;
const char* const interfaceUrl = "http://127.0.0.1:8085";
// How long Enter waits for a connection in progress before the process ends regardless.
constexpr std::chrono::milliseconds stopPatience{1500};
// Redirected to a file or a pipe, the trace goes out in large writes; the flushes stay where
// they are. A terminal keeps the buffering it has, so its lines show as they are written.
// The buffer is given, not only its size: some C libraries ignore a size without a buffer.
char redirectedTraceBuffer[64 * 1024];

} // namespace

int main() {
    if (!platform::standardOutputIsTerminal()) {
        std::setvbuf(stdout, redirectedTraceBuffer, _IOFBF, sizeof redirectedTraceBuffer);
    }
    std::cout << "\n  Starting Web Server at Port : 8085"
              << "\n---------------------------------------------------------------\n";

    std::optional<WebServer> server;
    try {
        server.emplace(serverPort);
    } catch (const NetworkError& error) {
        std::cout.flush();
        tellCannotServe(std::cerr, error.what(), error.reason());
        return EXIT_FAILURE;
    } catch (const std::exception& error) {
        std::cout.flush();
        tellCannotServe(std::cerr, error.what(), "");
        return EXIT_FAILURE;
    }

    server->start();
    std::cout << "\n  1) Starting Listener";
    const bool browserOpened = server->launchUi(interfaceUrl);
    // The launch line first, where both streams reach the same console.
    std::cout.flush();
    tellHowToUse(std::cerr, interfaceUrl, browserOpened);

    std::cin.get();

    if (!server->stop(stopPatience)) {
        // The worker is still held by a client: end the process without waiting for it.
        std::cout.flush();
        std::_Exit(EXIT_SUCCESS);
    }
    server.reset();
    return EXIT_SUCCESS;
}
