#include <util/unicode.hpp>

#include <algorithm>
#include <cstdint>

// Lowercasing runs on tables generated at build time from the Unicode
// Character Database (scripts/gen_unicode_tables.py), the same on every
// platform. They give exactly the results of ICU's root-locale lowercasing for
// the same Unicode version; the unit tests compare the two for every code
// point and every final-sigma context.

namespace brv::util {

namespace {

#include <util/unicode_tables.inc>

bool is_continuation(unsigned char byte)
{
  return (byte & 0xC0) == 0x80;
}

// Validates one sequence at `pos`. Returns its length, or a fault.
struct Step
{
  std::size_t length = 0;
  std::optional<Utf8Fault> fault;
};

Step step_utf8(std::string_view text, std::size_t pos)
{
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte_at(pos);
  if (first < 0x80) {
    return { 1, std::nullopt };
  }
  std::size_t width = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
  } else {
    return { 0, Utf8Fault{ pos, 1 } };
  }
  for (std::size_t i = 1; i < width; ++i) {
    if (pos + i >= text.size()) {
      return { 0, Utf8Fault{ pos, std::nullopt } };
    }
    const unsigned char next = byte_at(pos + i);
    bool ok = is_continuation(next);
    if (i == 1) {
      if (first == 0xE0) {
        ok = next >= 0xA0 && next <= 0xBF;
      } else if (first == 0xED) {
        ok = next >= 0x80 && next <= 0x9F;
      } else if (first == 0xF0) {
        ok = next >= 0x90 && next <= 0xBF;
      } else if (first == 0xF4) {
        ok = next >= 0x80 && next <= 0x8F;
      }
    }
    if (!ok) {
      return { 0, Utf8Fault{ pos, i } };
    }
  }
  return { width, std::nullopt };
}

std::uint16_t table_entry(char32_t code)
{
  const unsigned block = TABLE_BLOCK_INDEX[code >> TABLE_BLOCK_SHIFT];
  return TABLE_BLOCKS[(block << TABLE_BLOCK_SHIFT) | (code & ((1U << TABLE_BLOCK_SHIFT) - 1))];
}

// Decodes the code point at `pos` of valid UTF-8 text and moves `pos` past it.
char32_t decode_next(std::string_view text, std::size_t& pos)
{
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte_at(pos);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  const std::size_t width = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  char32_t code = first & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) {
    code = (code << 6) | (byte_at(pos + i) & 0x3F);
  }
  pos += width;
  return code;
}

// Decodes the code point that ends at `pos` of valid UTF-8 text and moves
// `pos` to its start.
char32_t decode_previous(std::string_view text, std::size_t& pos)
{
  do {
    --pos;
  } while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos])));
  std::size_t at = pos;
  return decode_next(text, at);
}

// Whether a cased character comes next in one direction, skipping
// case-ignorable ones. A character that is both (U+0345) counts as
// case-ignorable, as in ICU.
bool cased_before(std::string_view text, std::size_t pos)
{
  while (pos > 0) {
    const std::uint16_t entry = table_entry(decode_previous(text, pos));
    if ((entry & TABLE_CASE_IGNORABLE) == 0) {
      return (entry & TABLE_CASED) != 0;
    }
  }
  return false;
}

bool cased_after(std::string_view text, std::size_t pos)
{
  while (pos < text.size()) {
    const std::uint16_t entry = table_entry(decode_next(text, pos));
    if ((entry & TABLE_CASE_IGNORABLE) == 0) {
      return (entry & TABLE_CASED) != 0;
    }
  }
  return false;
}

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

std::string lower_valid(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t code = decode_next(text, pos);
    if (code == CAPITAL_SIGMA) {
      // Final_Sigma: after a cased letter and not before one.
      const bool ends_word = cased_before(text, start) && !cased_after(text, pos);
      append_utf8(out, ends_word ? FINAL_SIGMA : SMALL_SIGMA);
      continue;
    }
    const TableMapping& mapping = TABLE_MAPPINGS[table_entry(code) >> TABLE_FLAG_BITS];
    if (mapping.pool_length == 0) {
      append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(code) + mapping.delta));
    } else {
      for (std::size_t i = 0; i < mapping.pool_length; ++i) {
        append_utf8(out, TABLE_POOL[mapping.pool_offset + i]);
      }
    }
  }
  return out;
}

} // namespace

std::optional<Utf8Fault> check_utf8(std::string_view text)
{
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Step step = step_utf8(text, pos);
    if (step.fault) {
      return step.fault;
    }
    pos += step.length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Step step = step_utf8(text, pos);
    if (!step.fault) {
      out.append(text.substr(pos, step.length));
      pos += step.length;
      continue;
    }
    out += "\xEF\xBF\xBD";
    pos += step.fault->error_len.value_or(text.size() - pos);
  }
  return out;
}

void append_utf8(std::string& out, char32_t code)
{
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string_view unicode_version()
{
  return TABLE_UNICODE_VERSION;
}

std::string to_lower(std::string_view text)
{
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return out;
  }
  if (check_utf8(text)) {
    return lower_valid(utf8_lossy(text));
  }
  return lower_valid(text);
}

} // namespace brv::util
