#include <util/unicode.hpp>

#include <gtest/gtest.h>

#include <utility>

namespace brv::util {

TEST(Utf8, FaultsReportPositionAndLength)
{
  EXPECT_FALSE(check_utf8("plain \xC3\xA4 \xE5\x90\x8D"));
  struct Case
  {
    std::string text;
    std::size_t valid_up_to;
    std::optional<std::size_t> error_len;
  };
  const Case cases[] = {
    { "ab\xFF", 2, 1 },
    { "\xC3(", 0, 1 },
    { "a\xE0\x80\x80", 1, 1 }, // overlong
    { "a\xED\xA0\x80", 1, 1 }, // surrogate
    { "\xE2\x82(", 0, 2 },
    { "\xF0\x9F\x98(", 0, 3 },
    { "xy\xE2\x82", 2, std::nullopt }, // ends inside a sequence
    { "\xF4\x90\x80\x80", 0, 1 },      // above U+10FFFF
  };
  for (const Case& c : cases) {
    const auto fault = check_utf8(c.text);
    ASSERT_TRUE(fault) << c.text;
    EXPECT_EQ(fault->valid_up_to, c.valid_up_to) << c.text;
    EXPECT_EQ(fault->error_len, c.error_len) << c.text;
  }
  EXPECT_EQ(utf8_lossy("a\xFF\xE2\x82(b\xE2"), "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD");
}

// Expected texts that hold on every platform; unicode_icu_test.cpp checks the
// whole table against ICU where ICU exists.
TEST(Lowercase, FullMappingAndFinalSigma)
{
  const std::pair<std::string, std::string> cases[] = {
    { "Docs/A.TXT", "docs/a.txt" },
    { "STRASSE", "strasse" },
    { "stra\u00DFe", "stra\u00DFe" },
    { "\u00C4\u00D6\u00DC", "\u00E4\u00F6\u00FC" },
    // İ lowercases to i followed by a combining dot above.
    { "\u0130", "i\u0307" },
    { "\u1F88", "\u1F80" },
    { "\U00010400", "\U00010428" }, // Deseret, four UTF-8 bytes
    // A capital sigma after a cased letter and before none is final.
    { "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2" },
    { "\u03A3", "\u03C3" },
    { "A\u03A3B", "a\u03C3b" },
    { "\u03A3\u03A3", "\u03C3\u03C2" },
    { "A.\u03A3", "a.\u03C2" }, // "." is case-ignorable
    { "A\u03A3.B", "a\u03C3.b" },
    { "A \u03A3", "a \u03C3" },
    { "A/\u03A3", "a/\u03C3" },
    { "A\u0301\u03A3\u0301", "a\u0301\u03C2\u0301" },
    { "A\u0345\u03A3", "a\u0345\u03C2" },
    { "\u0345\u03A3", "\u0345\u03C3" }, // U+0345 counts as case-ignorable only
    // Invalid UTF-8 is replaced first.
    { "A\xFF\u03A3", "a\uFFFD\u03C3" },
    { "\xCE", "\uFFFD" },
  };
  for (const auto& [text, lower] : cases) {
    EXPECT_EQ(to_lower(text), lower) << text;
  }
}

} // namespace brv::util
