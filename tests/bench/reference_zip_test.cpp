/*
 * Checks the reference ZIP writer from the outside: each test builds a small tree in a temporary
 * folder, packs it and compares what Python's zipfile reads back with lines built by file_line and
 * dir_line. Those two helpers hold the fixed metadata expected of each entry, so a change to the
 * writer's method, date, mode or extra field shows up in the tests that compare entries. The tests
 * need python3, unzip and 7zz on the machine, and a file system with symbolic links.
 */
#include <bench/reference_zip.hpp>
#include <platform/process.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace brv::bench {

namespace fs = std::filesystem;

namespace {

// Python's zipfile as an independent reader: one line per entry with its
// name, method, date and time, external attributes, host system, extra field
// and content, then "ok" or the first bad entry of testzip().
constexpr const char* DUMP_SCRIPT = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], "w", encoding="utf-8") as out:
    for i in z.infolist():
        y, mo, d, h, mi, s = i.date_time
        out.write(f"{i.filename}|{i.compress_type}|{y}-{mo:02}-{d:02} {h:02}:{mi:02}:{s:02}|"
                  f"{i.external_attr:08x}|{i.create_system}|{i.extra.hex()}|{z.read(i).decode()}\n")
    bad = z.testzip()
    out.write("ok\n" if bad is None else f"bad {bad}\n")
)";

// Reads the whole file in binary mode. An empty or unreadable file gives an empty string, since
// str() works even after the insertion has failed.
std::string read_text(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs DUMP_SCRIPT on the archive and returns its report. The report is written beside the
// archive, so the archive must lie outside the packed folder, and a second call in the same folder
// overwrites the first report.
std::string python_entries(const fs::path& zip)
{
  const fs::path out = zip.parent_path() / "entries.txt";
  auto code = platform::run_process("python3", { "-c", DUMP_SCRIPT, zip.native(), out.native() },
                                    platform::ChildStdio::Discard);
  // Not fatal: the caller's comparison still runs and shows what was read, if anything.
  EXPECT_TRUE(code && *code == 0) << "python3 could not read " << zip;
  return read_text(out);
}

// Method 8 is deflate, host system 3 is Unix, and the high half of the attributes is the Unix
// mode: 0x81a4 is octal 100644, a regular file with rw-r--r--. Nothing stands between the last two
// bars because the extra field is empty.
std::string file_line(const std::string& name, const std::string& content)
{
  return name + "|8|1980-01-01 00:00:00|81a40000|3||" + content + "\n";
}

// A folder is stored (method 0) with a trailing slash and no content; 0x41ed is octal 40755, a
// directory with rwxr-xr-x.
std::string dir_line(const std::string& name)
{
  return name + "/|0|1980-01-01 00:00:00|41ed0000|3||\n";
}

// Names of a folder's children in the order the file system lists them.
std::vector<std::string> listed(const fs::path& dir)
{
  std::vector<std::string> names;
  for (const auto& child : fs::directory_iterator(dir)) {
    names.push_back(child.path().filename().string());
  }
  return names;
}

// Covers nested folders, an empty file, an empty folder and a non-ASCII name in one tree.
TEST(ReferenceZip, FolderEntriesInWalkOrderWithFixedMetadata)
{
  test::TempDir tmp;
  const std::string text(5000, 'x');
  tmp.write("data/proj/a.txt", text);
  tmp.write("data/proj/sub/b.txt", "bee");
  tmp.write("data/proj/sub/empty.bin", "");
  tmp.write("data/proj/\u00fcn\u00ef.txt", "unicode");
  fs::create_directories(tmp / "data/proj/nothing");
  // The sources' own times must not leak into the entries.
  fs::last_write_time(tmp / "data/proj/a.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(48));

  const fs::path zip = tmp / "out.zip";
  ASSERT_TRUE(write_reference_zip(tmp / "data/proj", zip));

  // A std::function rather than auto, because the lambda calls itself by name. It emits the
  // folder's own line first and then its children, going down into a subfolder as soon as it is
  // met.
  std::function<void(const fs::path&, const std::string&, std::string&)> expect_dir =
    [&](const fs::path& dir, const std::string& name, std::string& out) {
      out += dir_line(name);
      // Directory iteration has no specified order, so the expected order is taken from the same
      // file system instead of being written out or sorted.
      for (const std::string& child : listed(dir)) {
        const fs::path path = dir / child;
        if (fs::is_directory(path)) {
          expect_dir(path, name + "/" + child, out);
        } else {
          out += file_line(name + "/" + child, read_text(path));
        }
      }
    };
  std::string expected;
  expect_dir(tmp / "data/proj", "proj", expected);
  EXPECT_EQ(python_entries(zip), expected + "ok\n");

  // The other common readers accept it as well.
  for (const auto& [tool, args] :
       { std::pair<std::string, std::vector<std::string>>{ "unzip", { "-tq" } },
         { "7zz", { "t" } } }) {
    // The archive path goes after the tool's own switches, as in "unzip -tq out.zip".
    std::vector<std::string> full = args;
    full.push_back(zip.native());
    auto code = platform::run_process(tool, full, platform::ChildStdio::Discard);
    EXPECT_TRUE(code && *code == 0) << tool;
  }
}

// Entry names start at the target's last name: a single file gives one entry without a folder
// line, and a folder gives its own line first.
TEST(ReferenceZip, FileTargetAndTrailingSeparatorNaming)
{
  test::TempDir tmp;
  tmp.write("data/file.txt", "alone");
  tmp.write("data/dir/x", "x");

  ASSERT_TRUE(write_reference_zip(tmp / "data/file.txt", tmp / "file.zip"));
  EXPECT_EQ(python_entries(tmp / "file.zip"), file_line("file.txt", "alone") + "ok\n");

  // "dir/" names its entries like "dir".
  ASSERT_TRUE(write_reference_zip((tmp / "data/dir").native() + "/", tmp / "dir.zip"));
  EXPECT_EQ(python_entries(tmp / "dir.zip"), dir_line("dir") + file_line("dir/x", "x") + "ok\n");
}

// The target "alias" is itself a link to "proj": its contents are packed, under the alias's name.
// Inside it, "linked" points to a folder whose secret.txt must not appear in the archive.
TEST(ReferenceZip, LinksBelowTheTargetAreNotFollowedButTheTargetIs)
{
  test::TempDir tmp;
  tmp.write("outside/secret.txt", "secret");
  tmp.write("proj/only.txt", "1");
  fs::create_directory_symlink(tmp / "outside", tmp / "proj/linked");
  fs::create_directory_symlink(tmp / "proj", tmp / "alias");

  // The link below is listed as a folder entry without its contents.
  ASSERT_TRUE(write_reference_zip(tmp / "alias", tmp / "out.zip"));
  std::string expected = dir_line("alias");
  for (const std::string& child : listed(tmp / "proj")) {
    // The folder holds just these two children; their order again follows the listing.
    expected += child == "linked" ? dir_line("alias/linked") : file_line("alias/only.txt", "1");
  }
  EXPECT_EQ(python_entries(tmp / "out.zip"), expected + "ok\n");
}

// Each failure is matched by its full message: a missing target is reported with its path, an
// output that cannot be created with the system error alone.
TEST(ReferenceZip, Failures)
{
  test::TempDir tmp;
  tmp.write("proj/a.txt", "a");

  auto missing_target = write_reference_zip(tmp / "nope", tmp / "out.zip");
  ASSERT_FALSE(missing_target);
  EXPECT_EQ(missing_target.error().message, "IO error for operation on " + (tmp / "nope").string() +
                                              ": No such file or directory (os error 2)");

  auto bad_output = write_reference_zip(tmp / "proj", tmp / "no/such/dir/out.zip");
  ASSERT_FALSE(bad_output);
  EXPECT_EQ(bad_output.error().message, "No such file or directory (os error 2)");

  // A sparse file just over the limit fails on its size, before any read.
  const fs::path big = tmp / "big/huge.bin";
  fs::create_directories(big.parent_path());
  std::ofstream(big).close();
  // 4'294'967'296 is 2^32, one more than a 32-bit size field can hold. Resizing sets the length
  // without writing 4 GB of data.
  fs::resize_file(big, 4'294'967'296ull);
  auto too_large = write_reference_zip(big.parent_path(), tmp / "big.zip");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "Large file option has not been set");
}

} // namespace

} // namespace brv::bench
