#include <util/text.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace brv::util {

TEST(SizeText, DecimalUnitsAndRounding)
{
  const std::pair<std::uint64_t, const char*> cases[] = {
    { 0, "0 B" },
    { 999, "999 B" },
    { 1000, "1 kB" },
    { 1024, "1.02 kB" },
    { 1500, "1.50 kB" },
    { 1234567, "1.23 MB" },
    { 999999, "1000.00 kB" },
    { 5'000'000'000'000'000'000ull, "5 EB" },
    // Divided down to 1 + 2^-52: whole by the 2^-52 rule, so no decimals.
    { 1'000'000'000'000'000'256ull, "1 EB" },
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(size_text(bytes), text) << bytes;
  }
}

TEST(DurationText, UnitsDigitsAndCarry)
{
  EXPECT_EQ(duration_text(1500ms), "1.50s");
  EXPECT_EQ(duration_text(12345us), "12.35ms");
  EXPECT_EQ(duration_text(250us), "250.00\u00b5s");
  EXPECT_EQ(duration_text(7ns), "7.00ns");
  EXPECT_EQ(duration_text(999'995'000ns), "1000.00ms");
  EXPECT_EQ(duration_text(999'994'999ns), "999.99ms");
  EXPECT_EQ(duration_text(0ns), "0.00ns");
  EXPECT_EQ(duration_text(61s), "61.00s");
}

} // namespace brv::util

namespace brv::util {

TEST(DisplayText, ControlsAreEscapedVisibly)
{
  const std::pair<std::string, std::string> cases[] = {
    { "plain/name.txt", "plain/name.txt" },
    { "clear\x1b[2Jscreen", "clear\\x1b[2Jscreen" },
    { std::string("nul\0tab\tnl\n", 11), "nul\\x00tab\\x09nl\\x0a" },
    { "\x1f\x20\x7e\x7f", "\\x1f ~\\x7f" },
    { "csi\xc2\x9b"
      "31m",
      "csi\\u{9b}31m" },                                      // U+009B
    { "\xc2\x80\xc2\x9f\xc2\xa0", "\\u{80}\\u{9f}\xc2\xa0" }, // C1 ends before U+00A0
    { "gr\xc3\xbc\xc3\x9f"
      "e \xe2\x98\x80",
      "gr\xc3\xbc\xc3\x9f"
      "e \xe2\x98\x80" },
    { "raw\x9b"
      "byte",
      "raw\xef\xbf\xbd"
      "byte" }, // a lone C1 byte is invalid UTF-8
    { "back\\slash", "back\\slash" },
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(display_text(text), shown) << text;
  }
}

TEST(DisplayText, MultilineTextKeepsLineBreaksAndTabs)
{
  const std::pair<std::string, std::string> cases[] = {
    { "line one\nline two", "line one\nline two" },
    { "crlf\r\n\tindented\n", "crlf\r\n\tindented\n" },
    // A carriage return that is not part of CR LF would let the next text
    // overwrite the line; it is escaped, as are all other controls.
    { "over\rwrite", "over\\x0dwrite" },
    { "end\r", "end\\x0d" },
    { "twice\r\r\n", "twice\\x0d\r\n" },
    { "bell\a\x1b[2J\x0b\x0c\x7f", "bell\\x07\\x1b[2J\\x0b\\x0c\\x7f" },
    { "csi\xc2\x9b"
      "2J",
      "csi\\u{9b}2J" },
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(display_multiline_text(text), shown) << text;
  }
}

} // namespace brv::util
