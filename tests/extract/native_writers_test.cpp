#include <extract/native_writers.hpp>
#include <support/temp_dir.hpp>
#include <util/blake3.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>

namespace brv::extract {
namespace {

namespace fs = std::filesystem;

class NativeWritersTest : public ::testing::Test
{
protected:
  void SetUp() override { place.emplace(std::move(*Destination::open(tmp.path()))); }

  const format::FileMetadata& entry(const std::string& path, std::string_view content)
  {
    format::FileMetadata& e = entries.emplace_back();
    e.relative_path = path;
    e.uncompressed_size = content.size();
    e.blake3_hash = util::Blake3::hash(std::as_bytes(std::span(content)));
    return e;
  }

  static Piece piece(NativeWriters& writers, std::string_view content)
  {
    Piece p = *writers.take(content.size());
    std::memcpy(p.data.get(), content.data(), content.size());
    p.size = content.size();
    return p;
  }

  WholeFile whole(NativeWriters& writers, const std::string& path, std::string_view content)
  {
    const format::FileMetadata& e = entry(path, content);
    return WholeFile{ &e, &e.relative_path, FileKind::Plain, piece(writers, content),
                      std::nullopt };
  }

  std::string content_of(const std::string& path)
  {
    const std::vector<std::byte> bytes = test::read_file(tmp / path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  test::TempDir tmp;
  std::optional<Destination> place;
  console::ProgressSink progress;
  std::deque<format::FileMetadata> entries; // stable addresses for the writers
};

// Batches and streamed files, mixed, land whole on any number of threads
// (none: the caller writes).
TEST_F(NativeWritersTest, WritesBatchesAndStreamedFiles)
{
  std::string big;
  for (int i = 0; i < 2000; ++i) {
    big += "line " + std::to_string(i) + "\n";
  }
  for (const std::size_t threads : { 0, 3 }) {
    NativeWriters writers(threads, *place, progress);
    for (int i = 0; i < 100; ++i) {
      const std::string name = "small" + std::to_string(i);
      writers.add_whole(whole(writers, name, name + " content"));
      if (i % 40 == 0) {
        const format::FileMetadata& e = entry("big" + std::to_string(i), big);
        const auto file = writers.begin(e, e.relative_path, FileKind::Plain);
        for (std::size_t at = 0; at < big.size(); at += 1000) {
          writers.add(file, piece(writers, std::string_view(big).substr(at, 1000)));
        }
        writers.end(file);
      }
    }
    ASSERT_TRUE(writers.finish());
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(content_of("small" + std::to_string(i)), "small" + std::to_string(i) + " content");
    }
    EXPECT_EQ(content_of("big0"), big);
    EXPECT_EQ(content_of("big80"), big);
  }
}

// The first entry that fails in entry order gives the error, and nothing of
// the entries after it happens: neither a file nor a folder, though they
// were handed over and would have been written without fault.
TEST_F(NativeWritersTest, NothingAfterTheFirstFailure)
{
  NativeWriters writers(2, *place, progress);
  // Every buffer is taken first: once the failure is found, none is given.
  WholeFile fine = whole(writers, "fine", "fine");
  WholeFile bad = whole(writers, "bad", "right");
  std::memcpy(bad.bytes.data.get(), "wrong", 5);
  WholeFile after = whole(writers, "after", "after");
  Piece streamed_piece = piece(writers, "xyz");
  writers.add_whole(std::move(fine));
  writers.add_whole(std::move(bad));
  writers.flush();
  writers.add_whole(std::move(after));
  const format::FileMetadata& later = entry("later", "");
  writers.add_folder(later, later.relative_path);
  const format::FileMetadata& streamed = entry("streamed", "xyz");
  const auto file = writers.begin(streamed, streamed.relative_path, FileKind::Plain);
  writers.add(file, std::move(streamed_piece));
  writers.end(file);
  const Status finished = writers.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, "Checksum verification FAILED for: bad");
  EXPECT_TRUE(writers.failed());
  EXPECT_EQ(content_of("fine"), "fine");
  EXPECT_EQ(content_of("bad"), "wrong"); // an unfiltered file stays, unverified
  EXPECT_FALSE(fs::exists(tmp / "after"));
  EXPECT_FALSE(fs::exists(tmp / "later"));
  EXPECT_FALSE(fs::exists(tmp / "streamed"));
}

} // namespace
} // namespace brv::extract
