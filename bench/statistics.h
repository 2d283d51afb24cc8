// Figures over the rounds of a run: each is printed as its median with the lowest and highest.
#pragma once

#include <string>
#include <vector>

double median(std::vector<double> values);

// "median [min-max]" with `precision` decimals; "-" when there are no values.
std::string spread(const std::vector<double>& values, int precision);

// ours[i] / theirs[i] for each round that both have; 0 where theirs is 0.
std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& theirs);
