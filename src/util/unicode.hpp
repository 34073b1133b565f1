#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brv::util {

// Where UTF-8 validation stopped: `valid_up_to` bytes are valid; `error_len`
// is the length of the invalid sequence there, or empty when the text ends
// inside a sequence.
struct Utf8Fault
{
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// The first fault of `text`, or nothing when it is valid UTF-8.
std::optional<Utf8Fault> check_utf8(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Full Unicode lowercasing: multi-character mappings and the final-sigma
// rule, no other folding. Invalid UTF-8 is lowercased after lossy decoding.
std::string to_lower(std::string_view text);

// Appends the UTF-8 form of `code`. Any value below 0x110000 is encoded,
// surrogates too, which the system layers need for names that are not valid
// UTF-16.
void append_utf8(std::string& out, char32_t code);

// The Unicode version of the lowercase mappings, such as "15.0.0".
std::string_view unicode_version();

} // namespace brv::util
