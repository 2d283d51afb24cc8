// The fixture of every test on the fake: a fresh fake before, and after each test no library
// object left alive and no platform call made while the runtime was not started. What the server
// traces to the console is held, and shown only with a failure.
#pragma once

#include "sockets/network_runtime.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

class FakeTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override {
        EXPECT_EQ(NetworkRuntime::liveCount(), 0);
        EXPECT_FALSE(fake::runtimeStarted());
        EXPECT_EQ(fake::callsWhileStopped(), 0);
        if (HasFailure() && !trace.text().empty()) {
            std::cerr << "The server's trace:\n" << trace.text() << "\n";
        }
    }

    // What has been traced so far.
    std::string traced() const { return trace.text(); }

private:
    server_tests::ConsoleCapture trace;
};

template <typename Param>
class FakeTestWithParam : public FakeTest, public ::testing::WithParamInterface<Param> {};

// A transient failure code that neither names a lost connection nor anything else special.
inline constexpr int transientError = WSAENOBUFS;
