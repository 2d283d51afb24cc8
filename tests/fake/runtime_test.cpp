#include "fake_platform/fake_platform.h"
#include "sockets/sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

static_assert(!std::is_copy_constructible_v<TcpSocket>);
static_assert(!std::is_copy_constructible_v<NetworkRuntime>);
static_assert(!std::is_copy_constructible_v<TcpListener>);

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(RuntimeTest, StartsOnceAndCleansUpAtTheLastRelease) {
    {
        NetworkRuntime a;
        NetworkRuntime b;
        NetworkRuntime c;
        EXPECT_EQ(fake::startupCalls(), 1);
        EXPECT_EQ(NetworkRuntime::liveCount(), 3);
    }
    EXPECT_EQ(fake::cleanupCalls(), 1);
    EXPECT_FALSE(fake::runtimeStarted());
    NetworkRuntime d;
    EXPECT_EQ(fake::startupCalls(), 2);
}
