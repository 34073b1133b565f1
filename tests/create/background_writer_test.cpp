#include <create/background_writer.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <tuple>

namespace brv::create {
namespace {

// Pieces smaller and larger than the buffers, and buffers taking turns:
// the file holds every byte, in order, once flushed.
TEST(BackgroundWriter, KeepsEveryByteInOrder)
{
  test::TempDir tmp;
  // Buffers of a whole number of blocks go out as direct writes where the
  // file takes them.
  for (const auto& [buffer_size, buffers, direct] :
       { std::tuple{ 1000u, 1u, false }, std::tuple{ 1000u, 3u, false },
         std::tuple{ 8192u, 3u, true } }) {
    const auto path = tmp / ("out" + std::to_string(buffer_size) + "-" + std::to_string(buffers));
    auto file = platform::File::create(path);
    ASSERT_TRUE(file);
    if (direct) {
      (void)file->begin_direct_writes();
    }
    std::vector<std::byte> expected;
    {
      BackgroundWriter writer(*file, buffer_size, buffers);
      for (std::size_t size : { 0u, 1u, 999u, 1000u, 1001u, 7777u, 3u, 250000u }) {
        std::vector<std::byte> piece(size);
        for (std::size_t i = 0; i < size; ++i) {
          piece[i] = static_cast<std::byte>((expected.size() + i) * 7 % 251);
        }
        ASSERT_TRUE(writer.write_all(piece));
        expected.insert(expected.end(), piece.begin(), piece.end());
      }
      ASSERT_TRUE(writer.flush());
      ASSERT_TRUE(file->close_checked());
    }
    EXPECT_EQ(test::read_file(path), expected) << buffer_size << " bytes, " << buffers;
  }
}

// A write the system refuses fails a later write or the flush, never
// silently.
TEST(BackgroundWriter, ReportsAFailedWrite)
{
  test::TempDir tmp;
  const auto path = tmp.write("in", "x");
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  BackgroundWriter writer(*file, 100, 2);
  std::vector<std::byte> piece(1000);
  Status status = writer.write_all(piece);
  if (status) {
    status = writer.flush();
  }
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Bad file descriptor (os error 9)");
  EXPECT_FALSE(writer.flush());
}

} // namespace
} // namespace brv::create
