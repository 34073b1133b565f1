/*
 * Runs hash_entries and HashPool on files in a temp folder and checks digests, records, progress
 * lines and errors. The entries are built by hand, so a test can change a file, a path or a mark
 * between building the list and hashing it. Progress is read from captured stdout, with a clock
 * that moves a fixed step per reading, so the lines do not depend on real time. The last two tests
 * vary the number of threads and check that results still follow the list or the ticket, not the
 * order in which threads finish.
 */
#include <create/hash.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <support/temp_dir.hpp>
#include <util/blake3.hpp>

#include <gtest/gtest.h>

#include "fake_clock.hpp"

namespace brv::create {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file has to exist with its final content, since size and identity are read from disk here.
// The time is a fixed 42 that the records can be checked against.
InputEntry file_entry(const fs::path& path, std::string relative, bool filter = false)
{
  InputEntry e;
  e.source = platform::utf8_of(path);
  e.relative_path = std::move(relative);
  // With an error code file_size does not throw; on failure the size becomes the largest value of
  // its type.
  std::error_code ec;
  e.uncompressed_size = fs::file_size(path, ec);
  e.modified_timestamp = 42;
  e.filter_x86 = filter;
  // Hashing compares this identity with the file it opens, and a different one counts as a changed
  // input.
  if (const Result<platform::FileIdentity> identity = platform::file_identity(path)) {
    e.identity = *identity;
  }
  return e;
}

InputEntry dir_entry(std::string relative)
{
  InputEntry e;
  // Opening this path would fail, so a passing test shows that folders are not opened.
  e.source = "/nonexistent/never/opened";
  e.relative_path = std::move(relative);
  e.is_dir = true;
  e.modified_timestamp = 7;
  return e;
}

// Expects the last line to end in '\n' too: "a\nb\n" gives "a" and "b". Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Result<std::vector<format::FileMetadata>> hash_capturing(std::vector<InputEntry>& entries,
                                                         std::uint64_t total,
                                                         const ProgressClock& clock,
                                                         std::string& out)
{
  // The capture covers just the call and ends before the result is returned, so a failed assertion
  // in the caller still prints. The run has JSON lines switched on and uses three threads.
  testing::internal::CaptureStdout();
  auto result = hash_entries(entries, total, true, clock, 3);
  out = testing::internal::GetCapturedStdout();
  return result;
}

TEST(HashEntries, RecordsFollowEntries)
{
  test::TempDir tmp;
  const std::string code = "\xE8\x01\x02\x03\x04 call";
  std::vector<InputEntry> entries{
    dir_entry("d"),
    file_entry(tmp.write("d/empty", ""), "d/empty"),
    file_entry(tmp.write("d/code.exe", code), "d/code.exe", true),
  };
  auto records = hash_entries(entries, code.size(), false);
  ASSERT_TRUE(records) << records.error().message;
  ASSERT_EQ(records->size(), 3u);
  const format::FileMetadata& dir = (*records)[0];
  // A folder's record has size 0 and an empty digest value, unlike the empty file below, which
  // gets the digest of zero bytes.
  EXPECT_EQ(dir, (format::FileMetadata{ "d", 0, {}, true, false, 7 }));
  EXPECT_EQ((*records)[1].blake3_hash, util::Blake3::hash({}));
  // The digest covers the bytes on disk, not their filtered form.
  EXPECT_EQ((*records)[2],
            (format::FileMetadata{ "d/code.exe", code.size(),
                                   util::Blake3::hash(test::bytes_of(code)), false, true, 42 }));
}

TEST(HashEntries, LargeFileDigest)
{
  test::TempDir tmp;
  // Three full 512 KiB chunks and a tail of 5 bytes.
  std::string content(3 * 512 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // The pattern repeats every 251 bytes, which does not divide the chunk size: the second chunk
    // starts 200 bytes into it. Chunks swapped or read twice would therefore change the digest.
    content[i] = static_cast<char>(i * 7 % 251);
  }
  std::vector<InputEntry> entries{ file_entry(tmp.write("big", content), "big") };
  auto records = hash_entries(entries, content.size(), false);
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0].blake3_hash, util::Blake3::hash(test::bytes_of(content)));
}

TEST(HashEntries, ProgressLineAfterEveryChunkWhenIntervalPassed)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{
    file_entry(tmp.write("a", "abc"), "a"),
    dir_entry("dir"),
    file_entry(tmp.write("empty", ""), "empty"),
    file_entry(tmp.write("big \"q\"", std::string(512 * 1024 + 6, 'x')), "big \"q\""),
  };
  // The big file comes as chunks of 524288 and 6 bytes, so "done" goes 3, 524291, 524297. The
  // middle line already says 100.0, because 99.9989 is rounded to one decimal. The folder and the
  // empty file add no line.
  const std::uint64_t total = 3 + 512 * 1024 + 6;
  std::string out;
  ASSERT_TRUE(hash_capturing(entries, total, test::fake_clock(60ms), out));
  const std::string t = std::to_string(total);
  EXPECT_EQ(
    lines_of(out),
    (std::vector<std::string>{
      "BRIVVANE_PROGRESS:{\"action\":\"hash\",\"phase\":\"scanning\",\"done\":3,\"total\":" + t +
        ",\"file\":\"a\",\"percent\":0.0}",
      "BRIVVANE_PROGRESS:{\"action\":\"hash\",\"phase\":\"scanning\",\"done\":524291,\"total\":" +
        t + ",\"file\":\"big \\\"q\\\"\",\"percent\":100.0}",
      "BRIVVANE_PROGRESS:{\"action\":\"hash\",\"phase\":\"scanning\",\"done\":" + t +
        ",\"total\":" + t + ",\"file\":\"big \\\"q\\\"\",\"percent\":100.0}",
    }));
}

TEST(HashEntries, WithinOneIntervalOnlyTheLineReachingTheTotal)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{
    file_entry(tmp.write("a", "abc"), "a"),
    file_entry(tmp.write("b", "defghi"), "b"),
  };
  std::string out;
  // 59ms / 3 is 19 ms in whole milliseconds, so even three readings add up to 57 ms, less than the
  // 60 ms step of the test above. The first file's line is held back, but the line that reaches 9
  // of 9 is written all the same.
  ASSERT_TRUE(hash_capturing(entries, 9, test::fake_clock(59ms / 3), out));
  EXPECT_EQ(out,
            "BRIVVANE_PROGRESS:{\"action\":\"hash\",\"phase\":\"scanning\",\"done\":9,\"total\":9,"
            "\"file\":\"b\",\"percent\":100.0}\n");
}

TEST(HashEntries, FoldersAndEmptyFilesWriteNoLine)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{ dir_entry("d"), file_entry(tmp.write("e", ""), "e") };
  std::string out;
  // Time is not what holds the lines back, as the clock moves 100 ms per reading. There are no
  // bytes to report, and a total of 0 has no percentage.
  ASSERT_TRUE(hash_capturing(entries, 0, test::fake_clock(100ms), out));
  EXPECT_EQ(out, "");
}

TEST(HashEntries, WithoutJsonNothingIsWritten)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{ file_entry(tmp.write("a", "abc"), "a") };
  testing::internal::CaptureStdout();
  // The same step would let a line through for this chunk, so the silence comes from the false
  // flag.
  ASSERT_TRUE(hash_entries(entries, 3, false, test::fake_clock(100ms)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(HashEntries, VanishedFileFailsWithSystemError)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{ file_entry(tmp.write("gone", "x"), "gone") };
  // Removed after its entry was built, so size and identity are filled in and the failure comes
  // from opening the file.
  fs::remove(tmp / "gone");
  auto records = hash_entries(entries, 1, false);
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().message, "No such file or directory (os error 2)");
}

TEST(HashEntries, MzContentFlagsOnlyMarkedCandidates)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries{
    file_entry(tmp.write("mz", "MZ\x90"), "mz"),
    file_entry(tmp.write("mz-unmarked", "MZ\x90"), "mz-unmarked"),
    file_entry(tmp.write("m", "M"), "m"),
    file_entry(tmp.write("zm", "ZM"), "zm"),
    file_entry(tmp.write("empty", ""), "empty"),
  };
  // Index 1 is left out: its content begins with "MZ" as well, but without this mark it stays
  // unfiltered.
  for (std::size_t i : { 0u, 2u, 3u, 4u }) {
    entries[i].x86_if_mz = true;
  }
  auto records = hash_entries(entries, 10, false);
  ASSERT_TRUE(records);
  const std::vector<bool> expected{ true, false, false, false, false };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The decision has to reach both the entry, which is updated in place, and the record made
    // from it.
    EXPECT_EQ(entries[i].filter_x86, expected[i]) << entries[i].relative_path;
    EXPECT_EQ((*records)[i].filter_x86, expected[i]) << entries[i].relative_path;
  }
}

// Whatever the number of threads, the records, the lines and the error are
// those of one reader going through the list in order.
TEST(HashEntries, ThreadsKeepListOrder)
{
  test::TempDir tmp;
  std::vector<InputEntry> entries;
  std::uint64_t total = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Every ninth file has 1 MiB or more and the others at most 380 bytes, so later small files
    // can be done long before an earlier large one.
    const std::size_t size = i % 9 == 0 ? 1024 * 1024 + 17 * i : 10 * i;
    entries.push_back(
      file_entry(tmp.write(name, std::string(size, static_cast<char>('a' + i % 26))), name));
    total += size;
  }
  // The baseline comes from hash_capturing, so from three threads; the loop compares runs with two
  // and eight against it.
  std::string single_lines;
  auto single = hash_capturing(entries, total, test::fake_clock(60ms), single_lines);
  ASSERT_TRUE(single);
  for (unsigned threads : { 2u, 8u }) {
    testing::internal::CaptureStdout();
    // Each run needs a new clock, because a clock keeps its time between readings and the lines
    // depend on it.
    auto many = hash_entries(entries, total, true, test::fake_clock(60ms), threads);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), single_lines) << threads;
    ASSERT_TRUE(many);
    EXPECT_EQ(*many, *single) << threads;
  }
  // Two unreadable files: the first in the list is the one reported.
  std::vector<InputEntry> failing = entries;
  // This file fails at opening, which can happen before the threads get to the failure at index 7.
  failing[30].source = platform::utf8_of(tmp / "gone");
  // Opens without trouble, but reading from its start fails with an input/output error. Its
  // identity is taken here, so it is not refused as a changed file first.
  failing[7] = file_entry("/proc/self/mem", "f7");
  for (unsigned threads : { 1u, 8u }) {
    auto failed = hash_entries(failing, total, false, system_progress_clock(), threads);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Input/output error (os error 5)") << threads;
  }
}

// The pool hashes files in the order they were queued (the walk's); the
// results are taken in another order (the archive's), each with its chunks
// at every 512 KiB and at the end.
TEST(HashPool, TakesResultsInAnyOrder)
{
  test::TempDir tmp;
  // No chunk at all, a single byte, exactly one chunk, two chunks with a short tail, and three
  // chunks with one byte missing.
  const std::vector<std::size_t> sizes{ 0, 1, 512 * 1024, 1024 * 1024 + 17, 3 * 512 * 1024 - 1 };
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    paths.push_back(
      tmp.write("f" + std::to_string(i), std::string(sizes[i], static_cast<char>('a' + i))));
  }
  for (unsigned threads : { 1u, 4u }) {
    HashPool pool(threads);
    std::vector<std::size_t> tickets(paths.size());
    // Queues from the last file to the first, while the results are taken from the first on. The
    // test in the condition comes before the decrement, so index 0 is included and the unsigned
    // counter stops there.
    for (std::size_t i = paths.size(); i-- > 0;) {
      // The ticket is the link between a file and its result, so it is kept at the file's own
      // index.
      tickets[i] = pool.add(platform::utf8_of(paths[i]), *platform::file_identity(paths[i]));
    }
    // An empty identity does no harm here, because opening the path fails before there is a file
    // to compare it with.
    const std::size_t missing = pool.add(platform::utf8_of(tmp / "missing"), {});
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::vector<std::size_t> chunks;
      HashPool::Outcome outcome =
        pool.take(tickets[i], [&](std::size_t size) { chunks.push_back(size); });
      ASSERT_TRUE(outcome.digest) << i;
      const std::string content(sizes[i], static_cast<char>('a' + i));
      EXPECT_EQ(*outcome.digest, util::Blake3::hash(test::bytes_of(content))) << i;
      std::vector<std::size_t> expected;
      // Takes off up to 512 KiB at a time: 1048593 bytes give 524288, 524288 and 17. A size of 0
      // skips the loop, so no callback is expected for the empty file.
      for (std::size_t left = sizes[i]; left > 0; left -= std::min<std::size_t>(left, 512 * 1024)) {
        expected.push_back(std::min<std::size_t>(left, 512 * 1024));
      }
      EXPECT_EQ(chunks, expected) << i;
    }
    // The error is handed over with its own ticket, and the files queued before it have kept their
    // digests.
    HashPool::Outcome failed = pool.take(missing, [](std::size_t) {});
    ASSERT_FALSE(failed.digest);
    EXPECT_EQ(failed.digest.error().message, "No such file or directory (os error 2)");
  }
}

} // namespace
} // namespace brv::create
