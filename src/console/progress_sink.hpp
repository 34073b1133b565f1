#pragma once

#include <console/progress_bar.hpp>
#include <console/progress_line.hpp>
#include <platform/clock.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brv::console {

// Where progress lines read the time; tests pass a fake one.
using ProgressClockFn = std::function<platform::TimePoint()>;

// Where one phase of an operation reports the bytes it has processed: the
// terminal bar, the JSON progress lines, or neither. The line interval is the
// one of the action (60 ms hashing, 80 ms compressing and extracting), counted
// from the sink's construction.
class ProgressSink
{
public:
  // Reports nowhere.
  ProgressSink() = default;

  // Advances `bar` when it is not null (the bar stays the caller's, as the
  // create bar outlives the compression phase) and writes JSON lines when
  // `json_progress` is set.
  ProgressSink(ProgressAction action,
               std::uint64_t total,
               ProgressBar* bar,
               bool json_progress,
               ProgressClockFn clock = {});

  // Draws a bar of its own, styled `style` with the running `message`, when
  // `options.show_bar` is set, and writes JSON lines when
  // `options.json_progress` is set.
  ProgressSink(ProgressAction action,
               std::uint64_t total,
               ProgressOptions options,
               BarStyle style,
               std::string message,
               ProgressClockFn clock = {});

  ProgressSink(ProgressSink&&) noexcept;
  ProgressSink& operator=(ProgressSink&&) noexcept;
  ~ProgressSink();

  // Adds `amount` to the bytes done while working on `file`: advances the bar
  // and applies the emission rule of the lines.
  void counted(std::uint64_t amount, std::string_view file);

  // At success of a compression or extraction: finishes the bar with
  // `bar_message` and writes the finished line. A sink destroyed without this
  // leaves its bar unfinished and writes no finished line.
  void finished(std::string_view bar_message = {});

  std::uint64_t done() const { return m_done; }

private:
  platform::TimePoint now() const;

  ProgressAction m_action = ProgressAction::Extract;
  std::uint64_t m_total = 0;
  std::uint64_t m_done = 0;
  std::unique_ptr<ProgressBar> m_own_bar;
  ProgressBar* m_bar = nullptr;
  ProgressClockFn m_clock;
  std::optional<JsonProgress> m_json;
};

} // namespace brv::console
