// A transfer longer than a 32-bit count can hold: every byte goes, in calls of at most INT_MAX,
// from a buffer that is reserved but never touched.
#include "sockets/sockets.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sys/mman.h>
#include <vector>

namespace {

// Address space for `size` bytes, readable, holding no memory until a page is read.
class ReservedBytes {
public:
    explicit ReservedBytes(std::size_t bytes)
        : size(bytes), start(::mmap(nullptr, bytes, PROT_READ,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~ReservedBytes() {
        if (isReserved()) {
            ::munmap(start, size);
        }
    }
    ReservedBytes(const ReservedBytes&) = delete;
    ReservedBytes& operator=(const ReservedBytes&) = delete;

    bool isReserved() const { return start != MAP_FAILED; }
    const char* data() const { return static_cast<const char*>(start); }

private:
    std::size_t size;
    void* start;
};

using LargeTransfer = FakeTest;

TEST_F(LargeTransfer, MoreThanFourGibibytesAreSentWhole) {
    if (sizeof(std::size_t) < 8) {
        GTEST_SKIP() << "no such count here";
    }
    const std::size_t count = (std::size_t{1} << 32) + 6;
    const ReservedBytes bytes(count);
    ASSERT_TRUE(bytes.isReserved());
    const platform::SOCKET connection = fake::openConnection();
    fake::countSentBytesOnly(connection);
    {
        TcpSocket socket(connection);
        EXPECT_TRUE(socket.sendExactly(bytes.data(), count, true));
    }
    EXPECT_EQ(fake::sentByteCount(connection), count);
    EXPECT_EQ(fake::sendLengths(connection), (std::vector<int>{INT_MAX, INT_MAX, 8}));
}

} // namespace
