#include <platform/file.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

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

} // namespace
} // namespace brv::platform
