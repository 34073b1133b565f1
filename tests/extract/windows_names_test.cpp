#include <extract/windows_names.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brv::extract {
namespace {

TEST(WindowsName, GivesEveryComponentANameWindowsHolds)
{
  struct Case
  {
    std::string path;
    std::optional<std::string> expected; // nothing: kept as it is
  };
  const Case cases[] = {
    // Streams and the characters no Windows name holds.
    { "a.txt:evil", "a.txt_evil" },
    { "b.txt::$DATA", "b.txt__$DATA" },
    { "dd::$INDEX_ALLOCATION/x.txt", "dd__$INDEX_ALLOCATION/x.txt" },
    { "what?*.txt", "what__.txt" },
    { "<a>|\"b\"", "_a___b_" },
    { "tab\there/new\nline\x1b[0m", "tab_here/new_line_[0m" },
    { "\x01\x1f", "__" },
    // Trailing dots and spaces, in any component; only the last one counts.
    { "evil.", "evil_" },
    { "a /b.txt", "a_/b.txt" },
    { "dir./x", "dir_/x" },
    { "x..", "x._" },
    { " ", "_" },
    { "...", ".._" },
    // Device names, in any case, alone, before an extension, or in a folder.
    { "CON", "_CON" },
    { "con", "_con" },
    { "nul.txt", "_nul.txt" },
    { "NUL.tar.gz", "_NUL.tar.gz" },
    { "COM1", "_COM1" },
    { "com1.txt", "_com1.txt" },
    { "LPT1.log", "_LPT1.log" },
    { "lpt9", "_lpt9" },
    { "COM0", "_COM0" },
    { "CONIN$", "_CONIN$" },
    { "conout$.txt", "_conout$.txt" },
    { "AUX/x.txt", "_AUX/x.txt" },
    { "Prn", "_Prn" },
    { "COM\u00B9.txt", "_COM\u00B9.txt" },
    { "lpt\u00B2", "_lpt\u00B2" },
    { "COM\u00B3", "_COM\u00B3" },
    { "NUL .txt", "_NUL .txt" },
    { "a/b/con", "a/b/_con" },
    // A name that a device name would be, were its trailing dot dropped.
    { "CON.", "CON_" },
    // Several rules in one path, and both separators kept.
    { "aux\\b:c\\d.", "_aux\\b_c\\d_" },
    { "con:x", "con_x" },
    // Names Windows holds as they are.
    { "a.txt", std::nullopt },
    { "dir/sub/file.bin", std::nullopt },
    { ".hidden", std::nullopt },
    { "..x", std::nullopt },
    { " leading space", std::nullopt },
    { "CONSOLE", std::nullopt },
    { "CONIN", std::nullopt },
    { "COM10", std::nullopt },
    { "COM", std::nullopt },
    { "LPT\u00B4", std::nullopt },
    { "xcon", std::nullopt },
    { "con_", std::nullopt },
    { "_nul.txt", std::nullopt },
    { "a.con", std::nullopt },
    { "\u00FCn\u00EFc\u00F6d\u00E9/\u540D\u524D.txt", std::nullopt },
    { "del\x7f", std::nullopt },
    { "%&$#@!'`~^;=,+[]{}", std::nullopt },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_name(c.path), c.expected) << c.path;
  }
}

// A renamed name is one Windows holds: mapping it again changes nothing.
TEST(WindowsName, RenamedNamesNeedNoSecondRenaming)
{
  for (const char* path : { "CON.", "a?.", "nul:.", "COM1 ", "<>", "a/ /b", "aux.txt." }) {
    const std::optional<std::string> once = windows_name(path);
    ASSERT_TRUE(once) << path;
    EXPECT_EQ(windows_name(*once), std::nullopt) << path << " -> " << *once;
  }
}

} // namespace
} // namespace brv::extract
