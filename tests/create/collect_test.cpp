/*
 * Builds small trees in a temp folder, runs collect_inputs on them and checks the list that comes
 * back: its order, archive paths, sizes, times, x86 marks and total. The helpers read that list as
 * a whole or by archive path, and set file times. For the x86 marks the list also goes through
 * hash_entries, which settles in place what the extension left open. Failures are a table of
 * setups, each run in a folder of its own; the tests after it cover close neighbours of those
 * failures that have to succeed.
 */
#include <create/collect.hpp>
#include <create/hash.hpp>
#include <format/archive_path.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

namespace brv::create {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the entries, so comparing the result checks the sorting as well as the names.
std::vector<std::string> paths_of(const CollectedInputs& collected)
{
  std::vector<std::string> out;
  for (const InputEntry& e : collected.entries) {
    out.push_back(e.relative_path);
  }
  return out;
}

// The result points into collected.entries, so it lasts only as long as that vector stays alive
// and unchanged. Null means that no entry has this archive path.
const InputEntry* find(const CollectedInputs& collected, std::string_view relative)
{
  for (const InputEntry& e : collected.entries) {
    if (e.relative_path == relative) {
      return &e;
    }
  }
  return nullptr;
}

void set_mtime(const fs::path& path, std::int64_t seconds)
{
  // The file clock may count from another epoch than 1970, so the seconds are converted rather
  // than used as they are. Negative values give times before 1970.
  const auto time =
    fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  fs::last_write_time(path, time);
}

TEST(CollectInputs, OrdersFoldersFirstThenExtensionThenPath)
{
  test::TempDir tmp;
  tmp.write("src/b.c", "bb");
  tmp.write("src/a.H", "a");
  tmp.write("src/z.c", "zzz");
  tmp.write("README", "read me");
  tmp.write("lib.DLL", "dll");
  auto collected =
    collect_inputs(tmp / "out.brv", { tmp / "src", tmp / "README", tmp / "lib.DLL" });
  ASSERT_TRUE(collected) << collected.error().message;
  // Extensions compare in lowercase: none (README), "c", "dll", "h". By their raw bytes "DLL" and
  // "H" would come ahead of "c", and lib.DLL and src/a.H would move before src/b.c.
  EXPECT_EQ(paths_of(*collected), (std::vector<std::string>{ "src", "README", "src/b.c", "src/z.c",
                                                             "lib.DLL", "src/a.H" }));
  // The sizes of the five files make 16; the folder adds nothing.
  EXPECT_EQ(collected->total, 2u + 1 + 3 + 7 + 3);
  EXPECT_EQ(find(*collected, "src/z.c")->source, platform::utf8_of(tmp / "src" / "z.c"));
  EXPECT_EQ(find(*collected, "src/z.c")->uncompressed_size, 3u);
  EXPECT_TRUE(find(*collected, "src")->is_dir);
  // The extension alone sets this mark, in any letter case: the file's content is just "dll".
  EXPECT_TRUE(find(*collected, "lib.DLL")->filter_x86);
  EXPECT_FALSE(find(*collected, "src/b.c")->filter_x86);
}

TEST(CollectInputs, FolderExtensionsAndLetterCaseOrder)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "d" / "zeta");
  fs::create_directories(tmp / "d" / "photos.2020");
  fs::create_directories(tmp / "d" / "alpha");
  tmp.write("d/a.txt", "");
  tmp.write("d/B.txt", "");
  auto collected = collect_inputs(tmp / "out.brv", { tmp / "d" });
  ASSERT_TRUE(collected) << collected.error().message;
  // Folders sort by extension too, so photos.2020 follows zeta, which has none. Within one
  // extension the paths compare with their case kept: "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(
    paths_of(*collected),
    (std::vector<std::string>{ "d", "d/alpha", "d/zeta", "d/photos.2020", "d/B.txt", "d/a.txt" }));
}

// Below each input, an item's archive path is its folder's and its own name,
// and its source path its folder's joined with its name: the same as taking
// the item's whole path apart gives, for every spelling of the input and
// below the levels where the walk keeps folders open.
TEST(CollectInputs, PathsOfEveryInputSpellingAndDepth)
{
  test::TempDir tmp;
  fs::path deep = "d";
  // Makes d/level.0/level.1 and so on down to level.39, forty folders below d.
  for (int i = 0; i < 40; ++i) {
    deep /= "level." + std::to_string(i);
  }
  tmp.write((deep / "Leaf.TXT").string(), "leaf");
  tmp.write("d/bad\xFFname.c", "not UTF-8"); // stored with U+FFFD
  tmp.write("d/.hidden", "h");
  const std::string root = tmp.path().string();
  for (const std::string& input :
       { root + "/d", root + "/d/", root + "//d//", root + "/./d", root + "/d/../d" }) {
    SCOPED_TRACE(input);
    const fs::path input_path(input);
    auto collected = collect_inputs(tmp / "out.brv", { input_path });
    ASSERT_TRUE(collected) << collected.error().message;
    // The input folder, the 40 levels and three files make 44 entries. With folders first, the
    // files take the indices 41 to 43 used below.
    EXPECT_EQ(collected->entries.size(), 1u + 40 + 3);
    // The base is the part of the input path that archive paths leave out. Each entry's archive
    // path is worked out again from its source and this base, as a second way to the same result.
    const fs::path base = format::input_base(input_path);
    for (const InputEntry& entry : collected->entries) {
      const fs::path source = platform::path_from_utf8(entry.source);
      EXPECT_EQ(entry.relative_path, format::to_archive_path(source, base));
      EXPECT_EQ(entry.is_dir, fs::is_directory(source)) << entry.source;
    }
    // Computed for each spelling rather than taken to be "d", so that the lookups below do not
    // rest on how the input was written.
    const std::string top = format::to_archive_path(input_path, base);
    EXPECT_NE(find(*collected, top + "/bad\xEF\xBF\xBDname.c"), nullptr);
    // lexically_relative takes the leading "d" off deep, leaving level.0/.../level.39, so that the
    // input's own archive path can stand in its place.
    const InputEntry* leaf =
      find(*collected, top + "/" + deep.lexically_relative("d").string() + "/Leaf.TXT");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->uncompressed_size, 4u);
    // The files order by their lowercase extensions: none (a leading dot
    // begins no extension), "c", "txt".
    EXPECT_EQ(collected->entries[41].relative_path, top + "/.hidden");
    EXPECT_EQ(collected->entries[42].relative_path, top + "/bad\xEF\xBF\xBDname.c");
    // find returns a pointer into the same vector, so equal addresses prove that the leaf is the
    // last entry.
    EXPECT_EQ(&collected->entries[43], leaf);
  }
}

TEST(CollectInputs, OverlappingInputsAreStoredTwice)
{
  test::TempDir tmp;
  tmp.write("docs/sub/x.txt", "x");
  auto collected = collect_inputs(tmp / "out.brv", { tmp / "docs", tmp / "docs" / "sub" });
  ASSERT_TRUE(collected) << collected.error().message;
  // The same folder gets two archive paths, "docs/sub" as part of docs and "sub" as an input of
  // its own. These differ, so they are no duplicates, and the one-byte file counts twice in the
  // total.
  EXPECT_EQ(paths_of(*collected),
            (std::vector<std::string>{ "docs", "docs/sub", "sub", "docs/sub/x.txt", "sub/x.txt" }));
  EXPECT_EQ(collected->total, 2u);
}

TEST(CollectInputs, SizesAndTimes)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "empty");
  // Nothing may be created inside this folder afterwards, since a new item would change its time
  // again.
  set_mtime(tmp / "empty", 1'700'000'000);
  set_mtime(tmp.write("new.bin", "12345"), 1'700'000'000);
  // One day before 1970. The expected timestamp is 0, not a negative or wrapped number.
  set_mtime(tmp.write("old.bin", ""), -86400);
  auto collected =
    collect_inputs(tmp / "out.brv", { tmp / "empty", tmp / "new.bin", tmp / "old.bin" });
  ASSERT_TRUE(collected) << collected.error().message;
  EXPECT_EQ(find(*collected, "empty")->modified_timestamp, 1'700'000'000u);
  // A folder's size is 0 whatever the file system reports for it.
  EXPECT_EQ(find(*collected, "empty")->uncompressed_size, 0u);
  EXPECT_EQ(find(*collected, "new.bin")->modified_timestamp, 1'700'000'000u);
  EXPECT_EQ(find(*collected, "new.bin")->uncompressed_size, 5u);
  EXPECT_EQ(find(*collected, "old.bin")->modified_timestamp, 0u); // before 1970
  EXPECT_EQ(collected->total, 5u);
}

TEST(CollectInputs, EmptyFolderYieldsOneEntry)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "nothing");
  auto collected = collect_inputs(tmp / "out.brv", { tmp / "nothing" });
  ASSERT_TRUE(collected) << collected.error().message;
  // The folder needs an entry of its own here, as no file path would bring it back.
  EXPECT_EQ(paths_of(*collected), std::vector<std::string>{ "nothing" });
  EXPECT_EQ(collected->total, 0u);
}

TEST(CollectInputs, X86Decision)
{
  test::TempDir tmp;
  // Building the string from the literal stops at the zero byte, so these files hold three bytes:
  // 'M', 'Z' and 0x90.
  const std::string mz = "MZ\x90\x00";
  tmp.write("x/SETUP.EXE", "not really code");
  tmp.write("x/readme.txt", mz);
  // One byte is too short for the two-byte mark, and "ZM" below has the right letters in the wrong
  // order.
  tmp.write("x/m.bin", "M");
  tmp.write("x/plain.bin", "ZM");
  // Marked although it is empty: for a listed extension the content plays no part.
  tmp.write("x/lib.so", "");
  tmp.write("x/a.dylib", "x");
  tmp.write("x/drv.Sys", "x");
  // The leading dot begins no extension, so this file is judged by its content, like noext.
  tmp.write("x/.profile", mz);
  tmp.write("x/noext", mz);
  tmp.write("x/a.ex\xff", mz); // an extension that is not UTF-8: content decides
  tmp.write("x/b.ex\xff", "ab");
  // A folder stays unmarked even with an extension that would mark a file.
  fs::create_directories(tmp / "x" / "tool.exe");
  // The limit is inclusive: a file of exactly this size is marked, one byte more is not.
  // resize_file fills with zero bytes, so the extension has to do the marking here.
  fs::resize_file(tmp.write("x/exact.exe", ""), X86_CANDIDATE_LIMIT);
  fs::resize_file(tmp.write("x/big.exe", ""), X86_CANDIDATE_LIMIT + 1);
  // Begins with "MZ", yet stays unmarked because it is over the limit.
  fs::resize_file(tmp.write("x/big.bin", mz), X86_CANDIDATE_LIMIT + 1);

  // Collection decides by extension; the hashing pass by the first bytes.
  auto collected = collect_inputs(tmp / "out.brv", { tmp / "x" });
  ASSERT_TRUE(collected) << collected.error().message;
  // Has to run before the marks are read, because it updates filter_x86 in these same entries.
  ASSERT_TRUE(hash_entries(collected->entries, collected->total, false));
  const std::vector<std::pair<std::string, bool>> expected{
    { "x/SETUP.EXE", true },  { "x/readme.txt", true }, { "x/m.bin", false },
    { "x/plain.bin", false }, { "x/lib.so", true },     { "x/a.dylib", true },
    { "x/drv.Sys", true },    { "x/.profile", true },   { "x/noext", true },
    { "x/tool.exe", false },  { "x/exact.exe", true },  { "x/big.exe", false },
    { "x/big.bin", false },
  };
  for (const auto& [path, filter] : expected) {
    const InputEntry* entry = find(*collected, path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry->filter_x86, filter) << path;
  }
  // The two names with the byte 0xFF are found by the U+FFFD that replaces it. One file begins
  // with "MZ" and the other with "ab", so one of each is expected.
  int lossy_with_filter = 0;
  int lossy_without = 0;
  for (const InputEntry& e : collected->entries) {
    if (e.relative_path.find("\xEF\xBF\xBD") != std::string::npos) {
      (e.filter_x86 ? lossy_with_filter : lossy_without)++;
    }
  }
  EXPECT_EQ(lossy_with_filter, 1);
  EXPECT_EQ(lossy_without, 1);
}

struct FailureCase
{
  const char* name;
  // Builds the case's tree in the given folder and returns the output path first, then the inputs.
  std::function<std::pair<fs::path, std::vector<fs::path>>(const test::TempDir&)> setup;
  ErrorCategory category;
  std::string message; // "{tmp}" stands for the temp folder
};

TEST(CollectInputs, Failures)
{
  const std::vector<FailureCase> cases{
    { "empty output",
      [](const test::TempDir& t) {
        // The input is valid, so the error can only come from the empty output path.
        return std::pair{ fs::path(), std::vector{ t.write("a", "") } };
      },
      ErrorCategory::InvalidInput, "cannot make an empty path absolute" },
    { "missing input after a valid one",
      [](const test::TempDir& t) {
        // One bad input fails the whole call, even after a good one.
        return std::pair{ t / "o.brv", std::vector{ t.write("a", ""), t / "missing" } };
      },
      ErrorCategory::NotFound, "Input path not found: {tmp}/missing" },
    { "dangling link input",
      [](const test::TempDir& t) {
        // A link that leads nowhere is reported as not found, unlike the working link in the next
        // case.
        fs::create_symlink(t / "nowhere", t / "dangling");
        return std::pair{ t / "o.brv", std::vector{ t / "dangling" } };
      },
      ErrorCategory::NotFound, "Input path not found: {tmp}/dangling" },
    { "link input",
      [](const test::TempDir& t) {
        fs::create_symlink(t.write("a", "x"), t / "link");
        return std::pair{ t / "o.brv", std::vector{ t / "link" } };
      },
      ErrorCategory::InvalidInput, "Symbolic links are not supported" },
    { "link inside a folder",
      [](const test::TempDir& t) {
        t.write("d/a", "x");
        // This link leads back to the folder that holds it, so a walk that followed it would go
        // round in circles.
        fs::create_directory_symlink(t / "d", t / "d" / "loop");
        return std::pair{ t / "o.brv", std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Symbolic links are not supported" },
    { "existing output inside the input",
      [](const test::TempDir& t) {
        t.write("d/a", "x");
        // The output path returned below passes through d/sub, which does not exist. The system
        // could not resolve it as written, so the dots have to be worked out by name first.
        t.write("d/out.brv", "old");
        // A different spelling of the same path still matches.
        return std::pair{ t / "d" / "." / "sub" / ".." / "out.brv", std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "existing output reached through a link to the input folder",
      [](const test::TempDir& t) {
        t.write("real/d/a", "x");
        t.write("real/d/out.brv", "old");
        // The output and the walked file are one file, but their paths differ in text: one goes
        // through "real", the other through "via".
        fs::create_directory_symlink(t / "real", t / "via");
        return std::pair{ t / "real" / "d" / "out.brv", std::vector{ t / "via" / "d" } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "output spelt through a link to the input folder",
      [](const test::TempDir& t) {
        t.write("real/d/out.brv", "old");
        fs::create_directory_symlink(t / "real", t / "via");
        return std::pair{ t / "via" / "d" / "out.brv", std::vector{ t / "real" / "d" } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "output a hard link to an input file",
      [](const test::TempDir& t) {
        // One file with two names. The output lies outside d, so no comparison of paths could show
        // that it is also d/a.
        fs::create_hard_link(t.write("d/a", "old"), t / "out.brv");
        return std::pair{ t / "out.brv", std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "output with a trailing separator",
      [](const test::TempDir& t) {
        t.write("d/out.brv", "old");
        // A final slash leaves the path without a file name and makes the system expect a folder;
        // the output still has to match the file in d.
        return std::pair{ fs::path((t / "d" / "out.brv").string() + "/"), std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "output folder named as input with a trailing separator",
      [](const test::TempDir& t) {
        // Here the output is a folder, spelt with a final "." on one side and a final slash on the
        // other.
        fs::create_directories(t / "d" / "out.brv");
        return std::pair{ t / "d" / "out.brv" / ".",
                          std::vector{ fs::path((t / "d" / "out.brv").string() + "/") } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "output named as input",
      [](const test::TempDir& t) {
        return std::pair{ t / "a.brv", std::vector{ t.write("a.brv", "x") } };
      },
      ErrorCategory::InvalidInput, "Output archive cannot be an input" },
    { "same file twice",
      [](const test::TempDir& t) {
        // A file given as an input is stored under its bare name, so both would become "a".
        const fs::path a = t.write("a", "x");
        return std::pair{ t / "o.brv", std::vector{ a, a } };
      },
      ErrorCategory::InvalidInput, "Duplicate archive path" },
    { "duplicate by letter case",
      [](const test::TempDir& t) {
        // The folders one and two drop out of the archive paths, leaving names that differ in
        // letter case only.
        return std::pair{ t / "o.brv", std::vector{ t.write("one/Report.txt", "x"),
                                                    t.write("two/report.TXT", "y") } };
      },
      ErrorCategory::InvalidInput, "Duplicate archive path" },
    { "duplicate in one folder, only one of them in capitals",
      [](const test::TempDir& t) {
        // Both files exist only where the file system tells letter case apart, so this case
        // depends on that.
        t.write("d/report.txt", "x");
        t.write("d/REPORT.txt", "y");
        return std::pair{ t / "o.brv", std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Duplicate archive path" },
    { "duplicate by letter case beyond ASCII",
      [](const test::TempDir& t) {
        // The two names differ in their second byte, 0x84 against 0xA4. Lowercasing just the ASCII
        // letters would leave them different and miss the duplicate.
        t.write("d/\xC3\x84rger", "x"); // "Ärger"
        t.write("d/\xC3\xA4rger", "y"); // "ärger"
        return std::pair{ t / "o.brv", std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Duplicate archive path" },
    { "unsafe name",
      [](const test::TempDir& t) {
        // On Linux a backslash is an ordinary character in a name, while Windows reads it as a
        // separator. The category is InvalidData here, not InvalidInput as for the other refused
        // items.
        return std::pair{ t / "o.brv", std::vector{ t.write("d/back\\slash", "x") } };
      },
      ErrorCategory::InvalidData, "Unsafe archive path" },
    { "fifo",
      [](const test::TempDir& t) {
        // No one writes to this pipe, so an ordinary blocking open for reading would hang the
        // test.
        fs::create_directories(t / "d");
        ::mkfifo((t / "d" / "pipe").c_str(), 0600);
        return std::pair{ t / "o.brv", std::vector{ t / "d" } };
      },
      ErrorCategory::InvalidInput, "Special files are not supported" },
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since many of them use the same names, such as d and o.brv.
    test::TempDir tmp;
    const auto [output, inputs] = c.setup(tmp);
    auto collected = collect_inputs(output, inputs);
    ASSERT_FALSE(collected);
    std::string message = c.message;
    // The temp path is known only at run time, so it is filled in here; 5 is the length of
    // "{tmp}".
    if (const auto at = message.find("{tmp}"); at != std::string::npos) {
      message.replace(at, 5, tmp.path().string());
    }
    EXPECT_EQ(collected.error().message, message);
    EXPECT_EQ(collected.error().category, c.category);
  }
}

TEST(CollectInputs, OutputInsideInputThatDoesNotExistYet)
{
  test::TempDir tmp;
  tmp.write("d/a", "x");
  // There is no out.brv on disk yet, so the walk cannot meet it, and an output inside an input is
  // accepted.
  auto collected = collect_inputs(tmp / "d" / "out.brv", { tmp / "d" });
  ASSERT_TRUE(collected) << collected.error().message;
  EXPECT_EQ(paths_of(*collected), (std::vector<std::string>{ "d", "d/a" }));
}

TEST(CollectInputs, OutputThroughALinkThatDoesNotExistYet)
{
  test::TempDir tmp;
  tmp.write("real/d/a", "x");
  fs::create_directory_symlink(tmp / "real", tmp / "via");
  // The same two spellings fail above when the output exists. Without the file the walk finds
  // nothing to match, and the call succeeds.
  auto collected = collect_inputs(tmp / "real" / "d" / "out.brv", { tmp / "via" / "d" });
  ASSERT_TRUE(collected) << collected.error().message;
  EXPECT_EQ(paths_of(*collected), (std::vector<std::string>{ "d", "d/a" }));
}

TEST(CollectInputs, FilesLikeTheOutputAreStillCollected)
{
  // Same size, same content, even the same time: only the identity counts.
  test::TempDir tmp;
  // The output exists, so there is a real file to compare with. The copy is a separate file and
  // has to stay in the list.
  const fs::path out = tmp.write("out.brv", "abc");
  const fs::path copy = tmp.write("d/copy.brv", "abc");
  set_mtime(out, 1'700'000'000);
  set_mtime(copy, 1'700'000'000);
  auto collected = collect_inputs(out, { tmp / "d" });
  ASSERT_TRUE(collected) << collected.error().message;
  EXPECT_EQ(paths_of(*collected), (std::vector<std::string>{ "d", "d/copy.brv" }));
}

} // namespace
} // namespace brv::create
