#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brv::console {

enum class Color
{
  Green = 32,
  Yellow = 33,
  Blue = 34,
  Cyan = 36,
  BrightBlack = 90,
  BrightRed = 91,
  BrightGreen = 92,
  BrightYellow = 93,
  BrightBlue = 94,
  BrightMagenta = 95,
  BrightCyan = 96,
  BrightWhite = 97,
};

struct Style
{
  bool bold = false;
  std::optional<Color> color;
};

inline constexpr Style bold{ true, std::nullopt };
inline constexpr Style colored(Color color)
{
  return Style{ false, color };
}
inline constexpr Style bold_colored(Color color)
{
  return Style{ true, color };
}

// Whether styled pieces carry escape codes, decided once per process:
// CLICOLOR_FORCE other than "0" turns styling on; else NO_COLOR (any value)
// turns it off; else it is on when CLICOLOR is unset or not "0" and standard
// output is a terminal.
bool styling_enabled();

// The decision itself, for tests.
bool decide_styling(const std::optional<std::string>& clicolor_force,
                    const std::optional<std::string>& no_color,
                    const std::optional<std::string>& clicolor,
                    bool stdout_is_terminal);

// `text` wrapped in the style's codes and the reset sequence, or `text` alone
// when styling is off (`enabled` false). `pad_to` pads with spaces inside the
// codes to that many Unicode scalar values.
std::string styled_with(bool enabled, std::string_view text, Style style, std::size_t pad_to = 0);

// `text` padded with spaces to `width` Unicode scalar values; longer text is
// left whole.
std::string pad_right(std::string_view text, std::size_t width);
std::size_t scalar_count(std::string_view utf8);

// "☀️ [Brivane]" in bold bright yellow.
std::string banner_with(bool enabled);

// Writes report text (whole lines) to standard output and flushes it, so that
// a program reading the output sees each report as it happens; a failed
// write is kept for platform::standard_output_status.
void print_report(std::string_view text);
// Writes an error line to standard error, after flushing standard output.
void print_error(std::string_view text);

// "Warning: " and `message` with its control characters visibly escaped
// (util::display_text), as one line.
std::string warning_line(std::string_view message);
// Writes warning_line(message) to standard error, after flushing standard
// output.
void print_warning(std::string_view message);

} // namespace brv::console
