/*
 * Checks directory listing, tree walks, file identity, overlong paths and recursive removal
 * against a real Linux file system. Trees too deep for a single system call are built by
 * make_chain, which goes down one descriptor at a time; remove_chain takes such a tree down again
 * where the test does not remove it itself. The walk and removal tests compare open_descriptors
 * before and after the call to show that nothing stays open. Expected messages carry Linux error
 * numbers.
 */
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <support/temp_dir.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

namespace brv::platform {
namespace {

namespace fs = std::filesystem;

// Counts the entries of /proc/self/fd. The descriptor that reads this directory is counted too, so
// a result is only good for comparison with another one taken the same way. If the directory can't
// be opened, the count is 0.
long open_descriptors()
{
  std::error_code ec;
  return static_cast<long>(
    std::distance(fs::directory_iterator("/proc/self/fd", ec), fs::directory_iterator()));
}

// Keyed by name, so the order of the listing does not matter; each pair holds is_dir first and
// is_symlink second.
std::map<std::string, std::pair<bool, bool>> kinds_of(const std::vector<DirectoryItem>& items)
{
  std::map<std::string, std::pair<bool, bool>> out;
  for (const DirectoryItem& item : items) {
    out[item.name.string()] = { item.is_dir, item.is_symlink };
  }
  return out;
}

// `depth` folders `name` below `root`, made by relative opens so that the
// whole path may be longer than the system takes in one call; the deepest
// holds a file `leaf` with `content`.
void make_chain(const fs::path& root, const char* name, int depth, const std::string& content)
{
  // A failed ASSERT returns from this helper alone, and Google Test requires a void function for
  // that.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name, 0755), 0);
    // The child is opened while its parent is still open, since the name is resolved relative to
    // the parent; then the parent is closed, so the depth is not bounded by the number of
    // descriptors.
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(child, 0);
    fd = child;
  }
  const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
  ::close(fd);
}

// Removes what make_chain made, bottom up by relative opens.
void remove_chain(const fs::path& root, const char* name, int depth)
{
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // A missing level makes fd -1, which ends the loop, and the check below then returns without
    // removing anything.
    fd = child;
  }
  if (fd < 0) {
    return;
  }
  ::unlinkat(fd, "leaf", 0);
  // After the leaf is gone the deepest folder is empty. Each pass opens the parent through "..",
  // then removes the folder just left by its name, which empties the parent for the next pass.
  // After `depth` passes fd is root itself, which stays.
  for (int i = 0; i < depth; ++i) {
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
    ::unlinkat(fd, name, AT_REMOVEDIR);
  }
  ::close(fd);
}

// A link to a folder counts as a link and not as a folder, a dangling link is still listed, and a
// pipe is neither folder nor link.
TEST(ListDirectory, NamesAndKindsWithoutDotEntries)
{
  test::TempDir tmp;
  tmp.write("d/file.txt", "x");
  fs::create_directories(tmp / "d" / "sub");
  fs::create_directory_symlink(tmp / "d" / "sub", tmp / "d" / "to_sub");
  fs::create_symlink(tmp / "nowhere", tmp / "d" / "dangling");
  ::mkfifo((tmp / "d" / "pipe").c_str(), 0600);

  auto items = list_directory(tmp / "d");
  ASSERT_TRUE(items) << items.error().message;
  const std::map<std::string, std::pair<bool, bool>> expected{
    { "file.txt", { false, false } }, { "sub", { true, false } },   { "to_sub", { false, true } },
    { "dangling", { false, true } },  { "pipe", { false, false } },
  };
  EXPECT_EQ(kinds_of(*items), expected);
  // The listing of a folder reached through a link is the folder's own.
  auto through_link = list_directory(tmp / "d" / "to_sub");
  ASSERT_TRUE(through_link);
  // "sub" is empty, so an empty listing shows that the link was followed to it.
  EXPECT_TRUE(through_link->empty());
}

TEST(ListDirectory, StatusOnRequestIsTheItemsOwn)
{
  test::TempDir tmp;
  tmp.write("d/file.txt", "12345");
  fs::create_directories(tmp / "d" / "sub");
  fs::create_symlink(tmp / "d" / "file.txt", tmp / "d" / "link");
  ::mkfifo((tmp / "d" / "pipe").c_str(), 0600);

  auto plain = list_directory(tmp / "d");
  ASSERT_TRUE(plain);
  // Without the request no item carries a status, so callers must ask before they read it.
  for (const DirectoryItem& item : *plain) {
    EXPECT_FALSE(item.status) << item.name;
  }
  auto items = list_directory(tmp / "d", WithStatus::yes);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 4u);
  for (const DirectoryItem& item : *items) {
    ASSERT_TRUE(item.status) << item.name;
    // symlink_status describes the link and not its target, so for "link" the size compared is
    // that of the link itself, not the 5 bytes of file.txt.
    auto own = platform::symlink_status(tmp / "d" / item.name);
    ASSERT_TRUE(own);
    EXPECT_EQ(item.status->type, own->type) << item.name;
    EXPECT_EQ(item.status->size, own->size) << item.name;
    EXPECT_EQ(item.status->modified_seconds, own->modified_seconds) << item.name;
    EXPECT_EQ(item.is_dir, own->type == FileType::Directory) << item.name;
    EXPECT_EQ(item.is_symlink, own->type == FileType::Symlink) << item.name;
  }
}

// The message names the folder before the system's own text. The category is Other even for a
// missing folder, whereas file_identity reports NotFound for a missing file.
TEST(ListDirectory, FailuresNameTheFolder)
{
  test::TempDir tmp;
  const fs::path file = tmp.write("file", "x");
  const std::vector<std::pair<fs::path, std::string>> cases{
    { tmp / "missing", "No such file or directory (os error 2)" },
    { file, "Not a directory (os error 20)" },
  };
  for (const auto& [path, text] : cases) {
    auto items = list_directory(path);
    ASSERT_FALSE(items) << path;
    EXPECT_EQ(items.error().message, "IO error for operation on " + path.string() + ": " + text);
    EXPECT_EQ(items.error().category, ErrorCategory::Other);
  }
}

TEST(Walk, OrderAndDescriptorsDoNotGrowWithDepth)
{
  test::TempDir tmp;
  fs::path deep = tmp / "t";
  for (int i = 0; i < 300; ++i) {
    deep /= "d";
  }
  fs::create_directories(deep);
  tmp.write("t/a.txt", "a");
  tmp.write("t/d/b.txt", "b");
  fs::create_directories(tmp / "t" / "e");
  fs::create_symlink(tmp / "t" / "d", tmp / "t" / "e" / "link");

  // The walk keeps the folders of the first levels open, and no more: as
  // many descriptors 100 levels down as 300 levels down, and none after.
  fs::path level_100 = tmp / "t";
  for (int i = 0; i < 100; ++i) {
    level_100 /= "d";
  }
  const long before = open_descriptors();
  // Both counts stay at -1 until the visitor reaches the level in question; the exact number of
  // visits checked below rules out that neither was reached.
  long open_at_100 = -1;
  long deepest_open = -1;
  std::vector<fs::path> seen;
  auto walked = walk(tmp / "t", FollowRootLink::no, [&](const WalkEntry& entry) -> Status {
    seen.push_back(entry.path);
    if (entry.path == level_100) {
      open_at_100 = open_descriptors();
    }
    if (entry.path == deep) {
      deepest_open = open_descriptors();
    }
    EXPECT_EQ(entry.is_symlink, entry.path.filename() == "link") << entry.path;
    return {};
  });
  ASSERT_TRUE(walked) << walked.error().message;
  // An equal count at levels 100 and 300 shows that the number of open folders has stopped growing
  // by level 100; the next check bounds it at 40 above the start.
  EXPECT_EQ(deepest_open, open_at_100);
  EXPECT_LE(deepest_open, before + 40);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(seen.size(), 1u + 300 + 2 + 2); // root, folders, two files, e and its link
  EXPECT_EQ(seen.front(), tmp / "t");
  // Each folder comes before everything below it, and a folder's contents
  // come together, right after it.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const fs::path parent = seen[i].parent_path();
    const auto at = std::find(seen.begin(), seen.end(), parent);
    // The first entry is the root, whose parent is not part of the walk.
    if (i > 0) {
      ASSERT_NE(at, seen.end()) << seen[i];
      EXPECT_LT(at - seen.begin(), static_cast<std::ptrdiff_t>(i));
      // Whatever was visited between a folder and one of its items must itself lie below that
      // folder. The mismatch compares whole path components: it reaches parent.end() only if all
      // of parent is a prefix. Between t and t/e, for example, t/d/b.txt is allowed because it
      // starts with t.
      for (auto it = at + 1; it != seen.begin() + static_cast<std::ptrdiff_t>(i); ++it) {
        EXPECT_TRUE(it->parent_path() == parent ||
                    std::mismatch(parent.begin(), parent.end(), it->begin()).first == parent.end())
          << *it << " between " << parent << " and " << seen[i];
      }
    }
  }
}

TEST(Walk, RootLinkAndVisitorError)
{
  test::TempDir tmp;
  tmp.write("d/a", "a");
  tmp.write("d/b", "b");
  fs::create_directory_symlink(tmp / "d", tmp / "link");

  std::vector<WalkEntry> seen;
  const auto record = [&](const WalkEntry& e) -> Status {
    seen.push_back(e);
    return {};
  };
  // Not followed, the root link is the only entry, reported as a link.
  ASSERT_TRUE(walk(tmp / "link", FollowRootLink::no, record));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].is_symlink);
  seen.clear();
  ASSERT_TRUE(walk(tmp / "link", FollowRootLink::yes, record));
  // Followed, the root counts as a folder and its two files are visited as well. Their paths keep
  // the name of the link instead of that of its target.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].is_dir);
  EXPECT_EQ(seen[1].path.parent_path(), tmp / "link");

  int visits = 0;
  auto stopped = walk(tmp / "d", FollowRootLink::no, [&](const WalkEntry&) -> Status {
    // The tree has three entries, so an error on the second visit must stop the walk before the
    // third and come back unchanged to the caller.
    return ++visits == 2 ? fail(ErrorCategory::InvalidInput, "stop") : Status{};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stop");
  EXPECT_EQ(visits, 2);
}

// The two files have the same content but different identities, so identity does not depend on
// what a file holds.
TEST(FileIdentity, SameFileByAnyPathOnly)
{
  test::TempDir tmp;
  const fs::path a = tmp.write("d/a", "same");
  const fs::path b = tmp.write("d/b", "same");
  fs::create_hard_link(a, tmp / "hard");
  fs::create_directory_symlink(tmp / "d", tmp / "via");

  auto id_a = file_identity(a);
  ASSERT_TRUE(id_a) << id_a.error().message;
  // A hard link, a path through a linked folder and a path with a "." component all reach the same
  // file.
  for (const fs::path& other : { tmp / "hard", tmp / "via" / "a", tmp / "d" / "." / "a" }) {
    auto id = file_identity(other);
    ASSERT_TRUE(id) << other;
    EXPECT_EQ(*id, *id_a) << other;
  }
  EXPECT_NE(*file_identity(b), *id_a);
  EXPECT_NE(*file_identity(tmp / "d"), *id_a);
  // The final link is followed here: "via" has the identity of the folder it points to.
  EXPECT_EQ(*file_identity(tmp / "via"), *file_identity(tmp / "d"));

  auto file = File::open_read(tmp / "hard");
  ASSERT_TRUE(file);
  // An open file and a path give comparable identities, even when the file was opened by its other
  // name.
  EXPECT_EQ(*file->identity(), *id_a);

  auto missing = file_identity(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().category, ErrorCategory::NotFound);
}

TEST(LongPaths, ReachedBeyondTheSystemLimit)
{
  test::TempDir tmp;
  constexpr int depth = 1200; // "abcd/" 1,200 times: 6,000 bytes
  make_chain(tmp.path(), "abcd", depth, "MZ content");
  fs::path folder = tmp.path();
  for (int i = 0; i < depth; ++i) {
    folder /= "abcd";
  }
  const fs::path leaf = folder / "leaf";
  // Guards the test itself: if the path were within PATH_MAX, the calls below would prove nothing
  // about long paths.
  ASSERT_GT(leaf.native().size(), static_cast<std::size_t>(PATH_MAX));

  auto st = platform::status(leaf);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(st->type, FileType::Regular);
  // "MZ content" is 10 bytes long.
  EXPECT_EQ(st->size, 10u);
  EXPECT_EQ(platform::symlink_status(folder)->type, FileType::Directory);
  auto items = list_directory(folder);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].name, "leaf");
  auto file = File::open_read(leaf);
  ASSERT_TRUE(file) << file.error().message;
  std::string head(10, '\0');
  ASSERT_TRUE(util::read_exact(*file, std::as_writable_bytes(std::span(head))));
  EXPECT_EQ(head, "MZ content");
  EXPECT_EQ(*file_identity(leaf), *file->identity());

  // The same relative to the current folder.
  const fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the result is
  // asserted; a failing ASSERT returns at once and would otherwise leave later tests in the
  // temporary directory.
  fs::current_path(tmp.path());
  auto relative = platform::status(leaf.lexically_relative(tmp.path()));
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().message;
  EXPECT_EQ(relative->size, 10u);

  // A missing item and a single name longer than any path still fail as
  // the system says.
  EXPECT_EQ(platform::status(folder / "missing").error().message,
            "No such file or directory (os error 2)");
  // A single name can't be split at a separator, so walking the path in pieces does not help and
  // the system's error must come through.
  const std::string huge_name(PATH_MAX + 10, 'n');
  EXPECT_EQ(platform::status(folder / huge_name).error().message,
            "File name too long (os error 36)");
  remove_chain(tmp.path(), "abcd", depth);
}

TEST(RemoveAll, DeepTreesAndLinksWithoutFollowingThem)
{
  test::TempDir tmp;
  const fs::path kept = tmp.write("outside/kept.txt", "k");
  tmp.write("t/a.txt", "a");
  fs::create_directory_symlink(tmp / "outside", tmp / "t" / "to_outside");
  fs::create_symlink(tmp / "nowhere", tmp / "t" / "dangling");
  // 1,000 levels of "/abcd" add 5,000 bytes, more than PATH_MAX, so the removal can't rely on
  // whole paths.
  make_chain(tmp / "t", "abcd", 1000, "leaf"); // 5,000 bytes deep

  const long before = open_descriptors();
  auto removed = platform::remove_all(tmp / "t");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_FALSE(exists_no_follow(tmp / "t"));
  // The link to_outside was removed as a link; following it would have deleted this file.
  EXPECT_TRUE(fs::exists(kept));

  EXPECT_TRUE(platform::remove_all(tmp / "t")); // nothing there is fine
  // Named directly, the file that survived above is removed too.
  EXPECT_TRUE(platform::remove_all(kept));      // a single file
  EXPECT_FALSE(fs::exists(kept));
}

} // namespace
} // namespace brv::platform
