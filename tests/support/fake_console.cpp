#include "tests/support/fake_console.h"

#include "platform/console.h"

#include <condition_variable>
#include <mutex>

namespace {

struct ScriptedConsole {
    std::mutex mutex;
    std::condition_variable changed;
    bool isFile = true;
    bool stopped = false;
    bool failing = false;
    bool ownWindow = false;
    std::string written;
    std::string errorWritten;
    std::vector<const char*> writtenFrom;
};

ScriptedConsole console;

} // namespace

namespace fake {

void resetConsole() {
    const std::lock_guard lock(console.mutex);
    console.isFile = true;
    console.stopped = false;
    console.failing = false;
    console.ownWindow = false;
    console.written.clear();
    console.errorWritten.clear();
    console.writtenFrom.clear();
    console.changed.notify_all();
}

void scriptConsole(bool isFile, bool stopped, bool failing) {
    const std::lock_guard lock(console.mutex);
    console.isFile = isFile;
    console.stopped = stopped;
    console.failing = failing;
    console.changed.notify_all();
}

std::string consoleWritten() {
    const std::lock_guard lock(console.mutex);
    return console.written;
}

void scriptOwnWindow(bool own) {
    const std::lock_guard lock(console.mutex);
    console.ownWindow = own;
}

std::string standardErrorWritten() {
    const std::lock_guard lock(console.mutex);
    return console.errorWritten;
}

std::vector<const char*> consoleWrittenFrom() {
    const std::lock_guard lock(console.mutex);
    return console.writtenFrom;
}

} // namespace fake

namespace platform {

void prepareStandardStreams() {}

bool standardOutputIsFile() {
    const std::lock_guard lock(console.mutex);
    return console.isFile;
}

std::size_t writeStandardOutput(const char* data, std::size_t size) {
    std::unique_lock lock(console.mutex);
    console.changed.wait(lock, [] { return !console.stopped; });
    if (console.failing) {
        return 0;
    }
    console.written.append(data, size);
    console.writtenFrom.push_back(data);
    return size;
}

void writeStandardError(std::string_view text) {
    const std::lock_guard lock(console.mutex);
    console.errorWritten.append(text);
}

bool consoleWindowIsOwn() {
    const std::lock_guard lock(console.mutex);
    return console.ownWindow;
}

} // namespace platform
