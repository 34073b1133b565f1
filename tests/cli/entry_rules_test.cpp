/*
 * Checks the rules that turn a command's flags and paths into a compression method, an archive
 * name, a destination folder and a ratio. They are called directly with plain values, mostly from
 * tables of input and expected result, and no archive is created. The path tables assume POSIX
 * paths, where names are raw bytes and "/" is the separator.
 */
#include <cli/entry_rules.hpp>

#include <gtest/gtest.h>

namespace brv::cli {
namespace {

using format::CompressionMethod;

// With no flag set the method is the balanced one; lzma wins over ultra and fast when they are
// combined.
TEST(EntryRules, MethodPrecedence)
{
  const auto method = [](bool ultra, bool fast, bool lzma) {
    Create command;
    command.ultra = ultra;
    command.fast = fast;
    command.lzma = lzma;
    return choose_method(command);
  };
  EXPECT_EQ(method(false, false, false), CompressionMethod::ZstdBalanced);
  EXPECT_EQ(method(false, true, false), CompressionMethod::ZstdFast);
  EXPECT_EQ(method(true, false, false), CompressionMethod::ZstdUltra);
  EXPECT_EQ(method(false, false, true), CompressionMethod::Lzma2Ultra);
  EXPECT_EQ(method(true, false, true), CompressionMethod::Lzma2Ultra);
  EXPECT_EQ(method(true, true, true), CompressionMethod::Lzma2Ultra);
}

TEST(EntryRules, DefaultExtension)
{
  // The extension is added only to a name that has none: "backup.zip" and even "name." stay as
  // they are, while the dot that starts ".hidden" does not count. Paths without an ordinary last
  // name, such as "/" or "..", come back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
    { "a", "a.brv" },
    { "dir/a", "dir/a.brv" },
    { "backup.zip", "backup.zip" },
    { "a.brv", "a.brv" },
    { "name.", "name." },
    { ".hidden", ".hidden.brv" },
    { "..x", "..x" },
    { "dir.d/a", "dir.d/a.brv" },
    { "out/", "out.brv" },
    { "/", "/" },
    { "..", ".." },
    { "a/..", "a/.." },
    { ".", "." },
    { "", "" },
    { "a\xff", "a\xff.brv" },
  };
  for (const auto& [given, expected] : cases) {
    // Compares native bytes, so the invalid byte 0xff must survive exactly.
    EXPECT_EQ(with_default_extension(given).native(), expected) << given;
  }
}

TEST(EntryRules, DefaultDestination)
{
  // The destination is the last name without its extension, placed under "./" whatever folder the
  // archive is in. A stem of "." or ".." gives plain "./", which keeps the destination from
  // becoming the parent folder. Unlike the archive name above, an invalid byte is replaced by
  // U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
    { "dir/backup.brv", "./backup" },
    { "/data/backup.brv", "./backup" },
    { "a.tar.brv", "./a.tar" },
    { ".hidden", "./.hidden" },
    { "noext", "./noext" },
    { "name.", "./name" },
    { "dir/arch.zip/", "./arch" },
    { "/", "./" },
    { "..", "./" },
    { "..brv", "./" },  // stem "."
    { "...brv", "./" }, // stem ".."
    { "d/...brv/", "./" },
    { "....brv", "./..." }, // "..." is an ordinary name
    { ".brv", "./.brv" },
    { "x\xff.brv", "./x\xef\xbf\xbd" },
    { "C:\\data\\backup.brv", "./C:\\data\\backup" }, // a backslash is a name character here
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(default_destination(given).native(), expected) << given;
  }
}

TEST(EntryRules, CompressionRatio)
{
  // Both figures are percentages that add up to 100, so saved turns negative once the archive
  // outgrows its contents.
  const auto check = [](std::uint64_t size, std::uint64_t contents, double ratio, double saved) {
    const CompressionRatio result = compression_ratio(size, contents);
    EXPECT_DOUBLE_EQ(result.ratio, ratio) << size << "/" << contents;
    EXPECT_DOUBLE_EQ(result.saved, saved) << size << "/" << contents;
  };
  check(25, 100, 25.0, 75.0);
  check(150, 100, 150.0, -50.0); // larger than its contents
  check(80, 0, 100.0, 0.0);      // nothing to compress
  check(0, 100, 0.0, 100.0);     // the size query failed
}

} // namespace
} // namespace brv::cli
