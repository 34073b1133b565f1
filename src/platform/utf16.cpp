#include <platform/utf16.hpp>
#include <util/unicode.hpp>

#include <cstdint>

namespace brv::platform {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char byte)
{
  return (byte & 0xC0) == 0x80;
}

void append_utf16(std::u16string& out, std::uint32_t cp)
{
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

// The code point of the sequence at `pos` and its length, following the
// well-formed ranges of UTF-8 except that surrogates (ED A0..BF) are taken;
// a malformed sequence gives nothing and the length of its maximal prefix.
struct Decoded
{
  std::uint32_t cp = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decode(std::string_view text, std::size_t pos)
{
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return { lead, 1, true };
  }
  std::size_t need = 0;
  std::uint32_t cp = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {};
  }
  std::size_t length = 1;
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) {
      return { 0, length, false };
    }
    const unsigned char next = byte(i);
    if (i == 1 ? (next < low || next > high) : !is_continuation(next)) {
      return { 0, length, false };
    }
    cp = (cp << 6) | (next & 0x3F);
    ++length;
  }
  return { cp, length, true };
}

} // namespace

std::u16string utf16_from_utf8(std::string_view text)
{
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode(text, pos);
    pos += d.length;
    if (!d.valid) {
      out += REPLACEMENT;
      continue;
    }
    const bool high_surrogate = d.cp >= 0xD800 && d.cp <= 0xDBFF;
    if (high_surrogate && pos < text.size()) {
      // A pair written as two three-byte forms stands for one character;
      // joining them here keeps the UTF-16 the same as from its real form.
      const Decoded next = decode(text, pos);
      if (next.valid && next.cp >= 0xDC00 && next.cp <= 0xDFFF) {
        out += static_cast<char16_t>(d.cp);
        out += static_cast<char16_t>(next.cp);
        pos += next.length;
        continue;
      }
    }
    append_utf16(out, d.cp);
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      util::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    util::append_utf8(out, unit);
  }
  return out;
}

} // namespace brv::platform
