#include "app/console_trace.h"

#include "app/trace_sink.h"
#include "platform/console.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct ConsoleTrace::Shared {
    TraceSink sink;
    std::mutex mutex;
    // For the writer thread: text to write, a drain, or the end.
    std::condition_variable work;
    // For the threads that wait on the writer: it took text, wrote some, or finished a drain.
    std::condition_variable progress;
    std::string pending;
    // The text the writer thread is writing; both keep room for the bound, so that neither
    // grows past it.
    std::string writing;
    // What of `writing` is not written yet: it counts against the bound with `pending`, so that
    // what the sink holds stays bounded however it moves.
    std::size_t unwritten = 0;
    // Whether a batch is being written, by the writer thread or by a tracing thread that writes
    // a large piece of its own in place: one at a time, in the order taken.
    bool writingBatch = false;
    // When the oldest text in `pending` was written.
    Clock::time_point pendingSince;
    // The one count of bytes left out, and where in `pending` they belong: text that comes
    // after them in the trace follows that position.
    std::uint64_t leftOut = 0;
    std::size_t gapAt = 0;
    // How long the tracing threads may still wait for a console that holds its bound; given
    // back whole once it has taken everything it was given. Once spent, text that finds no room
    // is left out at once: a console that moves, however slowly, never sets the pace.
    Clock::duration patienceLeft = sink.stallPatience();
    std::uint64_t drainsAsked = 0;
    std::uint64_t drainsDone = 0;
    bool finishing = false;
    bool ending = false;

    std::size_t held() const { return pending.size() + unwritten; }

    // Whether room came, waiting while patience is left, or, for a sink that is never dropped
    // from, for as long as it takes.
    bool awaitRoom(std::unique_lock<std::mutex>& lock) {
        const auto hasRoom = [this] { return held() < sink.bound(); };
        if (!sink.dropsWhenStalled()) {
            progress.wait(lock, hasRoom);
            return true;
        }
        while (!hasRoom()) {
            if (patienceLeft <= Clock::duration::zero()) {
                return false;
            }
            const Clock::time_point began = platform::consoleClock();
            progress.wait_for(lock, patienceLeft);
            patienceLeft -= platform::consoleClock() - began;
        }
        return true;
    }

    // Text that is not kept, at the end of `pending`. A gap further back and the text after it
    // become part of this one, so that one count says exactly what is missing where.
    void leaveOut(std::uint64_t bytes) {
        if (leftOut > 0) {
            leftOut += pending.size() - gapAt;
            pending.resize(gapAt);
        } else {
            gapAt = pending.size();
        }
        leftOut += bytes;
    }

    // Text the writer lost, which came before everything in `pending`.
    void leaveOutBeforePending(std::uint64_t bytes) {
        if (leftOut > 0) {
            leftOut += gapAt;
            pending.erase(0, gapAt);
        }
        leftOut += bytes;
        gapAt = 0;
    }

    void append(const char* text, std::size_t size) {
        std::unique_lock lock(mutex);
        if (size >= sink.writtenInPlaceAtLeast()) {
            // Written from here, after what waits, without a copy or a hand-over to the writer.
            progress.wait(lock, [this] { return !writingBatch; });
            writeBatch(lock, text, size);
            return;
        }
        while (size > 0) {
            if (held() >= sink.bound() && !awaitRoom(lock)) {
                leaveOut(size);
                return;
            }
            const bool wasEmpty = pending.empty();
            const std::size_t before = pending.size();
            const std::size_t taken = std::min(size, sink.bound() - held());
            pending.append(text, taken);
            text += taken;
            size -= taken;
            if (wasEmpty) {
                pendingSince = platform::consoleClock();
                work.notify_one();
            } else if (before < sink.writeAtOnce() && pending.size() >= sink.writeAtOnce()) {
                work.notify_one();
            }
        }
    }

    void drain(std::chrono::milliseconds patience, bool toTheEnd) {
        std::unique_lock lock(mutex);
        finishing = finishing || toTheEnd;
        const std::uint64_t ticket = ++drainsAsked;
        work.notify_one();
        progress.wait_for(lock, patience, [this, ticket] { return drainsDone >= ticket; });
    }

    // What a piece written is: text taken from `pending`, which is held until written, a
    // tracing thread's own text written in place, or a notice of what is missing.
    enum class Piece { held, inPlace, notice, lastNotice };

    void madeProgress(std::size_t heldWritten) {
        const std::lock_guard lock(mutex);
        unwritten -= heldWritten;
        progress.notify_all();
    }

    // Writes the text with one piece of it; on the first failure gives up the rest. What is
    // lost: the bytes not written, and the notice's count if the notice was not written.
    std::uint64_t writePiece(const char* data, std::size_t size, Piece piece) {
        while (size > 0) {
            const std::size_t written = sink.writeSome(data, size, piece == Piece::lastNotice);
            if (written == 0) {
                return size;
            }
            data += written;
            size -= written;
            madeProgress(piece == Piece::held ? written : 0);
        }
        return 0;
    }

    // Writes `text` with the notice of `missing` bytes at `gap`; gives the count lost.
    std::uint64_t writeOut(const std::string& text, std::uint64_t missing, std::size_t gap) {
        std::uint64_t lost = writePiece(text.data(), gap, Piece::held);
        if (lost > 0) {
            return lost + missing + (text.size() - gap);
        }
        if (missing > 0) {
            const std::string notice = sink.leftOutNotice(missing);
            if (writePiece(notice.data(), notice.size(), Piece::notice) != 0) {
                return missing + (text.size() - gap);
            }
        }
        return writePiece(text.data() + gap, text.size() - gap, Piece::held);
    }

    // Writes what waits, with the notice of a gap in it, then `piece` if given, outside the lock
    // but as the one batch being written; what is lost is kept as a gap before what waits then.
    void writeBatch(std::unique_lock<std::mutex>& lock, const char* piece, std::size_t pieceSize) {
        const bool atTheEnd = finishing;
        const std::uint64_t missing = leftOut;
        const std::size_t gap = missing > 0 ? gapAt : 0;
        leftOut = 0;
        writing.swap(pending);
        unwritten = writing.size();
        writingBatch = true;
        progress.notify_all();
        lock.unlock();

        std::uint64_t lost = writeOut(writing, missing, gap);
        writing.clear();
        if (piece != nullptr) {
            lost += lost > 0 ? pieceSize : writePiece(piece, pieceSize, Piece::inPlace);
        }
        if (lost > 0 && atTheEnd) {
            // The end says what is missing, in the room a size limit keeps for it.
            const std::string notice = sink.leftOutNotice(lost);
            if (writePiece(notice.data(), notice.size(), Piece::lastNotice) == 0) {
                lost = 0;
            }
        }

        lock.lock();
        unwritten = 0;
        writingBatch = false;
        if (lost > 0) {
            leaveOutBeforePending(lost);
        }
        if (pending.empty()) {
            patienceLeft = sink.stallPatience();
        }
        progress.notify_all();
        // The writer may wait for this batch to end, with text that came meanwhile.
        work.notify_one();
    }

    // The writer thread: writes what is there once it is old enough, large enough, or asked
    // for, until the end.
    void writeUntilEnd() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] {
                return !writingBatch && (ending || !pending.empty() || drainsAsked > drainsDone);
            });
            if (pending.empty() && drainsAsked == drainsDone) {
                return;
            }
            // The timer runs only while text waits.
            while (!ending && drainsAsked == drainsDone && pending.size() < sink.writeAtOnce()) {
                const auto left = pendingSince + sink.timeBound() - platform::consoleClock();
                if (left <= Clock::duration::zero()) {
                    break;
                }
                work.wait_for(lock, left);
            }
            work.wait(lock, [this] { return !writingBatch; });
            const std::uint64_t drain = drainsAsked;
            writeBatch(lock, nullptr, 0);
            drainsDone = drain;
            progress.notify_all();
        }
    }
};

ConsoleTrace::ConsoleTrace(std::ostream& traced)
    : shared(std::make_shared<Shared>()), stream(traced) {
    // Only reserved: the memory is used as far as text fills it.
    shared->pending.reserve(shared->sink.bound());
    shared->writing.reserve(shared->sink.bound());
    std::thread([writer = shared] { writer->writeUntilEnd(); }).detach();
    previous = stream.rdbuf(this);
}

ConsoleTrace::~ConsoleTrace() {
    finish();
    stream.rdbuf(previous);
    const std::lock_guard lock(shared->mutex);
    shared->ending = true;
    shared->work.notify_one();
}

void ConsoleTrace::drain() {
    drain(shared->sink.drainPatience());
}

void ConsoleTrace::drain(std::chrono::milliseconds patience) {
    shared->drain(patience, false);
}

void ConsoleTrace::finish() {
    shared->drain(shared->sink.endPatience(), true);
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
