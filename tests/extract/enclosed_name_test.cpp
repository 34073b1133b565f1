/*
 * Checks a table of names against enclosed_name, which either returns a normalised path, compared
 * here with forward slashes, or nullopt for a name it refuses.
 */
#include <extract/enclosed_name.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brv::extract {
namespace {

using namespace std::string_literals;

TEST(EnclosedName, RefusesNamesThatLeaveTheStartAndSplitsOnBothSeparators)
{
  struct Case
  {
    std::string name;
    std::optional<std::string> expected;
  };
  // What counts is whether a path ever climbs above its start: a/b/../../c goes down two and up
  // two, leaving c, while a/../../evil.txt goes one too far. A name that cancels itself out gives
  // an empty path, not a refusal.
  const Case cases[] = {
    { "file.txt", "file.txt" },
    { "dir/sub/file.txt", "dir/sub/file.txt" },
    { "dir\\sub\\file.txt", "dir/sub/file.txt" },
    { "dir/", "dir" },
    { "dir\\", "dir" },
    { "a/../b.txt", "b.txt" },
    { "a\\..\\b\\c", "b/c" },
    { "./x/./y", "x/y" },
    { "a//b", "a/b" },
    { "a/b/../../c", "c" },
    { "a/..", "" },
    { "", "" },
    { "name with spaces & :colon", "name with spaces & :colon" },
    { "x:/y", std::nullopt },
    { "../evil.txt", std::nullopt },
    { "..\\evil.txt", std::nullopt },
    { "a/../../evil.txt", std::nullopt },
    { "a\\..\\..\\evil.txt", std::nullopt },
    { "/abs.txt", std::nullopt },
    { "\\abs.txt", std::nullopt },
    { "\\\\server\\share\\x", std::nullopt },
    { "C:/x.txt", std::nullopt },
    { "c:x.txt", std::nullopt },
    { "C:\\x.txt", std::nullopt },
    { "te\0t"s, std::nullopt },
    { "ok/\0"s, std::nullopt },
    // Not a drive: only one ASCII letter before the colon.
    { "1:/x", "1:/x" },
    { "ab:/x", "ab:/x" },
    { "...", "..." },
  };
  for (const Case& c : cases) {
    const std::optional<std::filesystem::path> got = enclosed_name(c.name);
    if (c.expected) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->generic_string(), *c.expected) << c.name;
    } else {
      // The message is built only when the check fails, so got is dereferenced only when it holds
      // a path.
      EXPECT_FALSE(got) << c.name << " -> " << got->generic_string();
    }
  }
}

} // namespace
} // namespace brv::extract
