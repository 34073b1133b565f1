#include <format/archive_path.hpp>

#include <gtest/gtest.h>

#include <string>

namespace brv::format {
namespace {

using namespace std::string_literals;

TEST(ArchivePath, SafetyPredicate)
{
  const std::string accepted[] = {
    "a",
    "a.txt",
    "dir/sub/file.bin",
    // ünïcödé/名前.txt
    "\xC3\xBCn\xC3\xAF"
    "c\xC3\xB6"
    "d\xC3\xA9/\xE5\x90\x8D\xE5\x89\x8D.txt",
    ".hidden",
    "a..b",
    "...x",
    "a b",
    "dir/.x/y",
  };
  for (const std::string& path : accepted) {
    EXPECT_TRUE(check_archive_path(path)) << path;
  }
  const std::string rejected[] = {
    "",
    "/a",
    "a/",
    "a//b",
    "./a",
    "a/./b",
    "../a",
    "a/..",
    "..",
    ".",
    "C:/x",
    "C:x",
    "a\\b",
    "a:b",
    "a b ",
    "name.",
    "dir./x",
    "a\0b"s,
    "\\\\server\\share\\x",
    "/",
    "a/b/",
  };
  for (const std::string& path : rejected) {
    const Status status = check_archive_path(path);
    ASSERT_FALSE(status) << path;
    EXPECT_EQ(status.error().message, "Unsafe archive path");
    EXPECT_EQ(status.error().category, ErrorCategory::InvalidData);
  }
}

TEST(ArchivePath, IdentityIsFullLowercasing)
{
  EXPECT_EQ(path_identity("Docs/A.TXT"), path_identity("docs/a.txt"));
  EXPECT_EQ(path_identity("Photos/A.jpg"), path_identity("photos/a.JPG"));
  EXPECT_NE(path_identity("stra\xC3\x9F"
                          "e"),
            path_identity("STRASSE"));
  // A mapping to several characters: capital I with dot above.
  EXPECT_EQ(path_identity("\xC4\xB0.TXT"), "i\xCC\x87.txt");
  // Capital sigma ending a word becomes the final small sigma; before ".txt"
  // it does not end the word (the dot is case-ignorable).
  EXPECT_EQ(path_identity("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/A"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82/a");
  EXPECT_EQ(path_identity("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.txt"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83.txt");
}

TEST(ArchivePath, InputBaseIsTheParentOrTheRoot)
{
  struct Case
  {
    std::filesystem::path input;
    std::filesystem::path base;
  };
  const Case cases[] = {
    { "docs", "" },
    { "report.txt", "" },
    { "/in/docs", "/in" },
    { "/in/docs/", "/in" },
    { "../in/docs", "../in" },
    { ".", "" },
    { "/", "/" },
    { "/x", "/" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_base(c.input), c.base) << c.input;
  }
}

TEST(ArchivePath, WalkedPathsBecomeArchivePaths)
{
  struct Case
  {
    std::filesystem::path walked;
    std::filesystem::path input;
    std::string expected;
  };
  const Case cases[] = {
    { "/in/docs/a.txt", "/in/docs", "docs/a.txt" },
    { "/in/docs", "/in/docs", "docs" },
    { "docs/a.txt", "docs", "docs/a.txt" },
    { "docs/", "docs/", "docs" },
    { "docs/Sub/A.TXT", "docs/", "docs/Sub/A.TXT" },
    { "../in/docs/x", "../in/docs", "docs/x" },
    { "report.txt", "report.txt", "report.txt" },
    { "/x/y", "/", "x/y" },
    { "/", "/", "" },
    { ".", ".", "." },
    { "./a.txt", ".", "./a.txt" },
    // A name with a backslash or a colon keeps it: here "/" is the only
    // separator, and the path rules refuse such a name.
    { "docs/a\\b", "docs", "docs/a\\b" },
    { "docs/a:b", "docs", "docs/a:b" },
    // Invalid UTF-8 becomes U+FFFD.
    { "docs/\xFF.txt", "docs", "docs/\xEF\xBF\xBD.txt" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_archive_path(c.walked, input_base(c.input)), c.expected) << c.walked;
  }
  // The base is removed by whole components only, and a base that is no
  // prefix leaves the walked path whole.
  EXPECT_EQ(to_archive_path("docs2/a.txt", "docs"), "docs2/a.txt");
  EXPECT_EQ(to_archive_path("/other/a.txt", "/in"), "/other/a.txt");
  EXPECT_FALSE(check_archive_path(to_archive_path("docs/a\\b", "")));
}

} // namespace
} // namespace brv::format
