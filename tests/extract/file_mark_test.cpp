// Marks of origin through a fake of platform::ZoneMarks: the system's own
// are Windows streams, which neither Linux nor Wine keeps.
#include <bench/reference_zip.hpp>
#include <create/writer.hpp>
#include <extract/native.hpp>
#include <extract/zip.hpp>
#include <platform/zone_marks.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brv::extract {
namespace {

namespace fs = std::filesystem;

const std::string MARK = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.org/a.zip\r\n";

// A file decoded ahead of its turn is marked under its partial name, before
// it is renamed into place (the mark goes with it): recorded as this.
const std::string PARTIAL = "(partial file)";

// Hands out one mark for every archive and records what is marked, and
// whether each file was there when it was marked.
class FakeZoneMarks final : public platform::ZoneMarks
{
public:
  explicit FakeZoneMarks(std::optional<std::string> mark, std::string failing = {})
    : m_mark(std::move(mark))
    , m_failing(std::move(failing))
  {
  }

  Result<std::optional<std::string>> read(const fs::path& path) const override
  {
    std::lock_guard lock(m_mutex);
    reads.push_back(path);
    return m_mark;
  }

  Status write(const platform::Folder& folder,
               std::string_view name,
               std::string_view mark) const override
  {
    const Result<platform::FileStatus> status = folder.status(name);
    const std::string recorded =
      name.starts_with(".brivvane-partial-") ? PARTIAL : std::string(name);
    std::lock_guard lock(m_mutex);
    marked[recorded].push_back(
      std::string(mark) +
      (status && status->type == platform::FileType::Regular ? "" : " (no file)"));
    if (recorded == m_failing) {
      return fail(ErrorCategory::Other, "no room for the mark");
    }
    return {};
  }

  mutable std::vector<fs::path> reads;
  // By file name: the marks written, in order.
  mutable std::map<std::string, std::vector<std::string>> marked;

private:
  std::optional<std::string> m_mark;
  std::string m_failing;
  mutable std::mutex m_mutex;
};

class FileMarkTest : public ::testing::Test
{
protected:
  // Files of every kind extraction writes: small ones handed over in
  // batches, an empty one, one under the x86 filter, and one large enough
  // to stream in pieces (natively) and to be decoded ahead into a partial
  // file (ZIP), in folders; names unique across folders, as the fake records
  // names only.
  void SetUp() override
  {
    tmp.write("in/small.txt", "small");
    tmp.write("in/empty.txt", "");
    std::string tool = "MZ";
    for (int i = 0; i < 4000; ++i) {
      tool += "\xe8\x10\x20\x30\x40";
    }
    tmp.write("in/bin/tool.exe", tool);
    std::string large(5 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
      large[i] = static_cast<char>((i * 7919) >> 5);
    }
    tmp.write("in/data/deep/large.bin", large);
  }

  fs::path native_archive()
  {
    create::CreateRequest request;
    request.output = tmp / "in.brv";
    request.inputs = { tmp / "in" };
    EXPECT_TRUE(create::create_archive(request));
    return request.output;
  }

  fs::path zip_archive()
  {
    EXPECT_TRUE(bench::write_reference_zip(tmp / "in", tmp / "in.zip"));
    return tmp / "in.zip";
  }

  Status extract(const fs::path& archive, const platform::ZoneMarks& marks)
  {
    if (archive.extension() == ".zip") {
      return extract_zip(archive, tmp / "out", false, marks);
    }
    return extract_native(archive, tmp / "out", {}, marks);
  }

  test::TempDir tmp;
};

TEST_F(FileMarkTest, EveryExtractedFileGetsTheArchivesMarkOnceItExists)
{
  for (const fs::path& archive : { native_archive(), zip_archive() }) {
    SCOPED_TRACE(archive.filename().string());
    const std::map<std::string, std::vector<std::string>> expected = {
      { "small.txt", { MARK } },
      { "empty.txt", { MARK } },
      { "tool.exe", { MARK } },
      { archive.extension() == ".zip" ? PARTIAL : "large.bin", { MARK } },
    };
    fs::remove_all(tmp / "out");
    const FakeZoneMarks marks(MARK);
    ASSERT_TRUE(extract(archive, marks));
    EXPECT_EQ(marks.reads, std::vector<fs::path>{ archive });
    EXPECT_EQ(marks.marked, expected);
  }
}

TEST_F(FileMarkTest, AnArchiveWithoutAMarkMarksNothing)
{
  for (const fs::path& archive : { native_archive(), zip_archive() }) {
    SCOPED_TRACE(archive.filename().string());
    fs::remove_all(tmp / "out");
    const FakeZoneMarks marks(std::nullopt);
    ASSERT_TRUE(extract(archive, marks));
    EXPECT_EQ(marks.reads.size(), 1u);
    EXPECT_TRUE(marks.marked.empty());
  }
}

// A file that cannot be marked is not left looking trusted: the extraction
// fails with the error (which ZIP extraction gives the entry's name, as for
// any refusal of the file system).
TEST_F(FileMarkTest, AMarkThatCannotBeWrittenFailsTheExtraction)
{
  const std::map<std::string, std::string> entries = { { "small.txt", "in/small.txt" },
                                                       { "large.bin", "in/data/deep/large.bin" } };
  for (const fs::path& archive : { native_archive(), zip_archive() }) {
    const bool zip = archive.extension() == ".zip";
    for (const auto& [failing, entry] : entries) {
      SCOPED_TRACE(archive.filename().string() + " " + failing);
      fs::remove_all(tmp / "out");
      const FakeZoneMarks marks(MARK, zip && failing == "large.bin" ? PARTIAL : failing);
      const Status extracted = extract(archive, marks);
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error().message,
                zip ? "no room for the mark while extracting: " + entry : "no room for the mark");
    }
  }
}

} // namespace
} // namespace brv::extract
