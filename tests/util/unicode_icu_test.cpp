// The lowercase tables against ICU's root-locale lowercasing, for every code
// point alone and in every final-sigma context. Debian 12 ships ICU 72 and
// unicode-data 15.0.0, both Unicode 15.0; the version test fails first when
// the two packages drift apart.

#include <util/unicode.hpp>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>
#include <vector>

namespace brv::util {

namespace {

constexpr char32_t CAPITAL_SIGMA = 0x03A3;

bool is_surrogate(char32_t code)
{
  return code >= 0xD800 && code <= 0xDFFF;
}

std::u16string utf16_of(const std::u32string& text)
{
  std::u16string out;
  for (const char32_t code : text) {
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string utf8_of(const std::u16string& text)
{
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  std::string out(text.size() * 3, '\0');
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// ICU's lowercasing with the root locale ("").
std::string icu_lower(const std::u32string& text)
{
  const std::u16string source = utf16_of(text);
  std::u16string lower(source.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
    u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                 reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                 "", &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  lower.resize(static_cast<std::size_t>(length));
  return utf8_of(lower);
}

std::string hex_of(const std::u32string& text)
{
  std::string out;
  for (const char32_t code : text) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%sU+%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(code));
    out += buffer;
  }
  return out;
}

// Compares `to_lower` with ICU on `texts` and reports the first differences.
void expect_same_as_icu(const std::vector<std::u32string>& texts)
{
  std::size_t differences = 0;
  for (const std::u32string& text : texts) {
    const std::string ours = to_lower(utf8_of(utf16_of(text)));
    const std::string reference = icu_lower(text);
    if (ours != reference && ++differences <= 20) {
      ADD_FAILURE() << hex_of(text) << ": ours " << testing::PrintToString(ours) << ", ICU "
                    << testing::PrintToString(reference);
    }
  }
  EXPECT_EQ(differences, 0U);
}

} // namespace

TEST(LowercaseIcu, SameUnicodeVersion)
{
  UVersionInfo version;
  u_getUnicodeVersion(version);
  const std::string icu = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                          std::to_string(version[2]);
  EXPECT_EQ(unicode_version(), icu);
}

// Every code point alone, and in the places of the final-sigma context: the
// character before the sigma (cased or not), between a letter and the sigma
// (case-ignorable or not), after the sigma, and between the sigma and a letter.
TEST(LowercaseIcu, EveryCodePointAndSigmaContext)
{
  std::vector<std::u32string> texts;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (is_surrogate(code)) {
      continue;
    }
    texts.clear();
    texts.push_back({ code });
    texts.push_back({ code, CAPITAL_SIGMA });
    texts.push_back({ U'A', code, CAPITAL_SIGMA });
    texts.push_back({ U'A', CAPITAL_SIGMA, code });
    texts.push_back({ U'A', CAPITAL_SIGMA, code, U'b' });
    expect_same_as_icu(texts);
    if (HasFailure()) {
      return;
    }
  }
}

TEST(LowercaseIcu, SigmaContexts)
{
  expect_same_as_icu({
    U"\u03A3",
    U"A\u03A3",
    U"A\u03A3B",
    U"\u03A3\u03A3",
    U"A\u03A3\u03A3",
    U"A\u03A3\u03A3B",
    U"A\u0345\u03A3",
    U"\u0345\u03A3",
    U"A\u03A3\u0345",
    U"A\u03A3\u0345B",
    U"A.\u03A3",
    U"A\u03A3.B",
    U"A'\u03A3'",
    U"A \u03A3",
    U"A/\u03A3/B",
    U"A\u0301\u0301\u03A3\u0301",
    U"A\u0301\u03A3\u0301b",
    U"\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3",
    U"\U0001D400\u03A3",
    U"\u03A3\U0001D400",
    U"\u0130\u03A3",
    U"\u00AD\u03A3\u00AD",
    U"1\u03A3",
    U"\u10A0\u03A3",
    U"\u02B0\u03A3",
  });
}

} // namespace brv::util
