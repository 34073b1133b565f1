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

class WriterPoolTest : public ::testing::Test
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

  Piece piece(WriterPool& pool, std::string_view content)
  {
    pool.reserve(content.size());
    Piece p = pool.take(content.size());
    std::memcpy(p.data.get(), content.data(), content.size());
    p.size = content.size();
    return p;
  }

  WholeFile whole(WriterPool& pool,
                  std::size_t index,
                  const std::string& path,
                  std::string_view content)
  {
    return WholeFile{ index, &entry(path, content), *place->file_target(path), FileKind::Plain,
                      piece(pool, content) };
  }

  std::string content_of(const std::string& path)
  {
    const std::vector<std::byte> bytes = test::read_file(tmp / path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  test::TempDir tmp;
  std::optional<Destination> place;
  std::deque<format::FileMetadata> entries; // stable addresses for the jobs
};

// Batches and streamed files, mixed, land whole whatever writer takes them.
TEST_F(WriterPoolTest, WritesBatchesAndStreamedFiles)
{
  WriterPool pool(3);
  std::string big;
  for (int i = 0; i < 2000; ++i) {
    big += "line " + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 100; ++i) {
    const std::string name = "small" + std::to_string(i);
    pool.add_whole(whole(pool, entries.size(), name, name + " content"));
    if (i % 40 == 0) {
      const std::string path = "big" + std::to_string(i);
      const auto job =
        pool.begin(entries.size(), entry(path, big), *place->file_target(path), FileKind::Plain);
      for (std::size_t at = 0; at < big.size(); at += 1000) {
        pool.add(*job, piece(pool, std::string_view(big).substr(at, 1000)));
      }
      pool.end(*job);
    }
  }
  ASSERT_TRUE(pool.finish());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(content_of("small" + std::to_string(i)), "small" + std::to_string(i) + " content");
  }
  EXPECT_EQ(content_of("big0"), big);
  EXPECT_EQ(content_of("big80"), big);
}

// A failure recorded later for an earlier entry replaces the one reported,
// and files after the first failure that had not begun are not created.
// The decoding side fails first here, before any file can be written, so
// that no writer's timing decides what is observed before finish().
TEST_F(WriterPoolTest, FirstFailureInEntryOrderWins)
{
  WriterPool pool(2);
  pool.fail(3, Error{ ErrorCategory::InvalidData, "later failure" });
  EXPECT_TRUE(pool.failed_before(4));
  EXPECT_FALSE(pool.failed_before(3));
  pool.add_whole(whole(pool, 0, "fine", "fine"));
  WholeFile bad = whole(pool, 1, "bad", "right");
  std::memcpy(bad.bytes.data.get(), "wrong", 5);
  pool.add_whole(std::move(bad));
  pool.flush();
  pool.add_whole(whole(pool, 4, "after", "after"));
  const Status finished = pool.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, "Checksum verification FAILED for: bad");
  EXPECT_TRUE(pool.failed_before(2));
  EXPECT_FALSE(pool.failed_before(1));
  EXPECT_EQ(content_of("fine"), "fine");
  EXPECT_EQ(content_of("bad"), "wrong"); // an unfiltered file stays, unverified
  EXPECT_FALSE(fs::exists(tmp / "after"));
}

} // namespace
} // namespace brv::extract
