// The terminal bar: one line on standard error, redrawn in place with a
// carriage return and an erase-line sequence. Rendering is a pure function of
// a BarFrame; the ProgressBar only keeps the counters, asks the throttle and
// writes.
#include <console/progress_bar.hpp>
#include <console/style.hpp>
#include <platform/interrupt.hpp>
#include <platform/terminal.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace brv::console {

namespace {

// Each glyph is one scalar value but three bytes in UTF-8, so widths are counted in scalars. A
// running bar shows glyph tick % 10.
constexpr std::array<std::string_view, 10> SPINNER = { "\u280b", "\u2819", "\u2839", "\u2838",
                                                       "\u283c", "\u2834", "\u2826", "\u2827",
                                                       "\u2807", "\u280f" };
constexpr std::string_view SPINNER_DONE = "\u2714";
constexpr char DONE_CELL = '#';
constexpr char HEAD_CELL = '>';
constexpr char TODO_CELL = '-';
constexpr std::string_view REDRAW = "\r\x1b[2K";

// The first `count` Unicode scalar values of `text`.
std::string_view first_scalars(std::string_view text, std::size_t count)
{
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character; any other starts one. Cutting at
    // the start of the scalar after the last wanted one keeps characters whole: with count 1, "éa"
    // is cut at byte 2.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) {
        return text.substr(0, i);
      }
      ++seen;
    }
  }
  return text;
}

struct Cells
{
  std::size_t done = 0; // "#" cells plus the head, if any
  bool head = false;
};

// Half done, 50 of 100, gives 20 filled cells plus the head, so done is 21. At 0 there is no head
// and at 40 filled there is no room for one, so done stays within BAR_CELLS and the subtraction in
// render_bar cannot wrap. A length of 0 counts as complete, and a position past the length is held
// at 1.0.
Cells bar_cells(std::uint64_t position, std::uint64_t length)
{
  const double fraction =
    length == 0 ? 1.0 : std::min(1.0, static_cast<double>(position) / static_cast<double>(length));
  const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(BAR_CELLS));
  const bool head = position > 0 && filled < BAR_CELLS;
  return Cells{ filled + (head ? 1 : 0), head };
}

} // namespace

std::string binary_size_text(std::uint64_t bytes)
{
  static constexpr std::array<const char*, 7> units = { "B",   "KiB", "MiB", "GiB",
                                                        "TiB", "PiB", "EiB" };
  if (bytes < 1024) {
    return fmt::format("{} B", bytes);
  }
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, so the index stays in range: 1536 gives "1.50 KiB" and the largest
  // 64-bit value "16.00 EiB".
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, units[unit]);
}

std::string elapsed_text(std::chrono::nanoseconds elapsed)
{
  // A negative time counts as 0. Hours are not reduced to days, so 100 hours read "100:00:00".
  const auto seconds =
    std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string eta_text(std::uint64_t position, std::uint64_t length, std::chrono::nanoseconds elapsed)
{
  // Guards the division by position and the unsigned length - position below. After 10 s at 25 of
  // 100, the rest is 10 * 75 / 25 = 30, shown as "30s".
  if (position == 0 || position >= length) {
    return "0s";
  }
  const double spent = std::max(0.0, std::chrono::duration<double>(elapsed).count());
  const double left =
    spent * static_cast<double>(length - position) / static_cast<double>(position);
  struct Unit
  {
    double seconds;
    const char* suffix;
  };
  static constexpr std::array<Unit, 4> units = {
    { { 86400, "d" }, { 3600, "h" }, { 60, "m" }, { 1, "s" } }
  };
  // Takes the largest unit that fits and rounds: 90 s gives 1.5 minutes and thus "2m". Seconds
  // accept whatever is left, even less than one.
  for (const Unit& unit : units) {
    if (left >= unit.seconds || unit.seconds == 1) {
      return fmt::format("{}{}", static_cast<std::uint64_t>(std::round(left / unit.seconds)),
                         unit.suffix);
    }
  }
  return "0s";
}

std::string render_bar(const BarFrame& frame,
                       BarStyle style,
                       bool styling,
                       std::optional<std::size_t> columns)
{
  const std::string_view spinner =
    frame.finished ? SPINNER_DONE : SPINNER[frame.tick % SPINNER.size()];
  const Cells cells = bar_cells(frame.position, frame.length);
  std::string done(cells.done, DONE_CELL);
  if (cells.head) {
    done.back() = HEAD_CELL;
  }
  const std::string todo(BAR_CELLS - cells.done, TODO_CELL);
  const Color done_color = style == BarStyle::Create ? Color::Cyan : Color::Yellow;

  const std::string figures = " [" + elapsed_text(frame.elapsed) + "] [";
  const std::string tail = "] " + binary_size_text(frame.position) + "/" +
                           binary_size_text(frame.length) + " (" +
                           eta_text(frame.position, frame.length, frame.elapsed) + ") ";

  // Running lines are shortened to the terminal so that each redraw replaces
  // a single line. The finished line is never redrawn, so its message (the
  // outcome the user looks for) is written whole even if it wraps.
  std::string_view message = frame.message;
  if (columns && !frame.finished) {
    // Measured before styling, since colour sequences take no columns; figures and tail are plain
    // ASCII, so bytes equal columns. With "512 B/1.00 KiB (3s)" the fixed part is 1 + 13 + 40 + 22
    // = 76, leaving 3 of 80 columns for the message. A terminal too narrow for the fixed part
    // gives a room of 0 instead of an unsigned wrap.
    const std::size_t fixed_width =
      scalar_count(spinner) + figures.size() + BAR_CELLS + tail.size();
    // The last column stays free: writing into it makes some terminals wrap.
    const std::size_t room = *columns > fixed_width + 1 ? *columns - fixed_width - 1 : 0;
    message = first_scalars(message, room);
  }

  std::string line = styled_with(styling, spinner, colored(Color::Green));
  line += figures;
  if (!done.empty()) {
    line += styled_with(styling, done, colored(done_color));
  }
  if (!todo.empty()) {
    line += styled_with(styling, todo, colored(Color::Blue));
  }
  line += tail;
  line += message;
  return line;
}

bool RedrawThrottle::due(platform::TimePoint now)
{
  // A refusal leaves m_last alone, so frequent calls cannot put off the next redraw: at 0, 30 and
  // 60 ms the answers are yes, no, yes.
  if (m_last && now - *m_last < BAR_REDRAW_INTERVAL) {
    return false;
  }
  m_last = now;
  return true;
}

// The counters and the terminal facts; visible and styling are asked once, when the bar is made.
// Nothing here locks, so calls on one bar must not overlap.
struct ProgressBar::State
{
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  BarStyle style = BarStyle::Create;
  std::string message;
  platform::TimePoint start = platform::now();
  std::size_t tick = 0;
  RedrawThrottle throttle;
  bool visible = platform::stderr_is_terminal();
  bool styling = styling_enabled();
  bool drawn = false;
  bool finished = false;

  void draw(platform::TimePoint now)
  {
    const BarFrame frame{ position, length, now - start, tick++, finished, message };
    std::string out(REDRAW);
    out += render_bar(frame, style, styling, platform::stderr_columns());
    if (finished) {
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    drawn = true;
    // An interrupt ends the line of a running bar.
    platform::set_terminal_line_open(!finished);
  }
};

ProgressBar::ProgressBar(std::uint64_t length, BarStyle style, std::string message)
  : m_state(std::make_unique<State>())
{
  m_state->length = length;
  m_state->style = style;
  m_state->message = std::move(message);
  if (m_state->visible) {
    const platform::TimePoint now = platform::now();
    m_state->throttle.due(now);
    m_state->draw(now);
  }
}

ProgressBar::~ProgressBar()
{
  // Released unfinished: keep the last drawing and end its line.
  if (m_state->drawn && !m_state->finished) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    platform::set_terminal_line_open(false);
  }
}

void ProgressBar::inc(std::uint64_t delta)
{
  // Counted before the throttle is asked, so bytes of a skipped redraw show up in the next one.
  m_state->position += delta;
  if (!m_state->visible) {
    return;
  }
  const platform::TimePoint now = platform::now();
  if (m_state->throttle.due(now)) {
    m_state->draw(now);
  }
}

void ProgressBar::finish_with_message(std::string_view message)
{
  if (m_state->finished) {
    return;
  }
  // Fills the bar even when fewer bytes were counted than announced, and never lowers a higher
  // count.
  m_state->position = std::max(m_state->position, m_state->length);
  m_state->message = std::string(message);
  m_state->finished = true;
  if (m_state->visible) {
    m_state->draw(platform::now());
  }
}

} // namespace brv::console
