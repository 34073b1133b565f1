#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace brv::util {

// "1.50 kB": decimal units, no decimals for whole numbers, otherwise two.
// Rounding never moves to the next unit (999999 gives "1000.00 kB").
std::string size_text(std::uint64_t bytes);

// "12.35ms": the largest unit of s, ms, µs and ns that the duration reaches,
// with two decimals rounded half up (a carry may give "1000.00ms").
std::string duration_text(std::chrono::nanoseconds duration);

// A double with exactly `decimals` digits after the point, rounded to nearest.
std::string fixed(double value, int decimals);

} // namespace brv::util
