/*
 * Checks how a raw name from a zip central directory becomes UTF-8 text, which CRC the name code
 * computes, and when two entries claim the same archive bytes. The tests build CentralEntry values
 * in memory with named() and then adjust single fields, so no archive is read. The overlap test
 * goes through named() too, since the length of a name counts towards the space its entry takes.
 */
#include <extract/zip_raw_names.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv::extract {
namespace {

using namespace std::string_literals;

CentralEntry named(std::string name, std::uint16_t flags = 0)
{
  CentralEntry entry;
  entry.name = std::move(name);
  entry.flags = flags;
  return entry;
}

TEST(ZipNames, DecodeByUnicodePathThenFlagThenValidityElseCp437)
{
  struct Case
  {
    CentralEntry entry;
    std::string expected;
  };
  // This name is not valid UTF-8 although the flag is set, so a decoder that looked at the flag
  // first would give U+FFFD instead of the Unicode path.
  CentralEntry with_path = named("\x81", ZIP_FLAG_UTF8);
  with_path.unicode_path = "日本.txt";
  const Case cases[] = {
    { named("plain.txt"), "plain.txt" },
    { named("Gr\xc3\xbc\xc3\x9f"
            "e"),
      "Grüße" }, // UTF-8 without the flag
    { named("\x81"
            "ber-\x9c"),
      "über-£" },                                               // CP437
    { named("a\x01\x7f\xff"), "a☺⌂\u00a0" },                    // CP437 glyphs for control bytes
    { named("ctl\x01", ZIP_FLAG_UTF8), "ctl\x01" },             // flagged, valid
    { named("bad\xff\xfe", ZIP_FLAG_UTF8), "bad\ufffd\ufffd" }, // flagged, lossy
    { named("x\xe2\x82", ZIP_FLAG_UTF8), "x\ufffd" },           // flagged, cut short
    { named("te\0t"s), "te\0t"s },                              // the NUL survives for the rules
    { with_path, "日本.txt" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_entry_name(c.entry), c.expected) << c.entry.name;
  }
}

TEST(ZipNames, Crc32IsTheZipOne)
{
  EXPECT_EQ(zip_crc32(""), 0u);
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
}

TEST(ZipNames, OverlapCoversLocalHeaderNameAndData)
{
  const auto at = [](std::uint64_t offset, std::uint64_t compressed, std::string name = "n") {
    CentralEntry entry = named(std::move(name));
    entry.local_offset = offset;
    entry.compressed_size = compressed;
    return entry;
  };
  // Header 30 bytes + name 1 byte + data.
  EXPECT_FALSE(entries_overlap({}));
  // at(0, 10) ends at 30 + 1 + 10 = 41 and at(41, 0) ends at 72, so the three entries touch
  // without sharing a byte.
  EXPECT_FALSE(entries_overlap({ at(0, 10), at(41, 0), at(72, 5) }));
  EXPECT_FALSE(entries_overlap({ at(72, 5), at(0, 10), at(41, 0) })); // any directory order
  EXPECT_TRUE(entries_overlap({ at(0, 10), at(40, 0) }));
  EXPECT_TRUE(entries_overlap({ at(0, 1000), at(100, 10), at(2000, 1) })); // one inside another
  EXPECT_TRUE(entries_overlap({ at(5, 0), at(5, 0) }));                    // one shared header
  // The end of the first entry lies past 2^64. Wrapped, it would be 120, and the entry at
  // UINT64_MAX - 5 would seem to lie clear of it.
  EXPECT_TRUE(entries_overlap({ at(UINT64_MAX - 10, 100), at(0, 1), at(UINT64_MAX - 5, 0) }));
}

} // namespace
} // namespace brv::extract
