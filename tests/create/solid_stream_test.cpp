/*
 * Drives a SolidInputStream over real files in a temporary folder and checks the bytes, errors and
 * progress lines it produces. The helpers first turn paths into items that pair an entry with its
 * digest; stream_of splits these into the parallel lists the stream takes, and reads_of drains it
 * while reporting the bytes back as consumed. Changed files are imitated by altering the recorded
 * size or digest, not the file. Progress is tested with a fake clock and captured standard output,
 * so the lines depend on the clock's steps and the reported byte counts, not on real time.
 */
#include <create/solid_stream.hpp>
#include <engine/x86_filter.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "fake_clock.hpp"

namespace brv::create {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The length is passed explicitly, so zero bytes inside the data survive. The string is a copy and
// stays valid after the buffer is reused or a loan ends.
std::string bytes_text(std::span<const std::byte> bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// An entry as collection and hashing would have left it: the size and the
// digest are those of the file now, unless given.
struct Item
{
  InputEntry entry;
  util::Digest digest{};
};

// A missing file is allowed here: the overload of file_size with an error code returns the largest
// integer instead of throwing, and no digest is computed. Tests that pass a missing path therefore
// set the size to 1 afterwards; otherwise the huge value would go into the total that stream_of
// adds up.
Item file(const fs::path& path, std::string relative, bool filter = false)
{
  Item item;
  item.entry.source = platform::utf8_of(path);
  item.entry.relative_path = std::move(relative);
  item.entry.filter_x86 = filter;
  std::error_code ec;
  item.entry.uncompressed_size = fs::file_size(path, ec);
  if (!ec) {
    item.digest = util::Blake3::hash(test::read_file(path));
  }
  if (const Result<platform::FileIdentity> identity = platform::file_identity(path)) {
    item.entry.identity = *identity;
  }
  return item;
}

// The size keeps its default, and the digest is present but unused by these tests, so that a
// folder still takes one place in both lists.
Item folder(const fs::path& path, std::string relative)
{
  Item item;
  item.entry.source = platform::utf8_of(path);
  item.entry.relative_path = std::move(relative);
  item.entry.is_dir = true;
  return item;
}

struct StreamSetup
{
  bool json_progress = false;
  ProgressClock clock = system_progress_clock();
  ReadAhead read_ahead = {};
};

// Entry i and digest i must belong together, so both lists are filled in the same loop. The total
// is the sum of the recorded sizes, not of the sizes on disk, which matters where a test falsifies
// a size. The setup is taken by value because its clock is moved out.
std::unique_ptr<SolidInputStream> stream_of(const std::vector<Item>& items, StreamSetup setup = {})
{
  std::vector<InputEntry> entries;
  std::vector<util::Digest> digests;
  std::uint64_t total = 0;
  for (const Item& item : items) {
    entries.push_back(item.entry);
    digests.push_back(item.digest);
    total += item.entry.uncompressed_size;
  }
  return std::make_unique<SolidInputStream>(std::move(entries), std::move(digests), nullptr,
                                            setup.json_progress, total, std::move(setup.clock),
                                            setup.read_ahead);
}

// Every read's bytes, in order, each reported as consumed at once, as a
// codec without buffering would; a failed read ends the list and is kept in
// `error`.
std::vector<std::string> reads_of(SolidInputStream& stream,
                                  std::size_t buffer_size = 1024 * 1024,
                                  std::string* error = nullptr)
{
  std::vector<std::string> reads;
  std::vector<std::byte> buffer(buffer_size);
  std::uint64_t consumed = 0;
  for (;;) {
    // The same buffer serves each read, so its bytes are copied into the list before the next one.
    // What consumed() receives is the running total since the start, not the size of the last
    // read.
    auto n = stream.read(buffer);
    if (!n) {
      if (error != nullptr) {
        *error = n.error().message;
      } else {
        ADD_FAILURE() << n.error().message;
      }
      return reads;
    }
    // Zero means the end of the whole stream. An empty file must not produce such a read, or the
    // files after it would be lost.
    if (*n == 0) {
      return reads;
    }
    reads.push_back(bytes_text(std::span(buffer).first(*n)));
    consumed += *n;
    stream.consumed(consumed);
  }
}

// The percentage is passed as text, so a test states the exact rounding it expects, such as "33.3"
// for 3 of 9, instead of repeating the calculation.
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
  // Four bytes are too few for an E8 with its four-byte operand, so four.exe comes through
  // unchanged. In five.exe the operand 0 at position 0 becomes 0 + 5 = 5, stored as 05 00 00 00.
  // The result is 5 although nine bytes were delivered before it, so positions count from the
  // start of the file and not of the stream.
  auto stream = stream_of({
    folder(tmp / "d", "d"),
    file(tmp.write("d/a", "first"), "d/a"),
    file(tmp.write("d/empty", ""), "d/empty"),
    file(tmp.write("d/four.exe", std::string("\xE8\x00\x00\x00", 4)), "d/four.exe", true),
    file(tmp.write("d/five.exe", std::string("\xE8\x00\x00\x00\x00", 5)), "d/five.exe", true),
    file(tmp.write("d/b", "second"), "d/b"),
  });
  EXPECT_EQ(reads_of(*stream),
            (std::vector<std::string>{ "first", std::string("\xE8\x00\x00\x00", 4),
                                       std::string("\xE8\x05\x00\x00\x00", 5), "second" }));
  std::vector<std::byte> buffer(16);
  EXPECT_EQ(stream->read(buffer).value(), 0u); // stays at the end
}

TEST(SolidInputStream, LargeFileArrivesInBufferSizedReads)
{
  test::TempDir tmp;
  // With the 1 MiB buffer of reads_of this splits into 1 MiB, 1 MiB and 3 bytes.
  const std::string content(2 * 1024 * 1024 + 3, 'q');
  auto stream = stream_of({ file(tmp.write("big", content), "big") });
  const std::vector<std::string> reads = reads_of(*stream);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].size(), 1024u * 1024);
  EXPECT_EQ(reads[2].size(), 3u);
}

TEST(SolidInputStream, SmallReads)
{
  test::TempDir tmp;
  std::string first(2500, 'a');
  std::string second(1200, 'b');
  // A read stops at the end of a file even when the buffer has room: 2500 bytes arrive as 1000,
  // 1000 and 500, and the second file starts with a fresh read of 1000 instead of filling the 500
  // left over.
  auto stream = stream_of({ file(tmp.write("1", first), "1"), file(tmp.write("2", second), "2") });
  EXPECT_EQ(reads_of(*stream, 1000),
            (std::vector<std::string>{ std::string(1000, 'a'), std::string(1000, 'a'),
                                       std::string(500, 'a'), std::string(1000, 'b'),
                                       std::string(200, 'b') }));
}

// However small the budget and however many readers, every byte arrives in
// entry order: the file being delivered can always get a buffer.
TEST(SolidInputStream, TinyBudgetStillDeliversEverythingInOrder)
{
  test::TempDir tmp;
  std::vector<Item> items;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    // Each seventh file, starting with the first, has 3 MiB plus i bytes, far more than any of the
    // budgets below; the others have 100 * i. Files 0 and 35 are named .exe but are too large to
    // be marked for the filter here, so they stay in the expected text.
    std::string content(static_cast<std::size_t>(i % 7 == 0 ? 3 * 1024 * 1024 + i : 100 * i),
                        static_cast<char>('a' + i % 26));
    const std::string name = "f" + std::to_string(i) + (i % 5 == 0 ? ".exe" : "");
    items.push_back(
      file(tmp.write(name, content), name, i % 5 == 0 && content.size() < 1024 * 1024));
    if (!items.back().entry.filter_x86) {
      expected += content;
    }
  }
  for (const ReadAhead& read_ahead :
       { ReadAhead{ 1, 1 }, ReadAhead{ 6, 1 }, ReadAhead{ 6, 5000 } }) {
    // The exact comparison uses the unmarked files. The full list, with filtered files among them,
    // is run afterwards to check that it finishes without an error, which reads_of would report as
    // a test failure.
    std::vector<Item> plain;
    for (const Item& item : items) {
      if (!item.entry.filter_x86) {
        plain.push_back(item);
      }
    }
    auto stream = stream_of(plain, { .read_ahead = read_ahead });
    std::string all;
    for (const std::string& read : reads_of(*stream, 64 * 1024)) {
      all += read;
    }
    EXPECT_EQ(all, expected) << read_ahead.readers << " readers, budget " << read_ahead.budget;
    auto filtered = stream_of(items, { .read_ahead = read_ahead });
    EXPECT_FALSE(reads_of(*filtered).empty());
  }
}

// The codec's way in: whole buffers lent without a copy, each left intact
// until the next call even when the budget is tiny, mixed freely with reads.
TEST(SolidInputStream, LendsTheSameBytesAsItReads)
{
  test::TempDir tmp;
  std::vector<Item> items;
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    // Files 0, 4 and 8 are a little over 2 MiB and need several loans each; the others are at most
    // 3300 bytes.
    std::string content(static_cast<std::size_t>(i % 4 == 0 ? 2 * 1024 * 1024 + i : 300 * i),
                        static_cast<char>('a' + i));
    const std::string name = "f" + std::to_string(i);
    items.push_back(file(tmp.write(name, content), name));
    expected += content;
  }
  for (const ReadAhead& read_ahead : { ReadAhead{ 1, 1 }, ReadAhead{ 4, 64 * 1024 * 1024 } }) {
    SCOPED_TRACE(read_ahead.readers);
    auto stream = stream_of(items, { .read_ahead = read_ahead });
    std::string all;
    std::span<const std::byte> previous;
    std::string previous_copy;
    std::vector<std::byte> buffer(1000);
    for (int call = 0;; ++call) {
      // Checked just before the next call, the last moment at which the loan must still hold. A
      // stream that reused the buffer early would show other bytes here than in the copy.
      EXPECT_EQ(bytes_text(previous), previous_copy);
      // Calls go lend, lend, read, and so on. A read ends the loan before it, so there is nothing
      // to compare on the next round. A read of 0 bytes at the end adds nothing, and the lend that
      // follows returns an empty span and leaves the loop.
      if (call % 3 == 2) {
        auto n = stream->read(buffer);
        ASSERT_TRUE(n) << n.error().message;
        all += bytes_text(std::span(buffer).first(*n));
        previous = {};
        previous_copy.clear();
        continue;
      }
      auto lent = stream->lend();
      ASSERT_TRUE(lent) << lent.error().message;
      if (lent->empty()) {
        break;
      }
      EXPECT_LE(lent->size(), 1024u * 1024);
      previous = *lent;
      previous_copy = bytes_text(previous);
      all += previous_copy;
    }
    EXPECT_EQ(all.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing several megabytes; the sizes
    // above give the first hint.
    EXPECT_TRUE(all == expected);
  }
}

TEST(SolidInputStream, ChangedFilesFailAfterTheFilesBeforeThem)
{
  test::TempDir tmp;
  const Item before = file(tmp.write("before", "intact"), "before");
  struct Case
  {
    const char* name;
    Item item;
    std::string message;
  };
  std::vector<Case> cases;
  for (bool filter : { false, true }) {
    Item grown = file(tmp.write(filter ? "grown.exe" : "grown", "12345"), "in/grown", filter);
    // The file holds 5 bytes but 3 are recorded; the shrunk one below holds 2 of its recorded 3.
    // The edited one has the right size and differs from its digest in one bit, so the hash alone
    // can reveal it.
    grown.entry.uncompressed_size = 3;
    Item shrunk = file(tmp.write(filter ? "shrunk.exe" : "shrunk", "12"), "in/shrunk", filter);
    shrunk.entry.uncompressed_size = 3;
    Item edited = file(tmp.write(filter ? "edited.exe" : "edited", "abc"), "in/edited", filter);
    edited.digest[0] ^= 1;
    cases.push_back({ "grown", grown, "Src size is incorrect" });
    cases.push_back({ "shrunk", shrunk, "Src size is incorrect" });
    cases.push_back({ "edited", edited, "File changed while being archived: in/edited" });
    // /proc files report size 0 but have content.
    cases.push_back(
      { "proc file", file("/proc/self/stat", "stat", filter), "Src size is incorrect" });
  }
  // Small files are read together: the files after the changed one are
  // read too, but neither their bytes nor their own faults come first.
  const Item after = file(tmp.write("after", "later"), "after");
  // This file is never written, so opening it would fail with a system error. The case expects the
  // changed file's message instead, because errors come in entry order even if a later file was
  // tried first.
  Item after_gone = file(tmp / "after_gone", "after_gone");
  after_gone.entry.uncompressed_size = 1;
  for (const Case& c : cases) {
    for (const Item& last : { after, after_gone }) {
      SCOPED_TRACE(std::string(c.name) + (c.item.entry.filter_x86 ? ", filtered" : "") + ", then " +
                   last.entry.relative_path);
      auto stream = stream_of({ before, c.item, last });
      std::string error;
      const std::vector<std::string> reads = reads_of(*stream, 1024 * 1024, &error);
      ASSERT_FALSE(reads.empty());
      EXPECT_EQ(reads.front(), "intact");
      EXPECT_LE(reads.size(), 2u); // at most what was read of the changed file
      EXPECT_EQ(error, c.message);
    }
  }
}

// A file that may get the filter by its content gets it when it starts
// with "MZ", whether it fits one read or not; other files keep theirs.
TEST(SolidInputStream, ContentStartingWithMzIsFilteredWhereMarked)
{
  test::TempDir tmp;
  std::string code(3 * 1024 * 1024 + 7, '\x90');
  // The spacing of 11 puts an E8 at offset 1048575, the last byte of the first MiB, with its whole
  // operand in the next one. A filter that treated each 1 MiB read alone would miss it or encode
  // it wrongly.
  for (std::size_t i = 0; i < code.size(); i += 11) {
    code[i] = '\xE8';
  }
  code.replace(0, 2, "MZ");
  const std::string small = std::string("MZ\xE8\x00\x00\x00\x00", 7);
  struct Case
  {
    const char* name;
    std::string content;
    bool marked;
    bool filtered;
  };
  const std::vector<Case> cases{
    { "small", small, true, true },
    { "large", code, true, true },
    { "small, not marked", small, false, false },
    { "large, not marked", code, false, false },
    { "marked, no MZ", "ZM\xE8\x01\x02\x03\x04", true, false },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // filter_x86 stays false, so the filter can come only from x86_if_mz together with the
    // content.
    Item item = file(tmp.write("f", c.content), "f");
    item.entry.x86_if_mz = c.marked;
    std::vector<std::byte> expected = test::bytes_of(c.content);
    if (c.filtered) {
      engine::x86_filter_encode(expected);
    }
    std::string delivered;
    for (const std::string& read : reads_of(*stream_of({ item }))) {
      delivered += read;
    }
    EXPECT_TRUE(delivered == bytes_text(expected));
  }
}

// With digests that arrive while the stream is read, a file read before its
// digest is known is checked once it is: an edited file fails before the
// fault of the file after it.
TEST(SolidInputStream, DigestsKnownLaterAreCheckedInOrder)
{
  test::TempDir tmp;
  const Item first = file(tmp.write("a", "first"), "a");
  Item edited = file(tmp.write("b", "second"), "b");
  edited.digest[0] ^= 1;
  Item gone = file(tmp / "gone", "gone");
  gone.entry.uncompressed_size = 1;
  struct Case
  {
    std::vector<Item> items;
    std::string error;
  };
  const std::vector<Case> cases{
    { { first, file(tmp.write("c", "third"), "c") }, "" },
    { { first, edited, gone }, "File changed while being archived: b" },
    { { first, edited, file(tmp.write("d", "fourth"), "d") },
      "File changed while being archived: b" },
  };
  for (const Case& c : cases) {
    std::vector<InputEntry> entries;
    std::uint64_t total = 0;
    for (const Item& item : c.items) {
      entries.push_back(item.entry);
      total += item.entry.uncompressed_size;
    }
    // Declared before the stream, which is handed it while still empty of digests, so it is
    // destroyed after the stream. The thread publishes one digest per entry, in entry order.
    FirstDigests digests(c.items.size());
    SolidInputStream stream(std::move(entries), digests, nullptr, false, total);
    // The hashing pass, behind the stream.
    std::thread hashing([&] {
      for (const Item& item : c.items) {
        // The pause lets reading get ahead of the digests, so that the stream usually has to wait
        // for one before it can judge a file it has read.
        std::this_thread::sleep_for(10ms);
        digests.publish(item.digest);
      }
    });
    std::string error;
    const std::vector<std::string> reads = reads_of(stream, 1024 * 1024, &error);
    // This must come before the first ASSERT: a failed one returns from the test, and destroying a
    // thread that is still joinable ends the process.
    hashing.join();
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), "first");
    EXPECT_EQ(error, c.error);
  }
}

TEST(SolidInputStream, MissingFileFailsWithSystemError)
{
  test::TempDir tmp;
  for (bool filter : { false, true }) {
    Item gone = file(tmp / "gone", "gone", filter);
    gone.entry.uncompressed_size = 1;
    auto stream = stream_of({ file(tmp.write("a", "x"), "a"), gone });
    std::vector<std::byte> buffer(16);
    // The buffer has room for 16 bytes, yet the good file's single byte arrives without the next
    // file's error, which waits for the following read.
    EXPECT_EQ(stream->read(buffer).value(), 1u);
    auto failed = stream->read(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
  }
}

TEST(SolidInputStream, LinesFollowTheCompressInterval)
{
  test::TempDir tmp;
  const std::vector<Item> items{ file(tmp.write("a", "abc"), "a"), folder(tmp / "dir", "dir"),
                                 file(tmp.write("b", "defghi"), "b") };
  // The clock moves on by the step at each reading. After the first 3 of 9 bytes 80 ms are enough
  // for a line and 79 ms are not, while the line for the full total does not wait for the
  // interval.
  for (const auto& [step, expected] :
       std::vector<std::pair<std::chrono::milliseconds, std::string>>{
         // A frozen clock: only the line that reaches the total.
         { 0ms, compress_line(9, 9, "b", "100.0") },
         // 79 ms between readings: still not due before the end.
         { 79ms, compress_line(9, 9, "b", "100.0") },
         { 80ms, compress_line(3, 9, "a", "33.3") + compress_line(9, 9, "b", "100.0") },
       }) {
    testing::internal::CaptureStdout();
    auto stream = stream_of(items, { .json_progress = true, .clock = test::fake_clock(step) });
    reads_of(*stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << step.count() << " ms";
  }
}

// Lines follow what the codec has compressed, which may lag far behind what
// it was given; each names the entry holding the last compressed byte.
TEST(SolidInputStream, LinesFollowTheConsumedBytes)
{
  test::TempDir tmp;
  auto stream = stream_of({ file(tmp.write("a", "abc"), "a"), file(tmp.write("e", ""), "e"),
                            file(tmp.write("b", "defghi"), "b") },
                          { .json_progress = true, .clock = test::fake_clock(100ms) });
  std::vector<std::byte> buffer(64);
  testing::internal::CaptureStdout();
  // Everything is read before anything is reported as consumed. Since the captured output holds
  // just the lines for the reports below, reading by itself prints nothing.
  EXPECT_EQ(stream->read(buffer).value(), 3u);
  EXPECT_EQ(stream->read(buffer).value(), 6u);
  EXPECT_EQ(stream->read(buffer).value(), 0u);
  // 0, the repeated 3 and the step back to 1 print nothing, although 100 ms pass between clock
  // readings. Byte 3 is the last of "a" and byte 4 the first of "b"; the empty "e" between them
  // holds no byte and is not named.
  for (std::uint64_t consumed : { 0, 2, 3, 3, 1, 4, 9 }) {
    stream->consumed(consumed);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            compress_line(2, 9, "a", "22.2") + compress_line(3, 9, "a", "33.3") +
              compress_line(4, 9, "b", "44.4") + compress_line(9, 9, "b", "100.0"));
}

TEST(SolidInputStream, FoldersAndEmptyFilesWriteNothing)
{
  test::TempDir tmp;
  testing::internal::CaptureStdout();
  auto stream = stream_of({ folder(tmp / "d", "d"), file(tmp.write("e", ""), "e"),
                            file(tmp.write("f.exe", ""), "f.exe", true) },
                          { .json_progress = true, .clock = test::fake_clock(100ms) });
  EXPECT_TRUE(reads_of(*stream).empty());
  // The total is 0 here, so this report reaches it at once; still no line may appear, as there is
  // no percentage of nothing.
  stream->consumed(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace brv::create
