#include <extract/containment.hpp>
#include <platform/os_error.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brv::extract {
namespace {

namespace fs = std::filesystem;

// Links planted below the destination, and where paths through them lead.
class Planted : public ::testing::Test
{
protected:
  struct Case
  {
    std::string relative_path;
    std::optional<std::string> error; // nothing when contained
  };

  static constexpr const char* ESCAPES = "Extraction path escapes destination";

  void SetUp() override
  {
    fs::create_directories(dest / "plain" / "deeper");
    fs::create_directories(dest / "target" / "deeper");
    fs::create_directories(tmp / "outside");
    fs::create_directory_symlink(dest / "target", dest / "inward");
    fs::create_directory_symlink(tmp / "outside", dest / "target" / "out");
    fs::create_directory_symlink(tmp / "outside", dest / "plain" / "out");
    fs::create_directory_symlink("../../..", dest / "plain" / "deeper" / "up");
    fs::create_symlink(tmp / "nowhere", dest / "dangling");
  }

  // Every link on the way must be followed, wherever it stands and wherever
  // it leads, and plain folders must add their names unchanged.
  const std::vector<Case> cases = {
    { "plain/deeper/file", std::nullopt },
    { "missing/below/file", std::nullopt },
    { "inward/file", std::nullopt },        // a link that stays inside
    { "inward/deeper/file", std::nullopt }, // a plain folder behind it
    { "inward/out/file", ESCAPES },         // then out
    { "plain/out/file", ESCAPES },
    { "plain/deeper/up", ESCAPES }, // relative link
    { "plain/deeper/up/x", ESCAPES },
    { "dangling/x", "No such file or directory (os error 2)" },
  };

  test::TempDir tmp;
  const fs::path dest = tmp / "dest";
};

template<class T>
Status status_of(const Result<T>& result)
{
  return result ? Status() : Status(std::unexpected(result.error()));
}

void expect_verdict(const Status& status, const std::optional<std::string>& error)
{
  if (error) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, *error);
  } else {
    EXPECT_TRUE(status) << status.error().message;
  }
}

TEST_F(Planted, OneCheckPerCall)
{
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative_path);
    expect_verdict(check_contained(dest, c.relative_path), c.error);
  }
}

// One destination for all paths, twice over and in both directions: what
// was proven for one path never changes the verdict on another.
TEST_F(Planted, VerdictsDoNotDependOnWhatWasProvenBefore)
{
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = round == 0 ? cases[i] : cases[cases.size() - 1 - i];
      SCOPED_TRACE(c.relative_path);
      expect_verdict(place->check(c.relative_path), c.error);
      expect_verdict(status_of(place->file_target(c.relative_path)), c.error);
    }
  }
  // Creating went only where the verdict allowed.
  EXPECT_TRUE(fs::is_directory(dest / "missing" / "below"));
  EXPECT_TRUE(fs::is_directory(dest / "target" / "deeper"));
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

TEST_F(Planted, FoldersAndFilesThroughLinks)
{
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  EXPECT_TRUE(place->make_folder("inward/new/er"));
  EXPECT_TRUE(fs::is_directory(dest / "target" / "new" / "er"));
  expect_verdict(place->make_folder("inward/out"), ESCAPES);
  expect_verdict(place->make_folder("plain/deeper/up/new"), ESCAPES);
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));

  // A link to a file inside is written through; one to a folder is no file.
  tmp.write("dest/target/real.txt", "old");
  fs::create_symlink("target/real.txt", dest / "file_link");
  fs::create_directory_symlink("target", dest / "folder_link");
  Result<FileTarget> through = place->file_target("file_link");
  ASSERT_TRUE(through) << through.error().message;
  EXPECT_EQ(through->name, "real.txt");
  ASSERT_TRUE(through->create());
  EXPECT_EQ(fs::file_size(dest / "target" / "real.txt"), 0u);
  EXPECT_TRUE(fs::is_symlink(dest / "file_link"));
  Result<FileTarget> folder = place->file_target("folder_link");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->create().error().message, "Is a directory (os error 21)");
  // A folder cannot be made where a file is, nor below one.
  expect_verdict(place->make_folder("target/real.txt"), "Not a directory (os error 20)");
  expect_verdict(place->make_folder("target/real.txt/x"), "Not a directory (os error 20)");
  expect_verdict(status_of(place->file_target("file_link/x")), "Not a directory (os error 20)");
}

// A target that another path may reach too says so; a plain one, made or
// existing, does not.
TEST_F(Planted, TargetsThatMayBeShared)
{
  tmp.write("dest/plain/single", "1");
  tmp.write("dest/plain/linked", "2");
  fs::create_hard_link(dest / "plain" / "linked", dest / "plain" / "other_name");
  fs::create_symlink("plain/single", dest / "file_link");
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  const std::vector<std::pair<std::string, bool>> targets = {
    { "plain/new", false },        { "plain/single", false },
    { "fresh/folder/new", false }, { "plain/linked", false }, // replaced by a file of its own
    { "file_link", true },                                    // a final link followed
    { "inward/new", true },                                   // through a linked folder
    { "inward/deeper/new", true },                            // below one
    { "inward/made/new", true },                              // below a folder made through one
    { "target/new", false }, // the real path: the linked one says it
  };
  for (const auto& [path, shared] : targets) {
    Result<FileTarget> target = place->file_target(path);
    ASSERT_TRUE(target) << path << ": " << target.error().message;
    EXPECT_EQ(target->shared, shared) << path;
  }
}

// More folders in turn than are kept open: each is opened again from the
// nearest open one, and links planted after a folder was proven are still
// seen where they are new.
TEST_F(Planted, ManyFoldersInTurn)
{
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 80; ++i) {
      const std::string folder = "many/f" + std::to_string(i % 40) + "/g" + std::to_string(i);
      Result<FileTarget> target = place->file_target(folder + "/file" + std::to_string(round));
      ASSERT_TRUE(target) << folder << ": " << target.error().message;
      ASSERT_TRUE(target->create());
    }
  }
  for (int i = 0; i < 80; ++i) {
    const fs::path folder =
      dest / "many" / ("f" + std::to_string(i % 40)) / ("g" + std::to_string(i));
    EXPECT_TRUE(fs::is_regular_file(folder / "file2")) << folder;
  }
  fs::create_directory_symlink(tmp / "outside", dest / "many" / "f3" / "late");
  expect_verdict(place->check("many/f3/late/x"), ESCAPES);
  expect_verdict(status_of(place->file_target("many/f3/late/x")), ESCAPES);
}

// A folder that the extraction made and proved, swapped for a link once it
// is no longer held open: paths below it are refused, and nothing reaches
// where the link leads.
TEST_F(Planted, FolderSwappedForALinkAfterItWasProven)
{
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  ASSERT_TRUE(place->make_folder("in/d00/s"));
  ASSERT_TRUE(place->file_target("in/d00/s/first"));
  // More folders after it than are kept open.
  for (int i = 1; i <= 40; ++i) {
    const std::string folder = "in/d" + std::to_string(100 + i) + "/s";
    ASSERT_TRUE(place->make_folder(folder));
    ASSERT_TRUE(place->file_target(folder + "/f"));
  }
  fs::create_directories(tmp / "outside" / "s");
  fs::rename(dest / "in" / "d00", dest / "in" / "moved");
  fs::create_directory_symlink(tmp / "outside", dest / "in" / "d00");

  const std::string refused = "Too many levels of symbolic links (os error 40)";
  Result<FileTarget> target = place->file_target("in/d00/s/later");
  if (target) {
    expect_verdict(status_of(target->create()), refused);
  } else {
    expect_verdict(status_of(target), refused);
  }
  expect_verdict(place->make_folder("in/d00/s/t"), refused);
  EXPECT_TRUE(fs::is_empty(tmp / "outside" / "s"));
}

// A file with other names is never written through: a new file takes its
// place, and the other names, inside or outside, keep what they hold.
TEST_F(Planted, FilesWithOtherNamesAreReplaced)
{
  tmp.write("outside/v", "outside");
  tmp.write("dest/a", "shared");
  fs::create_hard_link(tmp / "outside" / "v", dest / "plain" / "out_link");
  fs::create_hard_link(dest / "a", dest / "b");
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  for (const char* path : { "plain/out_link", "a", "b" }) {
    Result<FileTarget> target = place->file_target(path);
    ASSERT_TRUE(target) << path;
    Result<platform::File> file = target->create();
    ASSERT_TRUE(file) << path << ": " << file.error().message;
    ASSERT_TRUE(file->write_all(test::bytes_of(path)));
  }
  EXPECT_EQ(test::read_file(tmp / "outside" / "v"), test::bytes_of("outside"));
  for (const char* path : { "plain/out_link", "a", "b" }) {
    EXPECT_EQ(test::read_file(dest / path), test::bytes_of(path)) << path;
    EXPECT_EQ(fs::hard_link_count(dest / path), 1u) << path;
  }
}

// Two targets whose paths differ but that reach one file (as names a file
// system folds together do; a hard link made after the first file was
// written stands for that here). Native extraction refuses the second
// before it writes anything, whichever of the two is created first; ZIP
// keeps the later entry's file.
class SameFileTest : public ::testing::Test
{
protected:
  Result<platform::File> create(Destination& place, const std::string& path)
  {
    Result<FileTarget> target = place.file_target(path);
    if (!target) {
      return std::unexpected(target.error());
    }
    return target->create();
  }

  void write(Result<platform::File>& file, std::string_view text)
  {
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write_all(test::bytes_of(text)));
    file->close();
  }

  std::string content(const std::string& name)
  {
    const std::vector<std::byte> bytes = test::read_file(dest / name);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  test::TempDir tmp;
  const fs::path dest = tmp / "dest";
  void SetUp() override { fs::create_directories(dest); }
};

TEST_F(SameFileTest, NativeRefusesTheSecondNamingBoth)
{
  const std::string both = "Entries land on one file: Sigma and sigma";
  for (const bool earlier_first : { true, false }) {
    SCOPED_TRACE(earlier_first);
    fs::remove_all(dest);
    fs::create_directories(dest);
    Result<Destination> place = Destination::open(dest);
    ASSERT_TRUE(place);
    Result<FileTarget> earlier = place->file_target("Sigma");
    Result<FileTarget> later = place->file_target("sigma");
    ASSERT_TRUE(earlier && later);
    const FileTarget& first = earlier_first ? *earlier : *later;
    const FileTarget& second = earlier_first ? *later : *earlier;
    Result<platform::File> written = first.create();
    write(written, "first");
    fs::create_hard_link(dest / first.name, dest / second.name);
    Result<platform::File> refused = second.create();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, both);
    EXPECT_EQ(content(first.name), "first");
    // The same path again, through a link, is no second file.
    fs::create_symlink(first.name, dest / "alias");
    Result<platform::File> again = create(*place, "alias");
    write(again, "again");
    EXPECT_EQ(content(first.name), "again");
  }
}

// A file decoded beside its target and renamed into place is judged the
// same way, as the file replaced and as the file that stays.
TEST_F(SameFileTest, FilesRenamedIntoPlaceCountAlike)
{
  Result<Destination> place = Destination::open(dest);
  ASSERT_TRUE(place);
  const auto put = [&](const std::string& path, std::string_view text) -> Status {
    TRY_ASSIGN(FileTarget target, place->file_target(path));
    TRY_ASSIGN(platform::Folder::UniqueFile partial, target.folder->create_unique_file(".p-"));
    TRY(partial.file.write_all(test::bytes_of(text)));
    TRY_ASSIGN(const platform::FileIdentity made, partial.file.identity());
    partial.file.close();
    const Status placed = target.replace_with(partial.name, made);
    if (!placed) {
      (void)target.folder->remove_file(partial.name);
    }
    return placed;
  };
  ASSERT_TRUE(put("Sigma", "first"));
  fs::create_hard_link(dest / "Sigma", dest / "sigma");
  const Status refused = put("sigma", "second");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Entries land on one file: Sigma and sigma");
  Result<platform::File> created = create(*place, "SIGMA");
  write(created, "third");
  fs::remove(dest / "sigma");
  fs::create_hard_link(dest / "SIGMA", dest / "sigma");
  const Status again = put("sigma", "fourth");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Entries land on one file: SIGMA and sigma");
  EXPECT_EQ(content("Sigma"), "first");
  EXPECT_EQ(content("SIGMA"), "third");
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 3);
}

TEST_F(SameFileTest, ZipKeepsTheLaterEntry)
{
  Result<Destination> place = Destination::open(dest, SameFile::LaterWins);
  ASSERT_TRUE(place);
  // Created in entry order: a new file takes the later's name, which is
  // the name the folder stores (where names fold together, the earlier's
  // spelling, and the earlier's write, still under way, reaches no name);
  // here the other name keeps the file the earlier wrote.
  Result<platform::File> earlier = create(*place, "a1");
  ASSERT_TRUE(earlier);
  fs::create_hard_link(dest / "a1", dest / "a2");
  Result<platform::File> later = create(*place, "a2");
  write(later, "later");
  write(earlier, "earlier");
  EXPECT_EQ(content("a2"), "later");
  EXPECT_EQ(content("a1"), "earlier");
  // Created the other way round: the earlier entry's bytes go nowhere.
  Result<FileTarget> b1 = place->file_target("b1");
  Result<FileTarget> b2 = place->file_target("b2");
  ASSERT_TRUE(b1 && b2);
  Result<platform::File> second = b2->create();
  write(second, "later");
  fs::create_hard_link(dest / "b2", dest / "b1");
  Result<platform::File> first = b1->create();
  write(first, "earlier");
  EXPECT_EQ(content("b2"), "later");
}

// A path far longer than the system takes in one call.
TEST(Destination, DeepPaths)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "dest");
  Result<Destination> place = Destination::open(tmp / "dest");
  ASSERT_TRUE(place);
  std::string folder = "top";
  for (int depth = 1; depth < 1200; ++depth) {
    folder += "/lvl";
  }
  ASSERT_TRUE(place->make_folder(folder));
  for (const char* name : { "/a", "/b" }) {
    Result<FileTarget> target = place->file_target(folder + name);
    ASSERT_TRUE(target) << target.error().message;
    Result<platform::File> file = target->create();
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write_all(test::bytes_of(name)));
  }
  Result<platform::Folder> root = platform::Folder::open(tmp / "dest");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status(folder + "/b")->size, 2u);
  EXPECT_TRUE(place->check(folder + "/a"));
  EXPECT_TRUE(place->check(folder + "/missing/below"));
}

// A name handed out as a file target is a file from then on, before it is
// created: no folder is made of it, as none could be once it exists.
TEST(Destination, FileTargetsAreNotFolders)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "dest");
  Result<Destination> place = Destination::open(tmp / "dest");
  ASSERT_TRUE(place);
  ASSERT_TRUE(place->file_target("a/d"));
  const std::string not_a_directory = platform::not_a_folder_error().message;
  for (const char* path : { "a/d/x", "a/d/e/x" }) {
    Result<FileTarget> below = place->file_target(path);
    ASSERT_FALSE(below) << path;
    EXPECT_EQ(below.error().message, not_a_directory) << path;
  }
  EXPECT_EQ(place->make_folder("a/d").error().message, not_a_directory);
  EXPECT_TRUE(place->check("a/d/x"));
  EXPECT_FALSE(fs::exists(tmp / "dest" / "a" / "d"));
  EXPECT_TRUE(place->file_target("a/d")); // the same file again
}

// A destination reached through a link is judged by where it leads.
TEST(CheckContained, DestinationBehindALink)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "real" / "sub");
  fs::create_directory_symlink(tmp / "real", tmp / "alias");
  fs::create_directory_symlink(tmp / "real" / "sub", tmp / "real" / "back");
  EXPECT_TRUE(check_contained(tmp / "alias", "sub/file"));
  EXPECT_TRUE(check_contained(tmp / "alias", "back/file"));
}

} // namespace
} // namespace brv::extract
