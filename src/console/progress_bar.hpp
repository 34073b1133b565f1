#pragma once

#include <platform/clock.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brv::console {

enum class BarStyle
{
  Create,  // cyan/blue bar
  Extract, // yellow/blue bar
};

// A terminal progress bar on standard error, measured in bytes:
//   {spinner} [{elapsed}] [{bar:40}] {bytes}/{total_bytes} ({eta}) {msg}
// It draws nothing when standard error is not a terminal, and redraws at most
// 20 times a second. Destroying a bar that was not finished leaves it on the
// screen as it was last drawn.
class ProgressBar
{
public:
  ProgressBar(std::uint64_t length, BarStyle style, std::string message);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void inc(std::uint64_t delta);
  // Draws the bar complete with `message` and leaves it on the screen.
  void finish_with_message(std::string_view message);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

// --- The pieces of a bar line, pure so that they can be tested ---

inline constexpr std::size_t BAR_CELLS = 40;
inline constexpr std::chrono::milliseconds BAR_REDRAW_INTERVAL{ 50 };

// What one drawing of the bar shows.
struct BarFrame
{
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::chrono::nanoseconds elapsed{ 0 };
  std::size_t tick = 0; // advances the spinner by one glyph per redraw
  bool finished = false;
  std::string_view message;
};

// The bar line without the carriage return. When `columns` is known, the
// message of a running bar is shortened so that the visible line fits into
// one terminal line (a wrapped line could not be redrawn in place); a
// finished bar keeps its whole message.
std::string render_bar(const BarFrame& frame,
                       BarStyle style,
                       bool styling,
                       std::optional<std::size_t> columns = std::nullopt);

// Sizes in units of 1024: "512 B", "1.50 MiB".
std::string binary_size_text(std::uint64_t bytes);
// "01:02:03".
std::string elapsed_text(std::chrono::nanoseconds elapsed);
// The time left at the average rate so far, in its largest unit: "3s", "4m",
// "2h", "1d"; "0s" before anything was done and once everything is.
std::string eta_text(std::uint64_t position,
                     std::uint64_t length,
                     std::chrono::nanoseconds elapsed);

// Allows a redraw when none happened yet or the last one is at least
// BAR_REDRAW_INTERVAL ago.
class RedrawThrottle
{
public:
  bool due(platform::TimePoint now);

private:
  std::optional<platform::TimePoint> m_last;
};

} // namespace brv::console
