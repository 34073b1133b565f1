/*
 * Checks when styling is on, which codes and padding styled text gets, and how control bytes in a
 * warning are made visible.
 */
#include <console/style.hpp>

#include <gtest/gtest.h>

namespace brv::console {

TEST(Styling, EnvironmentRule)
{
  const std::optional<std::string> unset;
  EXPECT_TRUE(decide_styling("1", "1", "0", false));
  EXPECT_FALSE(decide_styling("0", "1", unset, true));
  // The second value switches styling off by being set, even when it is empty.
  EXPECT_FALSE(decide_styling(unset, "", unset, true));
  EXPECT_TRUE(decide_styling(unset, unset, unset, true));
  // A first value of "0" does not switch styling off by itself.
  EXPECT_TRUE(decide_styling("0", unset, "1", true));
  EXPECT_FALSE(decide_styling(unset, unset, "0", true));
  EXPECT_FALSE(decide_styling(unset, unset, unset, false));
}

TEST(Styling, CodesAndPaddingInsideThem)
{
  EXPECT_EQ(styled_with(true, "ab", bold_colored(Color::BrightRed)), "\x1b[1;91mab\x1b[0m");
  EXPECT_EQ(styled_with(true, "ab", colored(Color::Cyan), 4), "\x1b[36mab  \x1b[0m");
  EXPECT_EQ(styled_with(true, "ab", bold), "\x1b[1mab\x1b[0m");
  // Two bytes but one character: width 3 adds two spaces, not one.
  EXPECT_EQ(styled_with(false, "\xC3\xA4", bold, 3), "\xC3\xA4  ");
}

TEST(Warning, OneLineWithItsNameEscaped)
{
  EXPECT_EQ(warning_line("Skipped unsafe entry: ../e\x1b[2J\nvil"),
            "Warning: Skipped unsafe entry: ../e\\x1b[2J\\x0avil\n");
}

} // namespace brv::console
