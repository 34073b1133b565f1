/*
 * Feeds one running byte count to an optional terminal bar and optional JSON progress lines. The
 * constructor taking options delegates to the one taking a bar pointer, then may add a bar of its
 * own. Reporting goes through m_bar whether the bar is borrowed or owned, and a null pointer
 * simply skips it.
 */
#include <console/progress_sink.hpp>

#include <utility>

namespace brv::console {

namespace {

std::chrono::milliseconds interval_of(ProgressAction action)
{
  switch (action) {
    case ProgressAction::Hash:
      return HASH_INTERVAL;
    case ProgressAction::Compress:
      return COMPRESS_INTERVAL;
    case ProgressAction::Extract:
    case ProgressAction::Test:
      return EXTRACT_INTERVAL;
  }
  // An action that no case matches gets the extraction interval.
  return EXTRACT_INTERVAL;
}

} // namespace

ProgressSink::ProgressSink(ProgressAction action,
                           std::uint64_t total,
                           ProgressBar* bar,
                           bool json_progress,
                           ProgressClockFn clock)
  : m_action(action)
  , m_total(total)
  , m_bar(bar)
  , m_clock(std::move(clock))
{
  if (json_progress) {
    // Built in the body, once m_clock is set, so the start time comes from the injected clock.
    m_json.emplace(action, interval_of(action), total, now());
  }
}

ProgressSink::ProgressSink(ProgressAction action,
                           std::uint64_t total,
                           ProgressOptions options,
                           BarStyle style,
                           std::string message,
                           ProgressClockFn clock)
  : ProgressSink(action, total, nullptr, options.json_progress, std::move(clock))
{
  if (options.show_bar) {
    m_own_bar = std::make_unique<ProgressBar>(total, style, std::move(message));
    // The bar lives on the heap, so its address stays the same when the sink is moved.
    m_bar = m_own_bar.get();
  }
}

ProgressSink::ProgressSink(ProgressSink&&) noexcept = default;
ProgressSink& ProgressSink::operator=(ProgressSink&&) noexcept = default;
ProgressSink::~ProgressSink() = default;

platform::TimePoint ProgressSink::now() const
{
  // An empty std::function tests false, so the default argument selects the platform clock.
  return m_clock ? m_clock() : platform::now();
}

void ProgressSink::counted(std::uint64_t amount, std::string_view file)
{
  m_done += amount;
  if (m_bar != nullptr) {
    m_bar->inc(amount);
  }
  if (m_json) {
    // The bar takes the increment, the JSON lines the running total.
    m_json->counted(m_done, file, now());
  }
}

void ProgressSink::finished(std::string_view bar_message)
{
  if (m_bar != nullptr) {
    m_bar->finish_with_message(bar_message);
  }
  if (m_json) {
    m_json->finished();
  }
}

} // namespace brv::console
