#include <platform/file.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brv::platform {
namespace {

std::string read_text(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FileSync, KeepsTheWrittenDataAndTheFileUsableAndFailsOnceClosed)
{
  const test::TempDir tmp;
  auto file = File::create(tmp / "out.bin");
  ASSERT_TRUE(file) << file.error().message;
  const std::string first = "first part;";
  ASSERT_TRUE(file->write_all(std::as_bytes(std::span(first))));
  ASSERT_TRUE(file->sync());
  // The file stays open and writable after a sync.
  const std::string second = "second part";
  ASSERT_TRUE(file->write_all(std::as_bytes(std::span(second))));
  ASSERT_TRUE(file->sync());
  auto size = file->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, first.size() + second.size());

  File moved = std::move(*file);
  EXPECT_FALSE(file->sync()); // nothing open any more
  ASSERT_TRUE(moved.close_checked());
  EXPECT_FALSE(moved.sync());
  EXPECT_EQ(read_text(tmp / "out.bin"), first + second);
}

// Where the file system takes direct writes, aligned pieces go straight to
// the device and any other piece through the cache, as does everything
// after it; the file holds every byte either way.
TEST(FileDirectWrites, KeepEveryByteWhateverTheAlignment)
{
  const test::TempDir tmp;
  auto file = File::create(tmp / "out.bin");
  ASSERT_TRUE(file) << file.error().message;
  const std::size_t alignment = file->begin_direct_writes();
  EXPECT_EQ(file->direct_write_alignment(), alignment);
  const std::size_t block = alignment == 0 ? 4096 : alignment;
  // An aligned buffer: two blocks from an aligned address inside it.
  std::vector<std::byte> storage(4 * block);
  const std::size_t skip =
    (block - reinterpret_cast<std::uintptr_t>(storage.data()) % block) % block;
  const std::span<std::byte> aligned = std::span(storage).subspan(skip, 2 * block);
  std::string expected;
  const auto write = [&](std::span<const std::byte> piece) {
    ASSERT_TRUE(file->write_all(piece));
    expected.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  };
  for (std::size_t i = 0; i < aligned.size(); ++i) {
    aligned[i] = static_cast<std::byte>(i * 7 % 251);
  }
  write(aligned);
  EXPECT_EQ(file->direct_write_alignment(), alignment);
  write(aligned.first(3)); // not a whole block: through the cache from here
  EXPECT_EQ(file->direct_write_alignment(), 0u);
  write(aligned);
  ASSERT_TRUE(file->sync());
  File moved = std::move(*file);
  ASSERT_TRUE(moved.close_checked());
  EXPECT_EQ(read_text(tmp / "out.bin"), expected);
}

} // namespace
} // namespace brv::platform
