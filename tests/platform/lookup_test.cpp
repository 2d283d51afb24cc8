// Lookups on the real platform, kept to what needs no name server: dotted forms and the hosts
// file's localhost.
#include "platform/socket_api.h"
#include "sockets/sockets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

TEST(LoopbackLookup, AddressOfKeepsDottedFormsAndResolvesLocalhost) {
    NetworkRuntime runtime;
    // With two parts, the last one fills the remaining three bytes: 10 and 1 give 10.0.0.1.
    EXPECT_EQ(runtime.addressOf("10.1"), "10.0.0.1");
    EXPECT_EQ(runtime.addressOf("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(runtime.addressOf("192.168.1.200"), "192.168.1.200");
    EXPECT_EQ(runtime.addressOf("localhost"), "127.0.0.1");
}

TEST(LoopbackLookup, HostNameIsThisMachinesName) {
    NetworkRuntime runtime;
    const std::string name = runtime.hostName();
    EXPECT_FALSE(name.empty());
    EXPECT_LT(name.size(), 256u);
    // A name copied with the unused rest of its buffer would contain a null character.
    EXPECT_EQ(name.find('\0'), std::string::npos);
}

namespace {

// Gives the first address as text of its own, so later lookups cannot change it. A failed lookup
// gives a text that matches no address, and the test fails on the comparison instead of on a null
// pointer.
std::string firstAddressOf(const hostent* entry) {
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        return "(no entry)";
    }
    in_addr address{};
    // The entry is a plain char pointer, so the bytes are copied rather than read through a cast.
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    return platform::inet_ntoa(address);
}

} // namespace

// Each thread has its own lookup result: another thread's lookups leave it as it was.
TEST(LoopbackLookup, TwoThreadsLookupResultsNeverOverwriteEachOther) {
    NetworkRuntime runtime;
    // The two promises fix the order: this thread looks up first, the other then makes its 50
    // lookups, and only after those is the first result read again.
    std::promise<void> firstHeld;
    std::promise<void> secondDone;
    std::string secondSaw;

    std::thread second([&] {
        firstHeld.get_future().wait();
        for (int i = 0; i < 50; ++i) {
            secondSaw = firstAddressOf(platform::gethostbyname("127.0.0.3"));
        }
        secondDone.set_value();
    });

    const hostent* mine = platform::gethostbyname("127.0.0.2");
    const std::string before = firstAddressOf(mine);
    firstHeld.set_value();
    secondDone.get_future().wait();
    second.join();

    EXPECT_EQ(before, "127.0.0.2");
    // Reads through the pointer kept from before the other thread's lookups; a shared result would
    // now show 127.0.0.3.
    EXPECT_EQ(firstAddressOf(mine), "127.0.0.2") << "overwritten by the other thread";
    EXPECT_EQ(secondSaw, "127.0.0.3");
}

TEST(LoopbackPlatform, LastErrorIsPerThread) {
    NetworkRuntime runtime;
    platform::WSASetLastError(WSAECONNRESET);
    int seenElsewhere = -1;
    // The thread is joined at once, so its read and its own error both fall between the set above
    // and the last check, which covers both directions.
    std::thread([&] {
        seenElsewhere = platform::WSAGetLastError();
        platform::WSASetLastError(WSAENOTCONN);
    }).join();
    EXPECT_NE(seenElsewhere, WSAECONNRESET);
    EXPECT_NE(platform::WSAGetLastError(), WSAENOTCONN);
}
