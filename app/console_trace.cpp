#include "app/console_trace.h"

#include "platform/console.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Text kept for the writer thread at most, besides what it is writing: the bound on what a
// console that takes nothing can cost in memory.
constexpr std::size_t pendingLimit = 256 * 1024;
// To a file, text is gathered up to this size; a piece at least this large is written as it is,
// without a copy.
constexpr std::size_t fileGathering = 64 * 1024;
// The writer thread's largest write, so that its progress shows at least this often.
constexpr std::size_t writerPiece = 64 * 1024;
// A console whose writes have made no progress for this long does not take output: text that
// finds the buffer full is then left out instead of waited for.
constexpr std::chrono::milliseconds stallPatience{100};
// What the end of the program waits for the console at most.
constexpr std::chrono::milliseconds endPatience{200};

std::string droppedNotice(std::uint64_t bytes) {
    return "\n  Trace dropped: " + std::to_string(bytes) +
           " bytes could not be written to the console\n";
}

// Writes in pieces of at most `piece` bytes; the count left unwritten when a write fails.
template <typename OnProgress>
std::size_t writeOut(const char* data, std::size_t size, std::size_t piece, OnProgress onProgress) {
    while (size > 0) {
        const std::size_t written = platform::writeStandardOutput(data, std::min(size, piece));
        if (written == 0) {
            return size;
        }
        data += written;
        size -= written;
        onProgress();
    }
    return 0;
}

// Writes the text behind a notice of what earlier writes lost, if any; what cannot be written
// now is added to `lost`.
template <typename OnProgress>
void writeAfterNotice(const char* data, std::size_t size, std::size_t piece, std::uint64_t& lost,
                      OnProgress onProgress) {
    if (lost > 0) {
        const std::string notice = droppedNotice(lost);
        if (writeOut(notice.data(), notice.size(), piece, onProgress) != 0) {
            lost += size;
            return;
        }
        lost = 0;
    }
    lost += writeOut(data, size, piece, onProgress);
}

void noProgressToShow() {}

} // namespace

struct ConsoleTrace::Shared {
    std::mutex mutex;
    // For the writer thread: text handed over, or the end.
    std::condition_variable work;
    // For the threads that write text: the writer thread took text or wrote some.
    std::condition_variable progress;
    bool toFile = false;
    std::string pending;
    bool handedOver = false;
    bool writing = false;
    bool ending = false;
    Clock::time_point lastProgress;
    // Text left out at the end of `pending`, and when the last was left out: until the writer
    // makes progress again, further text that does not fit is left out at once.
    std::uint64_t dropped = 0;
    Clock::time_point gaveUp;
    // Text a failed write to the file lost.
    std::uint64_t lostToFile = 0;

    void writeToFile(const char* data, std::size_t size) {
        writeAfterNotice(data, size, std::numeric_limits<std::size_t>::max(), lostToFile,
                         noProgressToShow);
    }

    void appendForFile(const char* text, std::size_t size) {
        if (pending.size() + size > fileGathering) {
            writeToFile(pending.data(), pending.size());
            pending.clear();
        }
        if (size >= fileGathering) {
            writeToFile(text, size);
        } else {
            pending.append(text, size);
        }
    }

    // Whether room for `needed` bytes came, waiting while the writer thread makes progress.
    bool awaitRoom(std::unique_lock<std::mutex>& lock, std::size_t needed) {
        if (dropped > 0 && lastProgress <= gaveUp) {
            return false;
        }
        const Clock::time_point began = Clock::now();
        for (;;) {
            if (pendingLimit - pending.size() >= needed) {
                return true;
            }
            handedOver = true;
            work.notify_one();
            const Clock::time_point deadline = std::max(began, lastProgress) + stallPatience;
            if (Clock::now() >= deadline) {
                gaveUp = Clock::now();
                return false;
            }
            progress.wait_until(lock, deadline);
        }
    }

    void appendForWriter(std::unique_lock<std::mutex>& lock, const char* text, std::size_t size) {
        while (size > 0) {
            if (dropped > 0) {
                const std::string notice = droppedNotice(dropped);
                if (!awaitRoom(lock, notice.size() + 1)) {
                    dropped += size;
                    return;
                }
                pending += notice;
                dropped = 0;
            }
            if (!awaitRoom(lock, 1)) {
                dropped += size;
                return;
            }
            const std::size_t taken = std::min(size, pendingLimit - pending.size());
            pending.append(text, taken);
            text += taken;
            size -= taken;
        }
    }

    void append(const char* text, std::size_t size) {
        std::unique_lock lock(mutex);
        if (toFile) {
            appendForFile(text, size);
        } else {
            appendForWriter(lock, text, size);
        }
    }

    void handOver() {
        const std::lock_guard lock(mutex);
        if (toFile) {
            writeToFile(pending.data(), pending.size());
            pending.clear();
        } else if (!pending.empty()) {
            handedOver = true;
            work.notify_one();
        }
    }

    void drain(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex);
        if (toFile) {
            writeToFile(pending.data(), pending.size());
            pending.clear();
            return;
        }
        if (dropped > 0 && pendingLimit - pending.size() > droppedNotice(dropped).size()) {
            pending += droppedNotice(dropped);
            dropped = 0;
        }
        handedOver = true;
        work.notify_one();
        progress.wait_for(lock, patience, [this] { return pending.empty() && !writing; });
    }

    // The writer thread: writes each text handed over, until the end.
    static void writeHandedOver(const std::shared_ptr<Shared>& shared) {
        Shared& self = *shared;
        std::string text;
        std::uint64_t lost = 0;
        const auto madeProgress = [&self] {
            const std::lock_guard lock(self.mutex);
            self.lastProgress = Clock::now();
            self.progress.notify_all();
        };
        std::unique_lock lock(self.mutex);
        for (;;) {
            self.work.wait(lock, [&self] {
                return self.ending || (self.handedOver && !self.pending.empty());
            });
            if (self.pending.empty()) {
                return;
            }
            text.swap(self.pending);
            self.handedOver = false;
            self.writing = true;
            self.lastProgress = Clock::now();
            self.progress.notify_all();
            lock.unlock();
            writeAfterNotice(text.data(), text.size(), writerPiece, lost, madeProgress);
            text.clear();
            lock.lock();
            self.writing = false;
            self.progress.notify_all();
        }
    }
};

ConsoleTrace::ConsoleTrace(std::ostream& traced)
    : shared(std::make_shared<Shared>()), stream(traced) {
    shared->toFile = platform::standardOutputIsFile();
    if (!shared->toFile) {
        std::thread(Shared::writeHandedOver, shared).detach();
    }
    previous = stream.rdbuf(this);
}

ConsoleTrace::~ConsoleTrace() {
    shared->drain(endPatience);
    stream.rdbuf(previous);
    const std::lock_guard lock(shared->mutex);
    shared->ending = true;
    shared->work.notify_one();
}

void ConsoleTrace::drain(std::chrono::milliseconds patience) {
    shared->drain(patience);
}

ConsoleTrace::int_type ConsoleTrace::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    const char byte = traits_type::to_char_type(character);
    shared->append(&byte, 1);
    return character;
}

std::streamsize ConsoleTrace::xsputn(const char* text, std::streamsize size) {
    // Text left out still counts as taken: the stream must never turn itself off.
    shared->append(text, static_cast<std::size_t>(size));
    return size;
}

int ConsoleTrace::sync() {
    shared->handOver();
    return 0;
}
