/*
 * Fixes the exact text of the machine-readable progress lines and the rule for when one is due.
 * Each line is a fixed prefix followed by one JSON object, and the throttle takes its times as
 * arguments, so no test has to wait.
 */
#include <console/progress_line.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace brv::console {

TEST(ProgressLine, ExactForms)
{
  EXPECT_EQ(
    progress_line(ProgressAction::Hash, 3, 9, "a/b.txt"),
    R"(BRIVVANE_PROGRESS:{"action":"hash","phase":"scanning","done":3,"total":9,"file":"a/b.txt","percent":33.3})");
  EXPECT_EQ(
    progress_line(ProgressAction::Compress, 2, 3, "x\"\t"),
    R"(BRIVVANE_PROGRESS:{"action":"compress","done":2,"total":3,"file":"x\"\t","percent":66.7})");
  // A total of 0 counts as complete, which avoids dividing by zero.
  EXPECT_EQ(
    finished_line(ProgressAction::Extract, 0),
    R"(BRIVVANE_PROGRESS:{"action":"extract","done":0,"total":0,"file":"","percent":100.0})");
}

TEST(ProgressLine, PercentRoundsToOneDecimal)
{
  EXPECT_EQ(format_percent(0, 8), "0.0");
  EXPECT_EQ(format_percent(3, 8), "37.5");
  EXPECT_EQ(format_percent(1, 16), "6.2");  // 6.25 ties to even
  EXPECT_EQ(format_percent(3, 16), "18.8"); // 18.75 ties to even
  // Going past the total is reported as it is, whereas the drawn bar stops at full.
  EXPECT_EQ(format_percent(11, 10), "110.0");
  EXPECT_EQ(format_percent(5, 0), "100.0");
}

TEST(ProgressThrottle, IntervalOrCompletion)
{
  // The interval runs from the given start, so the first call is not due by itself.
  const platform::TimePoint start{};
  ProgressThrottle throttle(80ms, start);
  EXPECT_FALSE(throttle.due(start + 79ms, 1, 10));
  EXPECT_TRUE(throttle.due(start + 80ms, 2, 10));
  EXPECT_FALSE(throttle.due(start + 100ms, 3, 10));
  EXPECT_TRUE(throttle.due(start + 101ms, 10, 10)); // reaching the total always writes
  EXPECT_TRUE(throttle.due(start + 102ms, 11, 10));
}

} // namespace brv::console
