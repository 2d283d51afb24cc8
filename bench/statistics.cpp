/*
 * Reduces the rounds of a run to printable text; the median is taken from a sorted copy, so the
 * caller's values keep their round order and can still be paired by index.
 */
#include "statistics.h"

#include <algorithm>
#include <cstdio>

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Needs at least one value, which spread makes sure of first. 4, 1, 3, 2 sorts to 1, 2, 3, 4
    // and gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string spread(const std::vector<double>& values, int precision) {
    if (values.empty()) {
        return "-";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", precision, median(values), precision, *low,
                  precision, *high);
    return text;
}

std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> values;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        values.push_back(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
    }
    return values;
}
