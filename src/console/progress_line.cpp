/*
 * Reports progress as prefixed JSON lines on standard output. JsonProgress passes each count to
 * its throttle and writes a line when one is due; finished() writes the closing line without
 * asking the throttle. The action, total and interval are set when the object is made, and only
 * the time of the last line changes.
 */
#include <console/progress_line.hpp>
#include <platform/terminal.hpp>
#include <util/json.hpp>

#include <fmt/format.h>

#include <string>

namespace brv::console {

namespace {

const char* action_name(ProgressAction action)
{
  switch (action) {
    case ProgressAction::Hash:
      return "hash";
    case ProgressAction::Compress:
      return "compress";
    case ProgressAction::Extract:
      return "extract";
    case ProgressAction::Test:
      return "test";
  }
  return "";
}

} // namespace

std::string format_percent(std::uint64_t done, std::uint64_t total)
{
  // Avoids 0 / 0, which would put a non-number into the JSON; an empty job counts as complete.
  if (total == 0) {
    return "100.0";
  }
  const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return fmt::format("{:.1f}", percent);
}

std::string progress_line(ProgressAction action,
                          std::uint64_t done,
                          std::uint64_t total,
                          std::string_view file)
{
  std::string line = "BRIVVANE_PROGRESS:{\"action\":\"";
  line += action_name(action);
  line += "\",";
  // This key appears for hashing alone, so a reader must treat it as optional.
  if (action == ProgressAction::Hash) {
    line += "\"phase\":\"scanning\",";
  }
  line += fmt::format("\"done\":{},\"total\":{},\"file\":", done, total);
  util::append_json_string(line, file);
  line += ",\"percent\":";
  line += format_percent(done, total);
  line += "}";
  return line;
}

std::string finished_line(ProgressAction action, std::uint64_t total)
{
  return progress_line(action, total, total, "");
}

void write_progress_line(std::string_view line)
{
  std::string whole(line);
  whole += '\n';
  platform::write_standard_output(whole);
}

bool ProgressThrottle::due(platform::TimePoint now, std::uint64_t done, std::uint64_t total)
{
  // Reaching the total overrides the interval. At 80 ms, a call 30 ms after the last line is
  // refused at 50 of 100 but granted at 100 of 100.
  if (now - m_last_emit < m_interval && done < total) {
    return false;
  }
  m_last_emit = now;
  return true;
}

void JsonProgress::counted(std::uint64_t done, std::string_view file, platform::TimePoint now)
{
  if (m_throttle.due(now, done, m_total)) {
    write_progress_line(progress_line(m_action, done, m_total, file));
  }
}

void JsonProgress::finished()
{
  write_progress_line(finished_line(m_action, m_total));
}

} // namespace brv::console
