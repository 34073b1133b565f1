/*
 * Exercises Folder, whose calls take paths relative to a directory opened once, against real files
 * in a temporary directory. Each test opens that directory with Folder::open, acts through the
 * handle, and checks many of the outcomes from outside by whole path, with std::filesystem or
 * test::read_file, so that the class is not its own only witness. Failures are compared as text
 * through message_of, which ties the expected strings to Linux error numbers.
 */
#include <platform/folder.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace brv::platform {
namespace {

namespace fs = std::filesystem;

// Gives success a text of its own, "ok", so that an expected failure that succeeds shows up as a
// plain text mismatch and error() is read only when there is an error.
std::string message_of(const Status& status)
{
  return status ? std::string("ok") : status.error().message;
}

// The same for calls that return a value; the value itself is ignored.
template<class T>
std::string message_of(const Result<T>& result)
{
  return result ? std::string("ok") : result.error().message;
}

// A final link is never followed by the calls that make or open things;
// status reports it as a link.
TEST(Folder, FinalLinksAreNotFollowed)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "real");
  tmp.write("file", "x");
  fs::create_directory_symlink(tmp / "real", tmp / "dir_link");
  fs::create_symlink(tmp / "file", tmp / "file_link");
  Result<Folder> root = Folder::open(tmp.path());
  ASSERT_TRUE(root);

  EXPECT_EQ(root->status("dir_link")->type, FileType::Symlink);
  EXPECT_EQ(root->status("real")->type, FileType::Directory);
  EXPECT_EQ(root->status("missing").error().category, ErrorCategory::NotFound);
  // Only the failure is checked here, not its text, while the plain file on the next line must
  // fail with one exact message.
  EXPECT_FALSE(root->open_folder("dir_link"));
  EXPECT_EQ(message_of(root->open_folder("file")), "Not a directory (os error 20)");
  // create_file truncates, so following this link would empty "file"; its content is checked
  // below.
  EXPECT_FALSE(root->create_file("file_link"));
  EXPECT_EQ(message_of(root->create_file("real")), "Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(tmp / "file"), test::bytes_of("x"));
  // The destination itself may be reached through a link.
  EXPECT_TRUE(Folder::open(tmp / "dir_link"));
}

// Nor is a link between the components of a longer path: every call that
// takes one refuses it, and nothing is made or written where it leads.
TEST(Folder, LinksOnTheWayAreNotFollowed)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "real" / "sub");
  tmp.write("real/sub/file", "x");
  // dir_link and real lead to the same folder, so each path refused below would name a real place
  // if the link were followed.
  fs::create_directory_symlink(tmp / "real", tmp / "dir_link");
  Result<Folder> root = Folder::open(tmp.path());
  ASSERT_TRUE(root);
  const std::string refused = "Too many levels of symbolic links (os error 40)";
  EXPECT_EQ(message_of(root->open_folder("dir_link/sub")), refused);
  EXPECT_EQ(message_of(root->status("dir_link/sub")), refused);
  EXPECT_EQ(message_of(root->make_folder("dir_link/new")), refused);
  EXPECT_EQ(message_of(root->create_file("dir_link/sub/file")), refused);
  EXPECT_EQ(message_of(root->open_file("dir_link/sub/file")), refused);
  EXPECT_EQ(message_of(root->create_new_file("dir_link/new_file")), refused);
  EXPECT_EQ(message_of(root->remove_file("dir_link/sub/file")), refused);
  EXPECT_EQ(test::read_file(tmp / "real" / "sub" / "file"), test::bytes_of("x"));
  // The one entry left is "sub": neither "new" nor "new_file" was made behind the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "real"), fs::directory_iterator()), 1);
  // The same folder opens by its real name, so the refusals above come from the link alone.
  EXPECT_TRUE(root->open_folder("real/sub"));
}

// open_file keeps what is there for the caller to judge; create_new_file
// takes only a free name.
TEST(Folder, OpensWithoutTruncatingAndCreatesExclusively)
{
  test::TempDir tmp;
  tmp.write("old", "kept");
  Result<Folder> root = Folder::open(tmp.path());
  ASSERT_TRUE(root);
  {
    Result<File> old = root->open_file("old");
    ASSERT_TRUE(old);
    // "kept" has four bytes; a size of 0 here would mean that opening had truncated the file.
    EXPECT_EQ(old->status()->size, 4u);
    EXPECT_EQ(old->status()->links, 1u);
  }
  EXPECT_EQ(test::read_file(tmp / "old"), test::bytes_of("kept"));
  // A second name for the same file raises its link count from 1 to 2, which both the open file
  // and the folder's status must report.
  fs::create_hard_link(tmp / "old", tmp / "other");
  {
    Result<File> old = root->open_file("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status()->links, 2u);
    EXPECT_EQ(root->status("old")->links, 2u);
    // Without this, writing the one byte "z" would replace only part of the four bytes of "kept"
    // and leave the rest behind it.
    ASSERT_TRUE(old->truncate());
    ASSERT_TRUE(old->write_all(test::bytes_of("z")));
  }
  // The one file, whatever its name: replacing it is for the caller.
  EXPECT_EQ(test::read_file(tmp / "other"), test::bytes_of("z"));
  Result<File> made = root->open_file("made");
  ASSERT_TRUE(made);
  // The fallback of 1 keeps a failed size() from passing as an empty file.
  EXPECT_EQ(made->size().value_or(1), 0u);
  EXPECT_EQ(message_of(root->create_new_file("made")), "File exists (os error 17)");
  EXPECT_TRUE(root->create_new_file("fresh"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "fresh"));
}

TEST(Folder, MakesOpensCreatesRenamesAndRemoves)
{
  test::TempDir tmp;
  Result<Folder> root = Folder::open(tmp.path());
  ASSERT_TRUE(root);
  // make_folder yields true when it made the folder and false when it was already there. Each
  // fallback is the opposite of the expected value, so an error fails the check in both cases.
  EXPECT_EQ(root->make_folder("a").value_or(false), true);
  EXPECT_EQ(root->make_folder("a").value_or(true), false);
  EXPECT_EQ(root->make_folder("a/b").value_or(false), true);
  Result<Folder> b = root->open_folder("a/b");
  ASSERT_TRUE(b);
  {
    Result<File> file = b->create_file("f");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(test::bytes_of("one")));
  }
  EXPECT_EQ(test::read_file(tmp / "a" / "b" / "f"), test::bytes_of("one"));
  // create_file truncates.
  ASSERT_TRUE(root->create_file("a/b/f"));
  EXPECT_EQ(fs::file_size(tmp / "a" / "b" / "f"), 0u);

  // A set, so a name handed out twice would leave fewer than 20 entries.
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    Result<Folder::UniqueFile> unique = b->create_unique_file(".part-");
    ASSERT_TRUE(unique) << unique.error().message;
    EXPECT_TRUE(unique->name.starts_with(".part-"));
    // The prefix ".part-" is 6 characters long, so at least 9 more must follow it.
    EXPECT_GT(unique->name.size(), 6u + 8u);
    names.insert(unique->name);
  }
  EXPECT_EQ(names.size(), 20u);

  // A temporary file moves to another folder under its name, never onto
  // something there.
  Result<Folder::UniqueFile> moving = root->create_unique_file(".part-");
  ASSERT_TRUE(moving);
  // The call is made on the folder that holds the file and takes the destination as its second
  // argument; the way back below swaps the two.
  EXPECT_EQ(root->move_temporary(*moving, *b).value_or(false), true);
  EXPECT_TRUE(fs::exists(tmp / "a" / "b" / moving->name));
  EXPECT_FALSE(fs::exists(tmp / moving->name));
  ASSERT_TRUE(root->create_new_file(moving->name));
  // The name is now taken in root, so the move reports false, which is not an error, and the file
  // stays where it was in b. The fallback of true keeps a real error from looking like this
  // refusal.
  EXPECT_EQ(b->move_temporary(*moving, *root).value_or(true), false);
  EXPECT_TRUE(fs::exists(tmp / "a" / "b" / moving->name));
  EXPECT_EQ(fs::file_size(tmp / moving->name), 0u);
  ASSERT_TRUE(b->remove_file(moving->name));

  // "f" still exists from the truncation above, so this rename replaces an existing file, unlike
  // move_temporary. The set keeps the old name, which lets the next line check that it is gone.
  ASSERT_TRUE(b->rename(*names.begin(), "f"));
  EXPECT_FALSE(fs::exists(tmp / "a" / "b" / *names.begin()));
  ASSERT_TRUE(b->remove_file("f"));
  EXPECT_FALSE(fs::exists(tmp / "a" / "b" / "f"));
  EXPECT_EQ(message_of(b->remove_file("f")), "No such file or directory (os error 2)");
}

// Relative paths far beyond the system's limit on one path are walked in
// pieces.
TEST(Folder, RelativePathsOfAnyLength)
{
  test::TempDir tmp;
  Result<Folder> root = Folder::open(tmp.path());
  ASSERT_TRUE(root);
  std::string relative;
  // 800 names of 9 characters and 799 separators make 7,999 bytes, well over Linux's PATH_MAX of
  // 4,096. Each pass hands the whole path so far to root, so the lengths on both sides of the
  // limit are covered.
  for (int depth = 0; depth < 800; ++depth) {
    relative += relative.empty() ? "levelname" : "/levelname";
    ASSERT_EQ(root->make_folder(relative).value_or(false), true) << depth;
  }
  ASSERT_GT(relative.size(), 7900u);
  Result<File> file = root->create_file(relative + "/deep.txt");
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->write_all(test::bytes_of("deep")));
  EXPECT_EQ(root->status(relative + "/deep.txt")->type, FileType::Regular);
  Result<Folder> deep = root->open_folder(relative);
  ASSERT_TRUE(deep) << deep.error().message;
  // From the deep handle a single short name is enough, and it must reach the file that was
  // written through the long path.
  EXPECT_EQ(deep->status("deep.txt")->size, 4u);
  EXPECT_TRUE(root->remove_file(relative + "/deep.txt"));
  // The handle opened before the removal sees its effect, so both ways lead to one folder.
  EXPECT_EQ(deep->status("deep.txt").error().category, ErrorCategory::NotFound);
}

} // namespace
} // namespace brv::platform
