/*
 * Covers extraction of RAR archives by an external command: its argument list, the search for
 * unrar or rar, and how the exit code becomes a Status. The tests that need a tool write small
 * shell scripts into a temporary folder and point PATH there through ScopedPath, so installed
 * tools stay out of the result. PATH belongs to the whole process, so these tests must not run at
 * the same time within one.
 */
#include <extract/rar.hpp>
#include <platform/system.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brv::extract {
namespace {

namespace fs = std::filesystem;

TEST(RarArguments, ArchiveUnchangedAndDestinationGetsOneSlash)
{
  struct Case
  {
    const char* archive;
    const char* destination;
    const char* last;
  };
  // The slash is added even where the destination already ends in a separator: out/ becomes out//.
  const Case cases[] = {
    { "a.rar", "out", "out/" },
    { "my archives/a b.rar", "dest dir", "dest dir/" },
    { "../x.rar", "out/", "out//" },
    { "x.rar", "out\\", "out\\/" },
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected{ "x", "-y", c.archive, c.last };
    EXPECT_EQ(rar_extract_arguments(c.archive, c.destination), expected) << c.destination;
  }
}

// Points PATH at a scratch folder of tiny tools for the life of the object.
class ScopedPath
{
public:
  explicit ScopedPath(const fs::path& dir)
    : m_saved(platform::get_env("PATH"))
  {
    EXPECT_TRUE(platform::set_env("PATH", dir.string()));
  }
  ~ScopedPath() { (void)platform::set_env("PATH", m_saved.value_or("")); }
  // A copy would restore PATH a second time, possibly after something else had changed it.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

private:
  std::optional<std::string> m_saved;
};

void write_tool(const test::TempDir& dir,
                const std::string& name,
                const std::string& body,
                fs::perms perms = fs::perms::owner_all)
{
  // The interpreter is given by absolute path, as PATH names only the scratch folder when the
  // script runs.
  const fs::path path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, perms);
}

TEST(FindRarTool, PrefersUnrarThenRarAndIgnoresTheProbeStatus)
{
  struct Case
  {
    bool unrar;
    bool unrar_executable;
    bool rar;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
    { false, false, false, std::nullopt },
    { true, true, true, "unrar" },
    { false, false, true, "rar" },
    { true, true, false, "unrar" },
    // A file that cannot be started does not count.
    { true, false, true, "rar" },
    { true, false, false, std::nullopt },
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (c.unrar) {
      // Both scripts exit with a nonzero status, so finding them shows that the probe's status
      // does not count.
      write_tool(dir, "unrar", "exit 3",
                 c.unrar_executable ? fs::perms::owner_all
                                    : fs::perms::owner_read | fs::perms::owner_write);
    }
    if (c.rar) {
      write_tool(dir, "rar", "exit 9");
    }
    // Declared after dir, so it is destroyed first and PATH is restored before dir goes.
    const ScopedPath path(dir.path());
    EXPECT_EQ(find_rar_tool(), c.expected) << c.unrar << c.unrar_executable << c.rar;
  }
}

TEST(ExtractRar, ExitCodeDecides)
{
  test::TempDir dir;
  // A call with -? ends at once with 0; any other exits with the number in unrar.code, next to the
  // script. It keeps to what the shell has built in, because PATH leads to no other tools.
  write_tool(dir, "unrar", "[ \"$1\" = '-?' ] && exit 0\nread code <\"$0.code\"\nexit \"$code\"");
  const ScopedPath path(dir.path());
  for (const int code : { 0, 1, 3, 255 }) {
    dir.write("unrar.code", std::to_string(code));
    const Status result = extract_rar(dir / "a.rar", dir / "out");
    if (code == 0) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, "UnRAR failed with exit code: " + std::to_string(code));
      EXPECT_EQ(result.error().category, ErrorCategory::Other);
    }
  }
  // The script makes no folder, so this one comes from extract_rar.
  EXPECT_TRUE(fs::is_directory(dir / "out"));
}

TEST(ExtractRar, NoToolCreatesNothing)
{
  test::TempDir dir;
  // Nothing creates this folder, so the search has nowhere to find a tool.
  const ScopedPath path(dir / "empty");
  const Status result = extract_rar(dir / "a.rar", dir / "out" / "deeper");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().category, ErrorCategory::NotFound);
  EXPECT_EQ(result.error().message,
            "UnRAR engine not found. To extract .rar files, ensure WinRAR/UnRAR is installed.");
  // Checking the parent shows that no part of out/deeper was made.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

} // namespace
} // namespace brv::extract
