/*
 * Compares the human-readable reports and the JSON listing with complete expected strings, so a
 * changed space, colour code or line break fails a test. The report functions return their text,
 * and their leading bool switches styling on, which lets plain and styled forms be checked without
 * a terminal. A shared sample table of contents feeds both listing forms, and small helpers build
 * the escape codes, padding and rules. The last test follows names with control characters through
 * the reports and into JSON.
 */
#include <cli/reports.hpp>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace brv::cli {
namespace {

using format::BrivaneArchiveTOC;
using format::CompressionMethod;
using format::FileMetadata;

// Style codes as they appear in the output.
const std::string BOLD = "\x1b[1m";
const std::string RESET = "\x1b[0m";
// Builds one escape sequence from its parameters, so "1;93" gives ESC, "[1;93m".
std::string code(std::string_view codes)
{
  return "\x1b[" + std::string(codes) + "m";
}
// Writes column padding as a count: the name column is 50 wide, the size 12 and the hash 32, hence
// 9 + 41 for "FILE NAME".
std::string spaces(std::size_t count)
{
  return std::string(count, ' ');
}

const std::string SUN = "\u2600\uFE0F [Brivane]";
// The width is that of a full row: 50 + 3 + 12 + 3 + 32 = 100, with 3 for each " | ". Parentheses
// matter here, as braces would make a two-character string.
const std::string RULE(100, '-');

// The first 16 bytes are 0a, 01, 02 up to 0f and the other 16 are ff. The table shows only the
// first half, so an "ff" there would mean that too much was printed, while JSON must show all 32.
util::Digest counting_hash()
{
  util::Digest hash{};
  hash[0] = 0x0a;
  for (std::uint8_t i = 1; i < 32; ++i) {
    hash[i] = i < 16 ? i : 0xff;
  }
  return hash;
}

// One row for each special case of the table: a directory, a name with a two-byte character, a
// name too long for its column and an empty file. The fields are path, size, hash, directory flag,
// x86 filter flag and timestamp.
BrivaneArchiveTOC sample_toc()
{
  BrivaneArchiveTOC toc;
  toc.method = CompressionMethod::ZstdUltra;
  toc.files = {
    FileMetadata{ "docs", 0, {}, true, false, 0 },
    FileMetadata{ "docs/\u00e4.txt", 1000, counting_hash(), false, false, 5 },
    FileMetadata{ std::string(56, 'n') + ".bin", 1024, {}, false, true, 6 },
    FileMetadata{ "e", 0, {}, false, false, 7 },
  };
  // The sum of the sizes above, 1000 + 1024, shown as "2.02 kB" because these reports count in
  // thousands.
  toc.total_uncompressed_bytes = 2024;
  toc.comment = "chan";
  return toc;
}

// What a value-initialised digest looks like in the hash column: 16 zero bytes, two digits each.
const std::string ZEROS(32, '0');
const std::string COUNTING_HEX = "0a0102030405060708090a0b0c0d0e0f";

TEST(Reports, ListingPlain)
{
  // Widths count characters, not bytes: "docs/ä.txt" is 10 characters in 11 bytes and gets 40
  // spaces. The 60-character name is not cut, it pushes the rest of its row to the right. A
  // directory gains a "/" and shows "<DIR>" and "-" in place of size and hash, and an exact 1000
  // prints as "1 kB" without decimals.
  const std::string expected =
    "\n" + SUN + " Archive: dir/arch.brv\n" +
    "  Method:      Zstandard (Ultra - Level 22)\n"
    "  Solid Mode:  Yes (Maximum cross-file compression)\n"
    "  Creator:     chan\n"
    "  Total Size:  2.02 kB\n"
    "\n"
    "FILE NAME" +
    spaces(41) + " | ORIGINAL" + spaces(4) + " | BLAKE3 HASH (FIRST 16 BYTES)" + spaces(4) + "\n" +
    RULE + "\n" + "docs/" + spaces(45) + " | <DIR>" + spaces(7) + " | -" + spaces(31) + "\n" +
    "docs/\u00e4.txt" + spaces(40) + " | 1 kB" + spaces(8) + " | " + COUNTING_HEX + "\n" +
    std::string(56, 'n') + ".bin | 1.02 kB" + spaces(5) + " | " + ZEROS + "\n" + "e" + spaces(49) +
    " | 0 B" + spaces(9) + " | " + ZEROS + "\n" + RULE + "\n" +
    "Total entries: 4\n"
    "\n";
  EXPECT_EQ(archive_listing(false, "dir/arch.brv", sample_toc()), expected);
}

TEST(Reports, ListingStyledPadsInsideTheCodes)
{
  // The padding stands before the reset code and is counted on visible text alone, so the columns
  // line up as in the plain form. Of the entries only the directory name is coloured; file rows
  // are the same as without styling.
  const std::string expected =
    "\n" + code("1;93") + SUN + RESET + " Archive: dir/arch.brv\n" +
    "  Method:      " + code("96") + "Zstandard (Ultra - Level 22)" + RESET + "\n" +
    "  Solid Mode:  " + code("32") + "Yes (Maximum cross-file compression)" + RESET + "\n" +
    "  Creator:     " + code("1;95") + "chan" + RESET + "\n" + "  Total Size:  " + BOLD +
    "2.02 kB" + RESET + "\n" + "\n" + BOLD + "FILE NAME" + spaces(41) + RESET + " | " + BOLD +
    "ORIGINAL" + spaces(4) + RESET + " | " + BOLD + "BLAKE3 HASH (FIRST 16 BYTES)" + spaces(4) +
    RESET + "\n" + code("90") + RULE + RESET + "\n" + code("1;34") + "docs/" + spaces(45) + RESET +
    " | <DIR>" + spaces(7) + " | -" + spaces(31) + "\n" + "docs/\u00e4.txt" + spaces(40) +
    " | 1 kB" + spaces(8) + " | " + COUNTING_HEX + "\n" + std::string(56, 'n') + ".bin | 1.02 kB" +
    spaces(5) + " | " + ZEROS + "\n" + "e" + spaces(49) + " | 0 B" + spaces(9) + " | " + ZEROS +
    "\n" + code("90") + RULE + RESET + "\n" + "Total entries: " + code("92") + "4" + RESET + "\n" +
    "\n";
  EXPECT_EQ(archive_listing(true, "dir/arch.brv", sample_toc()), expected);
}

TEST(Reports, ListingOfEmptyLegacyArchive)
{
  // With no files the two rules follow each other directly, and an absent comment drops the
  // Creator line altogether.
  BrivaneArchiveTOC toc;
  toc.version = 1;
  toc.method = CompressionMethod::ZstdFast;
  toc.is_solid = false;
  toc.comment = std::nullopt;
  const std::string expected =
    "\n" + SUN + " Archive: \xef\xbf\xbd.brv\n" + // invalid Unicode shows as U+FFFD
    "  Method:      Zstandard (Fast - Level 3)\n"
    "  Solid Mode:  No\n"
    "  Total Size:  0 B\n"
    "\n"
    "FILE NAME" +
    spaces(41) + " | ORIGINAL" + spaces(4) + " | BLAKE3 HASH (FIRST 16 BYTES)" + spaces(4) + "\n" +
    RULE + "\n" + RULE + "\n" +
    "Total entries: 0\n"
    "\n";
  EXPECT_EQ(archive_listing(false, "\xff.brv", toc), expected);
  // An empty comment is still a comment: the Creator line stays, with nothing after its label.
  toc.comment = "";
  EXPECT_NE(archive_listing(false, "a", toc).find("  Creator:     \n"), std::string::npos);
  EXPECT_NE(archive_listing(true, "a", toc).find("  Solid Mode:  " + code("33") + "No" + RESET),
            std::string::npos);
}

TEST(Reports, JsonListing)
{
  // Version and is_solid are left at their defaults, which the expected text pins as 2 and true.
  BrivaneArchiveTOC toc;
  toc.method = CompressionMethod::Lzma2Ultra;
  // The largest 64-bit size must come out with all its digits; a detour through double would round
  // it. The path mixes a quote, a tab, a backslash, a control character and a non-ASCII letter.
  toc.files = {
    FileMetadata{ "d", 0, {}, true, false, 0 },
    FileMetadata{ "d/a\"\t\\/\x01\u00e4", 18446744073709551615ull, counting_hash(), false, true,
                  1700000000 },
  };
  toc.total_uncompressed_bytes = 18446744073709551615ull;
  toc.comment = "line\nnext";
  std::string zeros = "0";
  for (int i = 1; i < 32; ++i) {
    zeros += ",0";
  }
  const std::string expected =
    R"({"version":2,"method":"Lzma2Ultra","is_solid":true,"files":[)"
    R"({"relative_path":"d","uncompressed_size":0,"blake3_hash":[)" +
    zeros +
    R"(],"is_dir":true,"filter_x86":false,"modified_timestamp":0},)"
    R"({"relative_path":"d/a\"\t\\/\u0001)"
    "\u00e4"
    R"(","uncompressed_size":18446744073709551615,)"
    R"("blake3_hash":[10,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255],)"
    R"("is_dir":false,"filter_x86":true,"modified_timestamp":1700000000}],)"
    R"("total_uncompressed_bytes":18446744073709551615,"comment":"line\nnext"})"
    "\n";
  EXPECT_EQ(json_listing(toc), expected);

  // An absent comment is written as null, so the key is present in either case.
  BrivaneArchiveTOC empty;
  empty.method = CompressionMethod::ZstdBalanced;
  empty.is_solid = false;
  empty.comment = std::nullopt;
  EXPECT_EQ(
    json_listing(empty),
    R"({"version":2,"method":"ZstdBalanced","is_solid":false,"files":[],"total_uncompressed_bytes":0,"comment":null})"
    "\n");
}

TEST(Reports, CreateAndExtractLines)
{
  EXPECT_EQ(create_header(false, "a.brv", CompressionMethod::ZstdBalanced),
            SUN + " Creating archive: a.brv\n  Engine: Zstandard (Balanced - Level 15)\n");
  EXPECT_EQ(create_header(true, "a.brv", CompressionMethod::Lzma2Ultra),
            code("1;93") + SUN + RESET + " Creating archive: " + BOLD + "a.brv" + RESET +
              "\n  Engine: " + code("96") + "Zstandard Ultra (legacy --lzma alias)" + RESET + "\n");
  EXPECT_EQ(extract_header(false, "in/a.zip", "./a"),
            SUN + " Extracting archive: in/a.zip\n  Destination: ./a\n");
  EXPECT_EQ(extract_header(true, "a.zip", "out"),
            code("1;93") + SUN + RESET + " Extracting archive: " + BOLD + "a.zip" + RESET +
              "\n  Destination: " + code("96") + "out" + RESET + "\n");
  // The unit follows the size of the duration, with two decimals: 1500ms becomes 1.50s, while
  // 250us stays in microseconds.
  EXPECT_EQ(success_line(false, 1500ms),
            "Success: All files extracted and verified successfully in 1.50s!\n");
  EXPECT_EQ(success_line(true, 250us),
            code("1;92") + "Success:" + RESET +
              " All files extracted and verified successfully in 250.00\u00b5s!\n");
  // The second argument brings its own colon and space; error_line adds only "Error: " in front
  // and the newline.
  EXPECT_EQ(error_line(false, "Extraction failed: ", "No such file or directory (os error 2)"),
            "Error: Extraction failed: No such file or directory (os error 2)\n");
  EXPECT_EQ(error_line(true, "Benchmark failed: ", "x"),
            code("1;91") + "Error:" + RESET + " Benchmark failed: x\n");
}

TEST(Reports, Summary)
{
  // Ratio and saved are handed in and merely formatted. They fit the sizes: 1250 / 1000 is 125%,
  // so saved is 100 - 125 = -25 and is printed with its sign.
  const ArchiveSummary larger{ .original_size = 1000,
                               .compressed_size = 1250,
                               .ratio = 125.0,
                               .saved = -25.0,
                               .entries = 3,
                               .elapsed = 12345us };
  EXPECT_EQ(archive_summary(false, larger),
            "\n"
            "Archive Summary:\n"
            "  Original Size:   1 kB\n"
            "  Compressed Size: 1.25 kB\n"
            "  Ratio:           125.00% of original (Saved -25.00%)\n"
            "  Files archived:  3\n"
            "  Time elapsed:    12.35ms\n");
  // For an original size of 0 the caller supplies 100 and 0, as no ratio can be computed. With
  // styling on, only the title and the two sizes are coloured.
  const ArchiveSummary empty{ .original_size = 0,
                              .compressed_size = 81,
                              .ratio = 100.0,
                              .saved = 0.0,
                              .entries = 2,
                              .elapsed = 7ns };
  EXPECT_EQ(archive_summary(true, empty), "\n" + code("1;92") + "Archive Summary:" + RESET + "\n" +
                                            "  Original Size:   " + code("97") + "0 B" + RESET +
                                            "\n" + "  Compressed Size: " + code("93") + "81 B" +
                                            RESET + "\n" +
                                            "  Ratio:           100.00% of original (Saved 0.00%)\n"
                                            "  Files archived:  2\n"
                                            "  Time elapsed:    7.00ns\n");
}

TEST(Reports, MethodDisplayNames)
{
  EXPECT_EQ(method_display_name(CompressionMethod::ZstdFast), "Zstandard (Fast - Level 3)");
  EXPECT_EQ(method_display_name(CompressionMethod::ZstdBalanced),
            "Zstandard (Balanced - Level 15)");
  EXPECT_EQ(method_display_name(CompressionMethod::ZstdUltra), "Zstandard (Ultra - Level 22)");
  EXPECT_EQ(method_display_name(CompressionMethod::Lzma2Ultra),
            "Zstandard Ultra (legacy --lzma alias)");
}

// Names and messages that would drive the terminal are shown escaped in every
// human-readable report; the JSON listing keeps them exact.
TEST(Reports, ControlCharactersAreShownEscaped)
{
  // The literal is split because a hex escape takes every hex digit that follows: "\x9b31" would
  // read on into the 3 and 1. The bytes c2 9b are the UTF-8 form of U+009B, a one-character
  // counterpart of ESC "[".
  const std::string hostile = "x\x1b[2J\ny\xc2\x9b"
                              "31m\x7f";
  // The escaped form is 26 characters long. With "/" added it is 27 and with "/f" 28, which gives
  // the paddings 50 - 27 and 50 - 28 below: width is measured after escaping.
  const std::string shown = "x\\x1b[2J\\x0ay\\u{9b}31m\\x7f";
  BrivaneArchiveTOC toc;
  // A directory and a file, because the table builds their name cells differently.
  toc.files = {
    FileMetadata{ hostile, 0, {}, true, false, 0 },
    FileMetadata{ hostile + "/f", 1, {}, false, false, 0 },
  };
  toc.total_uncompressed_bytes = 1;
  toc.comment = "c\x1b]0;title\x07";
  const std::string listing = archive_listing(true, "a\x1b.brv", toc);
  EXPECT_NE(listing.find(" Archive: a\\x1b.brv\n"), std::string::npos);
  EXPECT_NE(listing.find(code("1;95") + "c\\x1b]0;title\\x07" + RESET), std::string::npos);
  EXPECT_NE(listing.find(code("1;34") + shown + "/" + spaces(50 - 27) + RESET), std::string::npos);
  EXPECT_NE(listing.find("\n" + shown + "/f" + spaces(50 - 28) + " | 1 B"), std::string::npos);
  // Styling adds escape sequences of its own; without it none remain at all.
  const std::string plain = archive_listing(false, "a\x1b.brv", toc);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Thirteen lines and the leading blank one: 7 breaks up to the blank line before the table,
  // header, rule, two rows, rule, total and the closing blank line. The line feed inside the names
  // must not add to them.
  EXPECT_EQ(std::ranges::count(plain, '\n'), 14);

  EXPECT_EQ(create_header(false, "a\x1b[H.brv", CompressionMethod::ZstdFast),
            SUN + " Creating archive: a\\x1b[H.brv\n  Engine: Zstandard (Fast - Level 3)\n");
  EXPECT_EQ(extract_header(false, "\r.brv", "./\r"),
            SUN + " Extracting archive: \\x0d.brv\n  Destination: ./\\x0d\n");
  EXPECT_EQ(
    error_line(false, "Extraction failed: ", "Checksum verification FAILED for: " + hostile),
    "Error: Extraction failed: Checksum verification FAILED for: " + shown + "\n");

  // JSON escapes only what its syntax demands: ESC and the line feed are escaped, while U+009B and
  // 7f pass through as raw bytes.
  const std::string json = json_listing(toc);
  EXPECT_NE(json.find(R"("relative_path":"x\u001b[2J\ny)"
                      "\xc2\x9b"
                      "31m\x7f\""),
            std::string::npos);
}

} // namespace
} // namespace brv::cli
