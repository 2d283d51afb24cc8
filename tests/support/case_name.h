// A table's rows by their `name`: each instantiated case is named after its row, and a row is
// printed as that name where GoogleTest shows a case's parameter.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace cases {

template <typename Row>
concept NamedRow = requires(const Row& row) {
    { row.name } -> std::convertible_to<std::string>;
};

struct CaseName {
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
inline constexpr CaseName caseName;

// Found for the rows of a namespace that declares `using cases::PrintTo;`. Being constrained, it
// is chosen over GoogleTest's own catch-all, which would print the row's bytes.
template <typename Row>
requires NamedRow<Row>
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

} // namespace cases
