// The failure to serve is told in one line, whatever line end the system's text brings.
#include "app/start_up_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Reason {
    const char* name;
    const char* text;
    const char* told;
};

class CannotServeTest : public ::testing::TestWithParam<Reason> {};

TEST_P(CannotServeTest, IsOneLine) {
    std::ostringstream out;
    tellCannotServe(out, "binding error type:", GetParam().text);
    EXPECT_EQ(out.str(), std::string("webserver: cannot serve on port 8085: binding error type:") +
                             GetParam().told + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    SystemTexts, CannotServeTest,
    ::testing::Values(Reason{"bare", "Address already in use", " Address already in use"},
                      Reason{"windows",
                             "Only one usage of each socket address is normally "
                             "permitted.\r\n",
                             " Only one usage of each socket address is normally permitted."},
                      Reason{"lineFeed", "in use\n", " in use"}, Reason{"none", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
