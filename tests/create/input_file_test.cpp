#include <create/collect.hpp>
#include <create/hash.hpp>
#include <create/input_file.hpp>
#include <create/solid_stream.hpp>
#include <platform/fs.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace brv::create {
namespace {

namespace fs = std::filesystem;

const std::string CONTENT = "the content the walk saw";
const std::string CHANGED = "File changed while being archived: in/sub/b.txt";

// The walk has seen in/sub/b.txt; then its path comes to lead elsewhere.
// Outside the inputs lies a file of the same name, size and content, so
// that neither the byte count nor the digest could tell the difference.
struct Swap
{
  const char* name;
  std::function<void(const test::TempDir&)> apply;
};

const std::vector<Swap>& swaps()
{
  static const std::vector<Swap> all{
    { "file replaced by a link to an outside file",
      [](const test::TempDir& t) {
        fs::remove(t / "in/sub/b.txt");
        fs::create_symlink(t / "outside/b.txt", t / "in/sub/b.txt");
      } },
    { "file replaced by a FIFO that no one writes",
      [](const test::TempDir& t) {
        fs::remove(t / "in/sub/b.txt");
        ASSERT_EQ(::mkfifo((t / "in/sub/b.txt").c_str(), 0600), 0);
      } },
    { "file replaced by another file of the same content",
      [](const test::TempDir& t) { fs::rename(t.write("b.new", CONTENT), t / "in/sub/b.txt"); } },
    { "file replaced by a folder",
      [](const test::TempDir& t) {
        fs::remove(t / "in/sub/b.txt");
        fs::create_directory(t / "in/sub/b.txt");
      } },
    { "folder above replaced by a link to an outside folder",
      [](const test::TempDir& t) {
        fs::rename(t / "in/sub", t / "sub.old");
        fs::create_directory_symlink(t / "outside", t / "in/sub");
      } },
  };
  return all;
}

// The inputs collected as create collects them, with b.txt's entry.
CollectedInputs walked(const test::TempDir& tmp)
{
  tmp.write("in/a.txt", "first");
  tmp.write("in/sub/b.txt", CONTENT);
  tmp.write("outside/b.txt", CONTENT);
  Result<CollectedInputs> collected = collect_inputs(tmp / "o.brv", { tmp / "in" });
  EXPECT_TRUE(collected) << collected.error().message;
  return collected ? std::move(*collected) : CollectedInputs{};
}

const InputEntry& entry_b(const CollectedInputs& collected)
{
  for (const InputEntry& entry : collected.entries) {
    if (entry.relative_path == "in/sub/b.txt") {
      return entry;
    }
  }
  ADD_FAILURE() << "in/sub/b.txt not collected";
  return collected.entries.front();
}

TEST(OpenInput, OpensOnlyTheFileTheWalkSaw)
{
  {
    test::TempDir tmp;
    const CollectedInputs collected = walked(tmp);
    const InputEntry& b = entry_b(collected);
    Result<std::optional<platform::File>> file = open_input(b.source, b.identity);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->has_value());
    std::string read(64, '\0');
    Result<std::size_t> n = (*file)->read(std::as_writable_bytes(std::span(read)));
    ASSERT_TRUE(n);
    EXPECT_EQ(read.substr(0, *n), CONTENT);
  }
  for (const Swap& swap : swaps()) {
    SCOPED_TRACE(swap.name);
    test::TempDir tmp;
    const CollectedInputs collected = walked(tmp);
    swap.apply(tmp);
    const InputEntry& b = entry_b(collected);
    Result<std::optional<platform::File>> file = open_input(b.source, b.identity);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_FALSE(file->has_value());
  }
  // A file removed meanwhile fails as the system says.
  test::TempDir tmp;
  const CollectedInputs collected = walked(tmp);
  fs::remove(tmp / "in/sub/b.txt");
  const InputEntry& b = entry_b(collected);
  Result<std::optional<platform::File>> file = open_input(b.source, b.identity);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "No such file or directory (os error 2)");
}

// Swapped between the walk and the hashing pass: the pass fails, whatever
// the number of hashing threads, and never waits on the FIFO.
TEST(OpenInput, HashingRefusesAnInputSwappedAfterTheWalk)
{
  for (const Swap& swap : swaps()) {
    for (unsigned threads : { 1u, 4u }) {
      SCOPED_TRACE(std::string(swap.name) + ", threads " + std::to_string(threads));
      test::TempDir tmp;
      CollectedInputs collected = walked(tmp);
      swap.apply(tmp);
      auto records =
        hash_entries(collected.entries, collected.total, false, system_progress_clock(), threads);
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().message, CHANGED);
    }
  }
}

// Swapped between the hashing pass and the solid stream: the stream ends
// with the error where b.txt's bytes would come, after a.txt's.
TEST(OpenInput, SolidStreamRefusesAnInputSwappedAfterHashing)
{
  for (const Swap& swap : swaps()) {
    SCOPED_TRACE(swap.name);
    test::TempDir tmp;
    CollectedInputs collected = walked(tmp);
    auto records = hash_entries(collected.entries, collected.total, false);
    ASSERT_TRUE(records) << records.error().message;
    std::vector<util::Digest> digests;
    for (const format::FileMetadata& record : *records) {
      digests.push_back(record.blake3_hash);
    }
    swap.apply(tmp);
    SolidInputStream stream(std::move(collected.entries), std::move(digests), nullptr, false,
                            collected.total);
    std::string delivered;
    std::vector<std::byte> buffer(1024);
    for (;;) {
      Result<std::size_t> n = stream.read(buffer);
      if (!n) {
        EXPECT_EQ(n.error().message, CHANGED);
        break;
      }
      ASSERT_NE(*n, 0u) << "the stream ended without an error";
      delivered.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    EXPECT_EQ(delivered, "first");
  }
}

} // namespace
} // namespace brv::create
