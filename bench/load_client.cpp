#include "load_client.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A peer that stalls fails the request instead of stopping the run.
constexpr int ioTimeoutSeconds = 5;
// Bytes beyond what is expected that are read before the answer is given up as wrong.
constexpr std::size_t excessAllowed = 64 * 1024;

class Connection {
public:
    Connection() : descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }

    // Fills `answer` with everything the server sends until it closes; the fault otherwise.
    std::string exchange(int port, const std::string& request, std::string& answer,
                         std::size_t maxAnswer) {
        if (descriptor < 0) {
            return std::string("socket: ") + std::strerror(errno);
        }
        const timeval timeout{ioTimeoutSeconds, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            return std::string("connect: ") + std::strerror(errno);
        }
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return std::string("send: ") + std::strerror(errno);
            }
            sent += static_cast<std::size_t>(n);
        }
        answer.clear();
        std::size_t used = 0;
        for (;;) {
            if (answer.size() - used < 16384) {
                answer.resize(std::max<std::size_t>(answer.size() * 2, used + 65536));
            }
            const ssize_t n = ::recv(descriptor, answer.data() + used, answer.size() - used, 0);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                answer.resize(used);
                return std::string("recv: ") + std::strerror(errno);
            }
            used += static_cast<std::size_t>(n);
            if (used > maxAnswer) {
                answer.resize(used);
                return "answer longer than expected";
            }
        }
        answer.resize(used);
        return {};
    }

private:
    int descriptor;
};

std::string faultOf(const std::string& answer, const std::string& expected, Answer kind) {
    if (kind == Answer::whole) {
        if (answer == expected) {
            return {};
        }
        return "answer differs (" + std::to_string(answer.size()) + " bytes, " +
               std::to_string(expected.size()) + " expected)";
    }
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return "no end of head";
    }
    if (answer.compare(0, 9, "HTTP/1.0 ") != 0 && answer.compare(0, 9, "HTTP/1.1 ") != 0) {
        return "no status line";
    }
    if (answer.compare(9, 4, "200 ") != 0) {
        return "status " + answer.substr(9, 3);
    }
    if (answer.compare(headEnd + 4, std::string::npos, expected) != 0) {
        return "body differs";
    }
    return {};
}

} // namespace

std::string browserRequest(const std::string& urlPath, int port) {
    return "GET " + urlPath +
           " HTTP/1.1\r\n"
           "Host: 127.0.0.1:" +
           std::to_string(port) +
           "\r\n"
           "Connection: keep-alive\r\n"
           "sec-ch-ua: \"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\"\r\n"
           "sec-ch-ua-mobile: ?0\r\n"
           "sec-ch-ua-platform: \"Linux\"\r\n"
           "Upgrade-Insecure-Requests: 1\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "HeadlessChrome/156.0.0.0 Safari/537.36\r\n"
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/jxl,image/avif,"
           "image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
           "Sec-Fetch-Site: none\r\n"
           "Sec-Fetch-Mode: navigate\r\n"
           "Sec-Fetch-User: ?1\r\n"
           "Sec-Fetch-Dest: document\r\n"
           "Accept-Encoding: gzip, deflate, br, zstd\r\n"
           "Accept-Language: en-US,en;q=0.9\r\n"
           "\r\n";
}

std::string wholeAnswer(const ServedFile& file) {
    return "HTTP/1.0 200 OK\n"
           "Content-Type: text/html\n"
           "Access-Control-Allow-Origin: * \n"
           "Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n"
           "Content-Length: " +
           std::to_string(file.contents.size()) + "\n\n" + file.contents;
}

Tally runLoad(int port, const std::string& request, const std::string& expected, Answer answer,
              int clients, std::chrono::milliseconds limit, std::uint64_t maxRequests) {
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> good{0};
    std::atomic<std::uint64_t> bad{0};
    std::mutex faultLock;
    std::string firstFault;
    const std::size_t maxAnswer = expected.size() + excessAllowed;

    const auto begin = Clock::now();
    const auto deadline = begin + limit;
    std::vector<std::thread> workers;
    for (int i = 0; i < clients; ++i) {
        workers.emplace_back([&] {
            std::string received;
            received.reserve(maxAnswer);
            while (Clock::now() < deadline && started.fetch_add(1) < maxRequests) {
                Connection connection;
                std::string fault = connection.exchange(port, request, received, maxAnswer);
                if (fault.empty()) {
                    fault = faultOf(received, expected, answer);
                }
                if (fault.empty()) {
                    good.fetch_add(1);
                    continue;
                }
                bad.fetch_add(1);
                const std::lock_guard<std::mutex> hold(faultLock);
                if (firstFault.empty()) {
                    firstFault = fault;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Tally tally;
    tally.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    tally.good = good.load();
    tally.bad = bad.load();
    tally.firstFault = firstFault;
    return tally;
}
