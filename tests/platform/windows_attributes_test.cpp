#include <platform/windows_attributes.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace brv::platform {
namespace {

using namespace windows_attributes;
constexpr std::uint32_t READONLY = 0x1;
constexpr std::uint32_t ARCHIVE = 0x20;

// CreateFileW with CREATE_ALWAYS fails with ERROR_ACCESS_DENIED where the
// file there is hidden or system and the attributes passed lack those; Wine
// does not refuse, so only the rule itself can be tested off Windows.
TEST(ReplacingAttributes, AHiddenOrSystemFileIsReplacedWithItsOwnAndAnyOtherPlain)
{
  const struct
  {
    std::optional<std::uint32_t> existing;
    std::uint32_t created;
  } cases[] = {
    { std::nullopt, NORMAL },
    { NORMAL, NORMAL },
    { ARCHIVE, NORMAL },
    { READONLY | ARCHIVE, NORMAL },
    { HIDDEN | ARCHIVE, HIDDEN },
    { SYSTEM, SYSTEM },
    // Only the two that CREATE_ALWAYS checks are carried over.
    { READONLY | HIDDEN | SYSTEM | ARCHIVE, HIDDEN | SYSTEM },
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replacing_attributes(c.existing), c.created) << c.existing.value_or(~0u);
  }
}

} // namespace
} // namespace brv::platform
