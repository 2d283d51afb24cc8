// The command interpreter's `start "" "URL"`, the one command the program gives it, done the way a
// desktop does it here: the URL goes to the desktop's opener as one argument, with no shell
// between, its output kept off our console, and waited for only a short while.
#include "platform/command_interpreter.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

constexpr const char* desktopOpener = "xdg-open";

// An opener that fails (no desktop to open in) says so within milliseconds; one still running
// after this is taken as having opened the page, as it may run for as long as the browser does.
constexpr std::chrono::milliseconds verdictPatience{500};

// Reads `start "title" "target"` and gives the target; false for any other command.
bool targetOfStartCommand(const std::string& command, std::string& target) {
    const std::string prefix = "start \"";
    if (command.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::size_t titleEnd = command.find('"', prefix.size());
    if (titleEnd == std::string::npos || command.compare(titleEnd, 3, "\" \"") != 0) {
        return false;
    }
    const std::size_t targetStart = titleEnd + 3;
    if (command.size() < targetStart + 1 || command.back() != '"') {
        return false;
    }
    target = command.substr(targetStart, command.size() - targetStart - 1);
    return target.find('"') == std::string::npos;
}

bool openerOnPath() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (::access((folder + "/" + desktopOpener).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

int system(const char* command) {
    std::string target;
    if (command == nullptr || !targetOfStartCommand(command, target)) {
        return -1;
    }
    if (!openerOnPath()) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = desktopOpener;
    char* arguments[] = {program.data(), target.data(), nullptr};
    pid_t child = 0;
    const int result = posix_spawnp(&child, desktopOpener, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        return -1;
    }
    // Reap the opener whenever it ends, so it leaves no zombie, and hold up the caller only as
    // long as it takes to fail.
    auto verdict = std::make_shared<std::promise<int>>();
    std::future<int> exitStatus = verdict->get_future();
    std::thread([child, verdict] {
        int status = 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(child, &status, 0);
        } while (ended < 0 && errno == EINTR);
        if (ended != child) {
            // Reaped elsewhere: nothing tells how it went.
            verdict->set_value(0);
        } else {
            verdict->set_value(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }).detach();
    if (exitStatus.wait_for(verdictPatience) != std::future_status::ready) {
        return 0;
    }
    return exitStatus.get();
}

} // namespace platform
