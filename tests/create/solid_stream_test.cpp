#include <create/solid_stream.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include "fake_clock.hpp"

namespace brv::create {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

InputEntry entry(const fs::path& path, std::string relative, bool filter = false, bool dir = false)
{
  InputEntry e;
  e.source_path = path;
  e.relative_path = std::move(relative);
  e.filter_x86 = filter;
  e.is_dir = dir;
  return e;
}

std::string bytes_text(std::span<const std::byte> bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Every read's bytes, in order; a failed read ends the list.
std::vector<std::string> reads_of(SolidInputStream& stream, std::size_t buffer_size = 1024 * 1024)
{
  std::vector<std::string> reads;
  std::vector<std::byte> buffer(buffer_size);
  for (;;) {
    auto n = stream.read(buffer);
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) {
      return reads;
    }
    reads.push_back(bytes_text(std::span(buffer).first(*n)));
  }
}

std::string compress_line(std::uint64_t done,
                          std::uint64_t total,
                          const std::string& file,
                          const std::string& percent)
{
  return "BRIVVANE_PROGRESS:{\"action\":\"compress\",\"done\":" + std::to_string(done) +
         ",\"total\":" + std::to_string(total) + ",\"file\":\"" + file +
         "\",\"percent\":" + percent + "}\n";
}

TEST(SolidInputStream, DeliversFilesInOrderOneFilePerRead)
{
  test::TempDir tmp;
  SolidInputStream stream(
    {
      entry(tmp / "d", "d", false, true),
      entry(tmp.write("d/a", "first"), "d/a"),
      entry(tmp.write("d/empty", ""), "d/empty"),
      entry(tmp.write("d/four.exe", std::string("\xE8\x00\x00\x00", 4)), "d/four.exe", true),
      entry(tmp.write("d/five.exe", std::string("\xE8\x00\x00\x00\x00", 5)), "d/five.exe", true),
      entry(tmp.write("d/b", "second"), "d/b"),
    },
    nullptr, false, 5 + 4 + 5 + 6);
  EXPECT_EQ(reads_of(stream),
            (std::vector<std::string>{ "first", std::string("\xE8\x00\x00\x00", 4),
                                       std::string("\xE8\x05\x00\x00\x00", 5), "second" }));
  std::vector<std::byte> buffer(16);
  EXPECT_EQ(stream.read(buffer).value(), 0u); // stays at the end
}

TEST(SolidInputStream, LargeFileArrivesInBufferSizedReads)
{
  test::TempDir tmp;
  const std::string content(2 * 1024 * 1024 + 3, 'q');
  SolidInputStream stream({ entry(tmp.write("big", content), "big") }, nullptr, false,
                          content.size());
  const std::vector<std::string> reads = reads_of(stream);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].size(), 1024u * 1024);
  EXPECT_EQ(reads[2].size(), 3u);
}

TEST(SolidInputStream, SmallReadsAndTheSharedBuffer)
{
  test::TempDir tmp;
  std::string first(2500, 'a');
  std::string second(1200, 'b');
  SolidInputStream stream({ entry(tmp.write("1", first), "1"), entry(tmp.write("2", second), "2") },
                          nullptr, false, 3700);
  EXPECT_EQ(reads_of(stream, 1000),
            (std::vector<std::string>{ std::string(1000, 'a'), std::string(1000, 'a'),
                                       std::string(500, 'a'), std::string(1000, 'b'),
                                       std::string(200, 'b') }));
}

TEST(SolidInputStream, FilteredFileIsReadToItsEndWhateverItsMeasuredSize)
{
  // /proc files report size 0 but have content.
  SolidInputStream stream({ entry("/proc/self/stat", "stat", true) }, nullptr, false, 0);
  const std::vector<std::string> reads = reads_of(stream);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_GT(reads[0].size(), 10u);
}

TEST(SolidInputStream, LinesFollowTheCompressInterval)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{ entry(tmp.write("a", "abc"), "a"),
                                   entry(tmp / "dir", "dir", false, true),
                                   entry(tmp.write("b", "defghi"), "b") };
  {
    // A frozen clock: only the line that reaches the total.
    testing::internal::CaptureStdout();
    SolidInputStream stream(entries, nullptr, true, 9, test::fake_clock(0ms));
    reads_of(stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), compress_line(9, 9, "b", "100.0"));
  }
  {
    // 79 ms between readings: still not due before the end.
    testing::internal::CaptureStdout();
    SolidInputStream stream(entries, nullptr, true, 9, test::fake_clock(79ms));
    reads_of(stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), compress_line(9, 9, "b", "100.0"));
  }
  {
    testing::internal::CaptureStdout();
    SolidInputStream stream(entries, nullptr, true, 9, test::fake_clock(80ms));
    reads_of(stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              compress_line(3, 9, "a", "33.3") + compress_line(9, 9, "b", "100.0"));
  }
}

TEST(SolidInputStream, FoldersAndEmptyFilesWriteNothing)
{
  test::TempDir tmp;
  testing::internal::CaptureStdout();
  SolidInputStream stream({ entry(tmp / "d", "d", false, true), entry(tmp.write("e", ""), "e"),
                            entry(tmp.write("f.exe", ""), "f.exe", true) },
                          nullptr, true, 0, test::fake_clock(100ms));
  EXPECT_TRUE(reads_of(stream).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SolidInputStream, MissingFileFailsWithSystemError)
{
  test::TempDir tmp;
  for (bool filter : { false, true }) {
    SolidInputStream stream(
      { entry(tmp.write("a", "x"), "a"), entry(tmp / "gone", "gone", filter) }, nullptr, false, 2);
    std::vector<std::byte> buffer(16);
    EXPECT_EQ(stream.read(buffer).value(), 1u);
    auto failed = stream.read(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
  }
}

} // namespace
} // namespace brv::create
