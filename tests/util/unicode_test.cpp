#include <util/unicode.hpp>

#include <gtest/gtest.h>

namespace brv::util {

TEST(Utf8, FaultsReportPositionAndLength)
{
  EXPECT_FALSE(check_utf8("plain \xC3\xA4 \xE5\x90\x8D"));
  struct Case {
    std::string text;
    std::size_t valid_up_to;
    std::optional<std::size_t> error_len;
  };
  const Case cases[] = {
    {"ab\xFF", 2, 1},
    {"\xC3(", 0, 1},
    {"a\xE0\x80\x80", 1, 1},      // overlong
    {"a\xED\xA0\x80", 1, 1},      // surrogate
    {"\xE2\x82(", 0, 2},
    {"\xF0\x9F\x98(", 0, 3},
    {"xy\xE2\x82", 2, std::nullopt}, // ends inside a sequence
    {"\xF4\x90\x80\x80", 0, 1},   // above U+10FFFF
  };
  for (const Case& c : cases) {
    const auto fault = check_utf8(c.text);
    ASSERT_TRUE(fault) << c.text;
    EXPECT_EQ(fault->valid_up_to, c.valid_up_to) << c.text;
    EXPECT_EQ(fault->error_len, c.error_len) << c.text;
  }
  EXPECT_EQ(utf8_lossy("a\xFF\xE2\x82(b\xE2"), "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD");
}

TEST(Lowercase, FullMappingAndFinalSigma)
{
  EXPECT_EQ(to_lower("Docs/A.TXT"), "docs/a.txt");
  EXPECT_EQ(to_lower("STRASSE"), "strasse");
  EXPECT_EQ(to_lower("stra\xC3\x9F" "e"), "stra\xC3\x9F" "e");
  // ΟΔΟΣ: the capital sigma at the end of the word becomes final sigma.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // İ lowercases to i followed by a combining dot above.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
}

} // namespace brv::util
