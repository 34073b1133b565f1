#pragma once

#include <platform/clock.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brv::console {

// How an operation reports progress. The command line sets exactly one of
// the two; the benchmark sets neither.
struct ProgressOptions
{
  bool show_bar = false;
  bool json_progress = false;
};

enum class ProgressAction
{
  Hash,
  Compress,
  Extract,
  // Checking an archive without writing it: the extraction's lines under
  // an action of their own.
  Test
};

inline constexpr std::chrono::milliseconds HASH_INTERVAL{ 60 };
inline constexpr std::chrono::milliseconds COMPRESS_INTERVAL{ 80 };
inline constexpr std::chrono::milliseconds EXTRACT_INTERVAL{ 80 };

// done / total × 100 with one decimal (100.0 when total is 0).
std::string format_percent(std::uint64_t done, std::uint64_t total);

// A running line, without the line feed:
// BRIVVANE_PROGRESS:{"action":"hash","phase":"scanning","done":D,...}
std::string progress_line(ProgressAction action,
                          std::uint64_t done,
                          std::uint64_t total,
                          std::string_view file);

// The line that ends compression or extraction: done and total both `total`,
// an empty file name and percent 100.0.
std::string finished_line(ProgressAction action, std::uint64_t total);

// Writes `line` and a line feed to standard output and flushes; failures are
// ignored.
void write_progress_line(std::string_view line);

// The shared emission rule: a line is due when `interval` has passed since the
// last one (or since the phase started) or when done has reached total.
class ProgressThrottle
{
public:
  ProgressThrottle(std::chrono::milliseconds interval, platform::TimePoint start)
    : m_interval(interval)
    , m_last_emit(start)
  {
  }

  // Whether a line is due now; when it is, `now` becomes the last emission.
  bool due(platform::TimePoint now, std::uint64_t done, std::uint64_t total);

private:
  std::chrono::milliseconds m_interval;
  platform::TimePoint m_last_emit;
};

// A throttle and a line writer for one phase of one operation.
class JsonProgress
{
public:
  JsonProgress(ProgressAction action,
               std::chrono::milliseconds interval,
               std::uint64_t total,
               platform::TimePoint start = platform::now())
    : m_action(action)
    , m_total(total)
    , m_throttle(interval, start)
  {
  }

  // Applies the emission rule after `done` changed while working on `file`.
  void counted(std::uint64_t done,
               std::string_view file,
               platform::TimePoint now = platform::now());
  // Writes the finished line.
  void finished();

private:
  ProgressAction m_action;
  std::uint64_t m_total;
  ProgressThrottle m_throttle;
};

} // namespace brv::console
