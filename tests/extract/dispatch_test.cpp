/*
 * Checks how an archive's kind is chosen and what extraction does when none fits. Leading bytes
 * are compared with known signatures first; the extension, in either case, decides only when the
 * content is missing, too short or unrecognised. Extraction of an unsupported file must fail
 * before the destination is created.
 */
#include <extract/dispatch.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brv::extract {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(DetectArchiveKind, ContentFirstThenExtension)
{
  struct Case
  {
    std::string name;
    std::optional<std::string> content; // nothing: the file does not exist
    ArchiveKind expected;
  };
  // The s suffix keeps the zero bytes inside the literals, which a plain C string would end at:
  // rar4 is 7 bytes long and rar5 is 8. They part at the seventh byte, 0 or 1, and rar5 needs a
  // further 0 after it.
  const std::string rar4 = "Rar!\x1A\x07\x00"s;
  const std::string rar5 = "Rar!\x1A\x07\x01\x00"s;
  const Case cases[] = {
    // Content wins over the name.
    { "data.zip", "BRV2rest"s, ArchiveKind::Native },
    { "old.bin", "BRV1"s, ArchiveKind::Native },
    { "pack.brv", "PK\x03\x04"s, ArchiveKind::Zip },
    { "backup.rar", "BRV2\0\0\0\0\0\0\0\0"s, ArchiveKind::Native },
    { "x.bin", rar4, ArchiveKind::Rar },
    { "x.bin", rar5 + "more", ArchiveKind::Rar },
    { "x.bin", rar4 + "\x02"s, ArchiveKind::Rar },
    { "x.bin", rar5.substr(0, 7) + "\x02"s, ArchiveKind::Unsupported },
    { "x.bin", "Rar!\x1A\x07\x01\x01"s, ArchiveKind::Unsupported },
    // Too short for any signature: the extension decides.
    { "x.bin", "Rar!\x1A\x07"s, ArchiveKind::Unsupported },
    { "six.rar", "Rar!\x1A\x07"s, ArchiveKind::Rar },
    { "a.rar", "PK\x03"s, ArchiveKind::Rar },
    { "empty.zip", ""s, ArchiveKind::Zip },
    { "brv.zip", "BRV"s, ArchiveKind::Zip },
    // Unrecognised content.
    { "ARCHIVE.ZIP", std::nullopt, ArchiveKind::Zip },
    { "Pack.Brv", "hello world"s, ArchiveKind::Native },
    { "archive.tar.zip", "hello world"s, ArchiveKind::Zip },
    { "notes", std::nullopt, ArchiveKind::Unsupported },
    { ".zip", "hello world"s, ArchiveKind::Unsupported },
    { "..zip", "hello world"s, ArchiveKind::Zip },
    { "trailing.", "hello world"s, ArchiveKind::Unsupported },
    { "x.tar.gz", "hello world"s, ArchiveKind::Unsupported },
    // Full Unicode lowercasing: U+0130 becomes "i" and a combining dot.
    { "x.Z\xC4\xB0P", "hello world"s, ArchiveKind::Unsupported },
    { "x.zi\xFF", "hello world"s, ArchiveKind::Unsupported },
  };
  for (const Case& c : cases) {
    // Names such as x.bin recur, so a new folder for each case keeps one case's file from being
    // read by another.
    test::TempDir dir;
    if (c.content) {
      dir.write(c.name, *c.content);
    }
    EXPECT_EQ(detect_archive_kind(dir / c.name), c.expected) << c.name;
  }
}

// Only folder.zip exists, as a folder, so there are no archive bytes to read and the extension
// decides. Trailing separators are skipped to reach it, but ".." is itself the final component and
// has no extension, so the a.zip before it does not count.
TEST(DetectArchiveKind, FinalComponentIgnoresTrailingSeparators)
{
  test::TempDir dir;
  fs::create_directories(dir / "folder.zip");
  EXPECT_EQ(detect_archive_kind((dir / "folder.zip").string() + "/"), ArchiveKind::Zip);
  EXPECT_EQ(detect_archive_kind((dir / "folder.rar").string() + "//"), ArchiveKind::Rar);
  EXPECT_EQ(detect_archive_kind(dir / "a.zip" / ".."), ArchiveKind::Unsupported);
}

TEST(ExtractArchive, UnsupportedNamesThePathAndCreatesNothing)
{
  test::TempDir dir;
  const fs::path archive = dir.write("notes", "plain text");
  const Status result = extract_archive(archive, dir / "out", {});
  // Stops the test here on success, since error() may only be read from a failed result.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().category, ErrorCategory::InvalidInput);
  EXPECT_EQ(result.error().message, "Unsupported archive format: " + archive.string());
  EXPECT_FALSE(fs::exists(dir / "out"));
}

} // namespace
} // namespace brv::extract
