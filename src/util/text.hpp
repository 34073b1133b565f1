#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brv::util {

// "1.50 kB": decimal units, no decimals for whole numbers, otherwise two.
// Rounding never moves to the next unit (999999 gives "1000.00 kB").
std::string size_text(std::uint64_t bytes);

// "12.35ms": the largest unit of s, ms, µs and ns that the duration reaches,
// with two decimals rounded half up (a carry may give "1000.00ms").
std::string duration_text(std::chrono::nanoseconds duration);

// A double with exactly `decimals` digits after the point, rounded to nearest.
std::string fixed(double value, int decimals);

// `text` made safe to print on a terminal, for names and messages in
// human-readable output: a C0 control (U+0000 to U+001F) or DEL becomes
// "\x" and two lower-case hex digits ("\x1b", "\x0a", "\x7f"), a C1
// control (U+0080 to U+009F) becomes "\u{" and two hex digits "}"
// ("\u{9b}"), so that the two never read alike, and invalid UTF-8 becomes
// U+FFFD. Everything else is kept, the backslash too: the form is for the
// eye, not to be read back (machine-readable output keeps the exact names).
std::string display_text(std::string_view text);

// display_text for free text shown whole, over several lines (the archive's
// comment): line feeds, carriage return + line feed pairs and tabs are kept
// as they are; a carriage return on its own, which would let the next line
// overwrite this one, and every other control character are escaped.
std::string display_multiline_text(std::string_view text);

} // namespace brv::util
