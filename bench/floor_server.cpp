// The least a server can do for the benchmark's requests, as the floor the others are measured
// against: accept, read to the blank line, send the answer from memory, shut down, close. Every
// answer is our server's, byte for byte, made once at start from the files of the content folder.
// With --trace it also writes, per request, the bytes our server's trace holds for it to standard
// output in one call: what the trace itself costs, on whatever standard output is. With --read it
// builds each answer from its file for every request instead (open, fstat, one read into a new
// text after the head), as our server does: not a floor, but what the file's reading costs beside
// it.
//
// usage: floor_server PORT CONTENT_DIR [--trace] [--read]
#include "tests/support/expected_response.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const std::string rule = "\n---------------------------------------------------------------\n";

std::map<std::string, std::string, std::less<>> loadAnswers(const std::string& folder) {
    std::map<std::string, std::string, std::less<>> answers;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        answers.emplace(entry.path().filename().string(),
                        expected_response::response(expected_response::htmlType, contents));
    }
    return answers;
}

// The target of "GET /NAME ...", empty when the request names none.
std::string_view targetOf(std::string_view request) {
    constexpr std::string_view marker = "GET /";
    const std::size_t found = request.find(marker);
    if (found == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = request.substr(found + marker.size());
    return rest.substr(0, rest.find_first_of(" \r\n"));
}

// What our server's trace holds before a response: the separator, the request's lines each
// ended by a line feed, and the builder's details.
std::string traceBefore(std::string_view request, std::string_view target) {
    std::string text = "\n" + std::string(58, ' ') + "\n\n  Received a request:" + rule;
    std::size_t at = 0;
    while (at < request.size()) {
        std::size_t end = request.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            end = request.size();
        }
        text.append(request.substr(at, end - at));
        text += '\n';
        at = end;
        if (at < request.size()) {
            ++at;
            if (at < request.size() && (request[at] == '\r' || request[at] == '\n')) {
                ++at;
            }
        }
    }
    text += rule + "  Message details:" + rule + "\n  fileName: " + std::string(target) +
            "\n  size: " + std::to_string(target.size()) + "\n\n\n  response message:" + rule;
    return text;
}

// The answer for `name` in `folder` read anew, as our server reads it; empty when it cannot be.
std::string readAnswer(const std::string& folder, std::string_view name) {
    const int file = ::open((folder + "/" + std::string(name)).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (file < 0 || ::fstat(file, &status) != 0) {
        if (file >= 0) {
            ::close(file);
        }
        return {};
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    std::string answer = expected_response::head(expected_response::htmlType, size);
    const std::size_t from = answer.size();
    answer.resize(from + size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(file, answer.data() + from + done, size - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(file);
    return answer;
}

const std::string traceAfter = rule + "\nListenThread thread terminating\n";

bool sendAll(int descriptor, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(descriptor, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void writeTrace(const std::string& before, const std::string& response) {
    iovec pieces[] = {{const_cast<char*>(before.data()), before.size()},
                      {const_cast<char*>(response.data()), response.size()},
                      {const_cast<char*>(traceAfter.data()), traceAfter.size()}};
    std::size_t left = before.size() + response.size() + traceAfter.size();
    int first = 0;
    while (left > 0) {
        const ssize_t n = ::writev(STDOUT_FILENO, pieces + first, 3 - first);
        if (n <= 0) {
            return;
        }
        left -= static_cast<std::size_t>(n);
        auto done = static_cast<std::size_t>(n);
        while (first < 3 && done >= pieces[first].iov_len) {
            done -= pieces[first].iov_len;
            ++first;
        }
        if (first < 3) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: floor_server PORT CONTENT_DIR [--trace] [--read]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    bool trace = false;
    bool readEach = false;
    for (int n = 3; n < argc; ++n) {
        trace = trace || std::string_view(argv[n]) == "--trace";
        readEach = readEach || std::string_view(argv[n]) == "--read";
    }
    const std::string folder = argv[2];
    const auto answers = loadAnswers(folder);
    const std::string emptyAnswer = expected_response::response(expected_response::htmlType, "");
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("floor_server: listen");
        return 1;
    }

    std::string request;
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            std::perror("floor_server: accept");
            return 1;
        }
        request.clear();
        char buffer[16384];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string_view target = targetOf(request);
        const auto found = answers.find(target);
        const bool known = found != answers.end();
        const std::string read = readEach && known ? readAnswer(folder, target) : std::string();
        const std::string& answer = !known ? emptyAnswer : readEach ? read : found->second;
        sendAll(connection, answer);
        if (trace) {
            writeTrace(traceBefore(request, target), answer);
        }
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}
