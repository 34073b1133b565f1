/*
 * Checks the conversions between UTF-8 and UTF-16 and the path helpers that take or give UTF-8
 * text. Valid text must round-trip, unpaired surrogates must survive as three-byte forms, and
 * other malformed bytes must turn into U+FFFD.
 */
#include <platform/path.hpp>
#include <platform/utf16.hpp>

#include <gtest/gtest.h>

namespace brv::platform {

TEST(Utf16, ValidTextRoundTrips)
{
  // The last text holds the edges of the encoded lengths: U+007F, U+0080, U+07FF, U+0800, U+FFFF
  // and U+10FFFF.
  const std::string texts[] = { "",
                                "plain",
                                "\xC3\xA4",
                                "\xE5\x90\x8D",
                                "\xF0\x9F\x98\x80 x",
                                "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF" };
  for (const std::string& text : texts) {
    EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text) << text;
  }
  // U+1F600 needs a pair: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and lower
  // ten bits 0xDE00.
  EXPECT_EQ(utf16_from_utf8("a\xC3\xA4\xF0\x9F\x98\x80"),
            (std::u16string{ u'a', 0xE4, 0xD83D, 0xDE00 }));
}

TEST(Utf16, UnpairedSurrogatesSurviveBothWays)
{
  // These include a high surrogate before a letter and a pair in the wrong order, neither of which
  // may be joined.
  const std::u16string names[] = {
    { 0xD800 }, { u'a', 0xDC00, u'b' }, { 0xDBFF, u'x' }, { 0xDC00, 0xD800 }, { 0xD83D },
  };
  for (const std::u16string& name : names) {
    EXPECT_EQ(utf16_from_utf8(utf8_from_utf16(name)), name);
  }
  EXPECT_EQ(utf8_from_utf16(std::u16string{ 0xD800 }), "\xED\xA0\x80");
  // The three-byte forms of a pair join into the pair itself.
  EXPECT_EQ(utf16_from_utf8("\xED\xA0\xBD\xED\xB8\x80"), (std::u16string{ 0xD83D, 0xDE00 }));
}

TEST(Utf16, InvalidBytesBecomeReplacementCharacters)
{
  struct Case
  {
    std::string text;
    std::u16string units;
  };
  // The first literal is split because "\xFFb" would be read as one hex escape. A sequence cut
  // short gives one replacement for all its bytes, while overlong and out-of-range forms give one
  // for each byte.
  const Case cases[] = {
    { "a\xFF"
      "b",
      { u'a', 0xFFFD, u'b' } },
    { "\xC0\x80", { 0xFFFD, 0xFFFD } },             // overlong
    { "\xE0\x80\x80", { 0xFFFD, 0xFFFD, 0xFFFD } }, // overlong
    { "\xE2\x82", { 0xFFFD } },                     // ends inside a sequence
    { "\xE2\x82(", { 0xFFFD, u'(' } },
    { "\xF4\x90\x80\x80", { 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD } }, // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_from_utf8(c.text), c.units) << c.text;
  }
}

TEST(PathText, ConvertsAtOnePoint)
{
  const std::string name = "d\xC3\xA4/f \xE5\x90\x8D.txt";
  EXPECT_EQ(utf8_of(path_from_utf8(name)), name);
  EXPECT_EQ(path_text(path_from_utf8(name)), name);
  EXPECT_EQ(path_text(path_from_utf8("bad\xFF")), "bad\xEF\xBF\xBD");
  EXPECT_TRUE(is_separator('/'));
  EXPECT_FALSE(is_separator('a'));
  // A backslash separates only where it is the platform's preferred separator.
  EXPECT_EQ(is_separator('\\'), std::filesystem::path::preferred_separator == '\\');
}

TEST(PathText, FinalExtension)
{
  struct Case
  {
    const char* path;
    std::optional<std::string> extension;
  };
  // The extension comes without its dot and keeps its case. A final dot gives an empty extension,
  // which differs from having none, as with ".profile". A trailing "/." is passed over, so
  // "a.rar/." gives "rar".
  const Case cases[] = {
    { "a.brv", "brv" },
    { "dir.x/a.ZIP", "ZIP" },
    { "a.tar.gz", "gz" },
    { "out/", std::nullopt },
    { "a.rar/.", "rar" },
    { "a.", "" },
    { ".profile", std::nullopt },
    { "..", std::nullopt },
    { "/", std::nullopt },
    { "", std::nullopt },
    { "x/\xC3\xA4.\xC3\x84", "\xC3\x84" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(final_extension(path_from_utf8(c.path)), c.extension) << c.path;
  }
}

} // namespace brv::platform
