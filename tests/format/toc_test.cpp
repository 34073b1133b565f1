/*
 * Fixes the byte layout of the encoded table of contents and the errors for damaged input.
 * docs_toc() and docs_bytes() describe one example twice, as a structure and as bytes written by
 * hand, so encoder and decoder are each compared with something they did not produce. Most failure
 * tests change or shorten those 198 bytes at known offsets, so any change to the example shifts
 * the numbers used in them. These tests concern decoding alone; rules about paths, duplicates or
 * totals play no part.
 */
#include <format/toc.hpp>
#include <util/bytes.hpp>
#include <util/io.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv::format {
namespace {

std::vector<std::byte> hex(std::string_view text)
{
  std::vector<std::byte> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') {
      digits += c;
    }
  }
  // Takes two digits at a time, and an odd last digit is dropped. Writing the condition as i + 1
  // keeps it correct for empty text, where size() - 1 would wrap.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void append(std::vector<std::byte>& out, const std::vector<std::byte>& more)
{
  out.insert(out.end(), more.begin(), more.end());
}

void append(std::vector<std::byte>& out, std::string_view text)
{
  const auto bytes = util::as_bytes(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// BLAKE3 of empty input.
const char* const EMPTY_DIGEST = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// A folder docs holding the empty file docs/empty.txt.
BrivaneArchiveTOC docs_toc()
{
  BrivaneArchiveTOC toc;
  toc.version = 2;
  toc.method = CompressionMethod::ZstdBalanced;
  toc.is_solid = true;
  // The folder keeps an all-zero digest, which docs_bytes() writes as 32 zero bytes.
  FileMetadata dir{ "docs", 0, {}, true, false, 1'700'000'000 };
  FileMetadata file{ "docs/empty.txt", 0, {}, false, false, 1'700'000'000 };
  const auto digest = hex(EMPTY_DIGEST);
  for (std::size_t i = 0; i < 32; ++i) {
    file.blake3_hash[i] = static_cast<std::uint8_t>(digest[i]);
  }
  toc.files = { dir, file };
  toc.total_uncompressed_bytes = 0;
  toc.comment = "Created by Brivane Archiver v1.0";
  return toc;
}

// The same table of contents written out field by field.
std::vector<std::byte> docs_bytes()
{
  // Integers are little-endian: version 2, method 1, is_solid 1 and a count of 2 entries, 15 bytes
  // in all. Each entry then takes 58 bytes plus its path, so docs fills bytes 15 to 76 and
  // docs/empty.txt bytes 77 to 148.
  std::vector<std::byte> out = hex("0200 01000000 01 0200000000000000");
  append(out, hex("0400000000000000"));
  append(out, "docs");
  append(out, hex("0000000000000000"));
  append(out, std::vector<std::byte>(32));
  // The folder flag, the filter flag and the time: 1'700'000'000 is 0x6553F100, stored lowest byte
  // first in 8 bytes.
  append(out, hex("01 00 00f1536500000000"));
  append(out, hex("0e00000000000000"));
  append(out, "docs/empty.txt");
  append(out, hex("0000000000000000"));
  append(out, hex(EMPTY_DIGEST));
  append(out, hex("00 00 00f1536500000000"));
  // The total of 0 sits at byte 149, the tag for a present comment at 157 and the comment length
  // 0x20 = 32 at 158, so the comment text runs from 166 to 197.
  append(out, hex("0000000000000000 01 2000000000000000"));
  append(out, "Created by Brivane Archiver v1.0");
  return out;
}

// Returns the message, or "(decoded)" if decoding succeeded, so a missing error shows up as a
// mismatch in the caller.
std::string decode_failure(const std::vector<std::byte>& bytes)
{
  const auto decoded = decode_toc(bytes);
  if (decoded) {
    return "(decoded)";
  }
  EXPECT_EQ(decoded.error().category, ErrorCategory::InvalidData);
  return decoded.error().message;
}

TEST(Toc, WorkedExampleEncodesToItsBytesAndBack)
{
  const auto expected = docs_bytes();
  ASSERT_EQ(expected.size(), 198u);
  EXPECT_EQ(encoded_toc_size(docs_toc()), 198u);
  EXPECT_EQ(encode_toc(docs_toc()), expected);
  const auto decoded = decode_toc(expected);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, docs_toc());
}

TEST(Toc, EveryCutOfTheWorkedExampleFails)
{
  // Text bytes: the two paths and the comment. A cut there leaves a declared
  // length larger than the rest; a cut anywhere else ends inside a fixed-width
  // field.
  const auto inside_text = [](std::size_t n) {
    // Each range starts where the length field is complete but no text follows. It excludes the
    // end of the text: a cut at 27 keeps all of "docs" and fails in the size field after it.
    return (n >= 23 && n < 27) || (n >= 85 && n < 99) || (n >= 166 && n < 198);
  };
  const auto whole = docs_bytes();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::vector<std::byte> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(decode_failure(cut),
              inside_text(n) ? "io error: " : "io error: unexpected end of file")
      << "cut at " << n;
  }
}

TEST(Toc, EmptyListAndCommentForms)
{
  BrivaneArchiveTOC toc;
  toc.comment.reset();
  // A missing comment is the single tag 0, which makes 24 bytes. An empty comment takes 8 more for
  // its zero length, so the two forms stay distinct when decoded.
  EXPECT_EQ(encode_toc(toc), hex("0200 01000000 01 0000000000000000 0000000000000000 00"));

  toc.comment = "";
  EXPECT_EQ(encode_toc(toc),
            hex("0200 01000000 01 0000000000000000 0000000000000000 01 0000000000000000"));

  toc.comment = "note";
  EXPECT_EQ(encoded_toc_size(toc), 32u + 4u);
  for (const auto& comment : { std::optional<std::string>{}, std::optional<std::string>{ "" },
                               std::optional<std::string>{ "note" } }) {
    toc.comment = comment;
    const auto decoded = decode_toc(encode_toc(toc));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, toc);
  }
}

TEST(Toc, RoundTripKeepsEveryField)
{
  BrivaneArchiveTOC toc;
  // Version 1 survives the round trip, as the decoder returns the stored version without tying it
  // to a layout.
  toc.version = 1;
  toc.method = CompressionMethod::Lzma2Ultra;
  // The size has eight different bytes, so a swapped byte order could not go unnoticed, and the
  // time uses the full 64 bits.
  FileMetadata entry{
    "\xC3\xA4.txt", 0x0102030405060708ull, {}, false, true, 0xFFFFFFFFFFFFFFFFull
  };
  for (std::size_t i = 0; i < 32; ++i) {
    entry.blake3_hash[i] = static_cast<std::uint8_t>(i * 7);
  }
  toc.files = { entry };
  toc.total_uncompressed_bytes = entry.uncompressed_size;
  toc.comment = "made by tests";
  const auto bytes = encode_toc(toc);
  // ä.txt is stored as six bytes of UTF-8.
  EXPECT_EQ(bytes[15], std::byte{ 6 });
  EXPECT_EQ(bytes.size(), encoded_toc_size(toc));
  const auto decoded = decode_toc(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, toc);
}

TEST(Toc, InvalidFieldsReportTheirDetail)
{
  struct Case
  {
    const char* name;
    std::size_t offset;
    std::vector<std::byte> replacement;
    std::string detail;
  };
  // The offsets follow from the layout of the example. The folder flag of docs is at 15 + 8 + 4 +
  // 8 + 32 = 67, and the second path starts at 85, so a bad byte at 87 is reported as index 2. The
  // comment starts at 166, so offset 196 is index 30; the two bytes there begin a four-byte
  // sequence that the text cuts off.
  const Case cases[] = {
    { "method tag 4", 2, hex("04000000"),
      "invalid value: integer `4`, expected variant index 0 <= i < 4" },
    { "method tag max", 2, hex("ffffffff"),
      "invalid value: integer `4294967295`, expected variant index 0 <= i < 4" },
    { "is_solid 2", 6, hex("02"), "invalid u8 while decoding bool, expected 0 or 1, found 2" },
    { "is_dir 2", 67, hex("02"), "invalid u8 while decoding bool, expected 0 or 1, found 2" },
    { "filter_x86 255", 140, hex("ff"),
      "invalid u8 while decoding bool, expected 0 or 1, found 255" },
    { "comment tag 2", 157, hex("02"), "tag for enum is not valid, found 2" },
    { "path with stray continuation byte", 87, hex("80"),
      "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2" },
    { "path with broken 3-byte sequence", 85, hex("e28228"),
      "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 0" },
    { "comment ends inside a sequence", 196, hex("f09f"),
      "string is not valid utf8: incomplete utf-8 byte sequence from index 30" },
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps the damage from adding up. The replacement overwrites bytes
    // in place, so the length stays 198.
    auto bytes = docs_bytes();
    std::copy(c.replacement.begin(), c.replacement.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    EXPECT_EQ(decode_failure(bytes), c.detail) << c.name;
  }

  auto longer = docs_bytes();
  longer.push_back(std::byte{ 0 });
  EXPECT_EQ(decode_failure(longer), "Slice had bytes remaining after deserialization");
}

TEST(Toc, DeclaredCountsAndLengthsAreNotTrusted)
{
  // A count of 2^64 - 1 with the two real entries and nothing else behind it.
  auto bytes = docs_bytes();
  std::fill(bytes.begin() + 7, bytes.begin() + 15, std::byte{ 0xFF });
  // Cuts right after the second entry, so decoding has to fail while looking for a third.
  // Reserving memory for the declared count up front would fail in a different way.
  bytes.resize(149);
  EXPECT_EQ(decode_failure(bytes), "io error: unexpected end of file");

  // A path length of 2^64 - 1.
  bytes = docs_bytes();
  // The text starts at byte 23, and 23 + 2^64 - 1 wraps to 22, so a bounds check on that sum would
  // pass. The expected error is the one for text longer than the rest of the input.
  std::fill(bytes.begin() + 15, bytes.begin() + 23, std::byte{ 0xFF });
  EXPECT_EQ(decode_failure(bytes), "io error: ");
}

TEST(Toc, MethodNames)
{
  EXPECT_EQ(method_name(CompressionMethod::ZstdFast), "ZstdFast");
  EXPECT_EQ(method_name(CompressionMethod::ZstdBalanced), "ZstdBalanced");
  EXPECT_EQ(method_name(CompressionMethod::ZstdUltra), "ZstdUltra");
  EXPECT_EQ(method_name(CompressionMethod::Lzma2Ultra), "Lzma2Ultra");
}

} // namespace
} // namespace brv::format
