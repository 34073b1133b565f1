/*
 * Checks how select_entries turns requested names into one flag per archive path. Both tests run
 * against the same PATHS. The first compares the flags through a helper that unwraps the result;
 * the second calls select_entries directly, because it needs the error.
 */
#include <extract/entry_selection.hpp>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brv::extract {
namespace {

// Flags come back in this order, so a path added here changes every expected vector. Docs2 starts
// with the name Docs but does not lie below it.
const std::vector<std::string_view> PATHS = {
  "Docs", "Docs/A.txt", "Docs/Sub/b", "Docs2/c", "ΟΔΟΣ/Σ.txt", "straße",
};

std::vector<bool> selected(std::vector<std::string> names, NameMatch match)
{
  Result<std::vector<bool>> got = select_entries(names, PATHS, match);
  EXPECT_TRUE(got) << got.error().message;
  // After a failure this gives an empty vector, which cannot equal six expected flags, so the
  // caller's comparison fails too.
  return got.value_or(std::vector<bool>{});
}

TEST(EntrySelection, NamesSelectEntriesAndEverythingBelowThem)
{
  struct Case
  {
    std::vector<std::string> names;
    NameMatch match;
    std::vector<bool> expected;
  };
  const Case cases[] = {
    { {}, NameMatch::Exact, { true, true, true, true, true, true } },
    // A folder, not every path that starts with its name.
    { { "Docs" }, NameMatch::Exact, { true, true, true, false, false, false } },
    { { "./Docs//Sub/" }, NameMatch::Exact, { false, false, true, false, false, false } },
    { { "Docs\\A.txt" }, NameMatch::Exact, { false, true, false, false, false, false } },
    { { "docs/sub" }, NameMatch::Identity, { false, false, true, false, false, false } },
    // Each name is lowercased alone, as each path prefix is: the final sigma
    // of a folder's name still matches.
    { { "οδος" }, NameMatch::Identity, { false, false, false, false, true, false } },
    { { "ΟΔΟΣ/σ.TXT" }, NameMatch::Identity, { false, false, false, false, true, false } },
    { { "DOCS2" }, NameMatch::Identity, { false, false, false, true, false, false } },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected(c.names, c.match), c.expected) << (c.names.empty() ? "" : c.names[0]);
  }
}

TEST(EntrySelection, EveryNameThatSelectsNothingIsNamed)
{
  // Only Docs matches: docs differs in case, Docs/A stops in the middle of a component, and the
  // empty name selects nothing, though an empty list selects everything. The empty name still
  // takes its place in the message, hence the two commas.
  const std::vector<std::string> names = { "docs", "Docs", "", "Docs/A" };
  Result<std::vector<bool>> got = select_entries(names, PATHS, NameMatch::Exact);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Entries not found in archive: docs, , Docs/A");

  // Lowercasing "STRASSE" gives "strasse", not "straße".
  const std::vector<std::string> folded = { "STRASSE" };
  got = select_entries(folded, PATHS, NameMatch::Identity);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Entry not found in archive: STRASSE");
}

} // namespace
} // namespace brv::extract
