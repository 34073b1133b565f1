/*
 * Checks the progress bar in two layers. render_bar and the text helpers turn a BarFrame into a
 * line without any output or clock, so exact strings can be compared. ProgressBar is then run with
 * terminal output forced on, and what it writes to standard error is compared with lines from
 * render_bar.
 */
#include <console/progress_bar.hpp>
#include <console/style.hpp>
#include <platform/system.hpp>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace brv::console {
namespace {

std::string cells(char c, std::size_t n)
{
  return std::string(n, c);
}

TEST(ProgressBarRender, PlainLine)
{
  // Half of 3 MiB fills 20 of the 40 cells, the head takes one and 19 remain. 3723s is 01:02:03,
  // and the other half should take as long again, shown as "1h".
  const BarFrame frame{ .position = 1536 * 1024,
                        .length = 3 * 1024 * 1024,
                        .elapsed = 3723s,
                        .tick = 0,
                        .finished = false,
                        .message = "Compressing with Brivane..." };
  EXPECT_EQ(render_bar(frame, BarStyle::Create, false),
            "\u280b [01:02:03] [" + cells('#', 20) + ">" + cells('-', 19) +
              "] 1.50 MiB/3.00 MiB (1h) Compressing with Brivane...");
}

TEST(ProgressBarRender, BarCells)
{
  // Cuts the cells out of the line: the first "] [" ends the elapsed time, and the bar starts 3
  // bytes later. Counting bytes works because unstyled cells are ASCII.
  const auto bar = [](std::uint64_t position, std::uint64_t length) {
    const std::string line = render_bar(
      BarFrame{ .position = position, .length = length, .message = "" }, BarStyle::Extract, false);
    const std::size_t open = line.find("] [") + 3;
    return line.substr(open, BAR_CELLS);
  };
  EXPECT_EQ(bar(0, 100), cells('-', 40)); // nothing done: no head yet
  // 1% of 40 cells is 0.4, so none is filled, yet the head shows that work has begun. At 99% it is
  // 39.6, cut to 39, and the head takes the last cell.
  EXPECT_EQ(bar(1, 100), ">" + cells('-', 39));
  EXPECT_EQ(bar(99, 100), cells('#', 39) + ">");
  EXPECT_EQ(bar(100, 100), cells('#', 40));
  EXPECT_EQ(bar(250, 100), cells('#', 40)); // more than expected
  EXPECT_EQ(bar(0, 0), cells('#', 40));     // nothing to do is done
}

TEST(ProgressBarRender, StyledColoursAndFinishedSpinner)
{
  // Tick 11 lands on another spinner glyph than tick 0. The head shares the colour of the filled
  // cells, and the bar colour differs between Create and Extract.
  const BarFrame frame{
    .position = 512, .length = 1024, .elapsed = 2s, .tick = 11, .message = "m"
  };
  EXPECT_EQ(render_bar(frame, BarStyle::Create, true),
            "\x1b[32m\u2819\x1b[0m [00:00:02] [\x1b[36m" + cells('#', 20) + ">\x1b[0m\x1b[34m" +
              cells('-', 19) + "\x1b[0m] 512 B/1.00 KiB (2s) m");
  BarFrame done = frame;
  done.position = 1024;
  done.finished = true;
  EXPECT_TRUE(
    render_bar(done, BarStyle::Extract, true)
      .starts_with("\x1b[32m\u2714\x1b[0m [00:00:02] [\x1b[33m" + cells('#', 40) + "\x1b[0m]"));
}

TEST(ProgressBarRender, MessageFitsTheTerminal)
{
  const BarFrame frame{ .position = 0, .length = 10, .message = "\u00e4bcdefghij" };
  const std::string full = render_bar(frame, BarStyle::Create, false);
  const std::size_t width = scalar_count(full);
  EXPECT_EQ(render_bar(frame, BarStyle::Create, false, width + 1), full);
  // One column stays free, so width - 3 leaves room for width - 4 characters. The four dropped are
  // ASCII, hence four bytes.
  EXPECT_EQ(render_bar(frame, BarStyle::Create, false, width - 3), full.substr(0, full.size() - 4));
  // The message has 10 characters but 11 bytes. Only the message is ever shortened: at 20 columns
  // it disappears, while the space before it and the rest of the line stay.
  const std::string no_message = full.substr(0, full.size() - 11);
  EXPECT_EQ(render_bar(frame, BarStyle::Create, false, 20), no_message);
  // A finished line keeps its whole message, however narrow the terminal.
  BarFrame finished = frame;
  finished.finished = true;
  EXPECT_TRUE(render_bar(finished, BarStyle::Create, false, 20).ends_with("\u00e4bcdefghij"));
}

TEST(ProgressBarRender, Texts)
{
  EXPECT_EQ(binary_size_text(0), "0 B");
  EXPECT_EQ(binary_size_text(1023), "1023 B");
  EXPECT_EQ(binary_size_text(1024), "1.00 KiB");
  EXPECT_EQ(binary_size_text(1536 * 1024), "1.50 MiB");
  EXPECT_EQ(binary_size_text(5ull << 40), "5.00 TiB");
  EXPECT_EQ(elapsed_text(0s), "00:00:00");
  EXPECT_EQ(elapsed_text(59999ms), "00:00:59");
  EXPECT_EQ(elapsed_text(100h + 1s), "100:00:01");
  // With nothing done there is no rate to project from, so the estimate is "0s".
  EXPECT_EQ(eta_text(0, 100, 5s), "0s");
  EXPECT_EQ(eta_text(50, 100, 3s), "3s");
  EXPECT_EQ(eta_text(25, 100, 20s), "1m");
  EXPECT_EQ(eta_text(1, 100, 2min), "3h");
  // Elapsed time is scaled by remaining over done: 10min * 999 is 9990 minutes or 6.94 days, shown
  // as "7d", so units are rounded rather than cut.
  EXPECT_EQ(eta_text(1, 1000, 10min), "7d");
  EXPECT_EQ(eta_text(100, 100, 5s), "0s");
}

TEST(ProgressBarRender, RedrawThrottle)
{
  // The first call is due at once; after that 50ms must pass since the last accepted call. A
  // refused call leaves that mark alone: 49ms fails but 50ms passes, and 60ms is only 10ms later.
  const platform::TimePoint start{};
  RedrawThrottle throttle;
  EXPECT_TRUE(throttle.due(start));
  EXPECT_FALSE(throttle.due(start + 49ms));
  EXPECT_TRUE(throttle.due(start + 50ms));
  EXPECT_FALSE(throttle.due(start + 60ms));
  EXPECT_TRUE(throttle.due(start + 101ms));
}

// The bar as drawn on a terminal: a first drawing at creation, redraws with
// carriage return and erase, and a final complete line.
TEST(ProgressBar, DrawsOnATerminalAndFinishes)
{
  // Captured standard error is not a terminal, so without this setting the bar would draw nothing.
  ASSERT_TRUE(platform::set_env("BRIVVANE_ASSUME_TERMINAL", "1"));
  testing::internal::CaptureStderr();
  {
    ProgressBar bar(2048, BarStyle::Create, "Compressing with Brivane...");
    bar.inc(1024);
    // Only 1024 of 2048 was counted, but finishing fills the bar, which is why the last frame
    // below has position 2048.
    bar.finish_with_message("Archive created successfully!");
  }
  const std::string drawn = testing::internal::GetCapturedStderr();
  // The expected lines must use the same styling decision as the bar. Their elapsed time is left
  // unset, so they match as long as the drawing takes under a second.
  const bool styling = styling_enabled();
  const std::string first =
    render_bar(BarFrame{ .position = 0, .length = 2048, .message = "Compressing with Brivane..." },
               BarStyle::Create, styling);
  const std::string last = render_bar(BarFrame{ .position = 2048,
                                                .length = 2048,
                                                .finished = true,
                                                .message = "Archive created successfully!" },
                                      BarStyle::Create, styling);
  EXPECT_TRUE(drawn.starts_with("\r\x1b[2K" + first)) << drawn;
  EXPECT_TRUE(drawn.ends_with("\r\x1b[2K" + last + "\n")) << drawn;

  testing::internal::CaptureStderr();
  {
    // Destroyed without finishing: the bar keeps its message and still ends the line, so that
    // later output starts on a fresh one.
    ProgressBar released(10, BarStyle::Extract, "Extracting files...");
    released.inc(5);
  }
  const std::string left = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(left.ends_with("Extracting files...\n")) << left;
  // The variable belongs to the whole process, so it is switched off again for tests that run
  // later.
  ASSERT_TRUE(platform::set_env("BRIVVANE_ASSUME_TERMINAL", "0"));
}

} // namespace
} // namespace brv::console
