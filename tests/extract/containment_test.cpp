#include <extract/containment.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace brv::extract {
namespace {

namespace fs = std::filesystem;

// The check carries the resolved form along the path and resolves only
// links: every link on the way must still be followed, wherever it stands
// and wherever it leads, and plain folders must add their names unchanged.
TEST(CheckContained, FollowsEveryLinkOnThePath)
{
  struct Case
  {
    std::string relative_path;
    std::optional<std::string> error; // nothing when contained
  };
  const Case cases[] = {
    { "plain/deeper/file", std::nullopt },
    { "missing/below/file", std::nullopt },
    { "inward/file", std::nullopt },                              // a link that stays inside
    { "inward/deeper/file", std::nullopt },                       // a plain folder behind it
    { "inward/out/file", "Extraction path escapes destination" }, // then out
    { "plain/out/file", "Extraction path escapes destination" },
    { "plain/deeper/up", "Extraction path escapes destination" }, // relative link
    { "plain/deeper/up/x", "Extraction path escapes destination" },
    { "dangling/x", "No such file or directory (os error 2)" },
  };
  test::TempDir tmp;
  const fs::path dest = tmp / "dest";
  fs::create_directories(dest / "plain" / "deeper");
  fs::create_directories(dest / "target" / "deeper");
  fs::create_directories(tmp / "outside");
  fs::create_directory_symlink(dest / "target", dest / "inward");
  fs::create_directory_symlink(tmp / "outside", dest / "target" / "out");
  fs::create_directory_symlink(tmp / "outside", dest / "plain" / "out");
  fs::create_directory_symlink("../../..", dest / "plain" / "deeper" / "up");
  fs::create_symlink(tmp / "nowhere", dest / "dangling");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative_path);
    const Status status = check_contained(dest, c.relative_path);
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, *c.error);
    } else {
      EXPECT_TRUE(status) << status.error().message;
    }
  }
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
