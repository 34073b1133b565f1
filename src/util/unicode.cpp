#include <util/unicode.hpp>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace brv::util {

namespace {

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

std::string to_lower(std::string_view text)
{
  const std::string valid = check_utf8(text) ? utf8_lossy(text) : std::string(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
    icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

} // namespace brv::util
