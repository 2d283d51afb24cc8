// Names each instantiated case of a table after its row's `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace cases {

struct CaseName {
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
inline constexpr CaseName caseName;

} // namespace cases
