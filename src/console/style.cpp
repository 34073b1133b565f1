/*
 * Builds text with optional terminal escape codes and writes reports, errors and warnings to the
 * standard streams. Styling is a flag given to the builders, so they never consult the environment
 * themselves.
 */
#include <console/style.hpp>
#include <platform/system.hpp>
#include <platform/terminal.hpp>
#include <util/text.hpp>

#include <cstdio>

namespace brv::console {

bool decide_styling(const std::optional<std::string>& clicolor_force,
                    const std::optional<std::string>& no_color,
                    const std::optional<std::string>& clicolor,
                    bool stdout_is_terminal)
{
  // "0" does not force styling off; it only falls through to the checks below.
  if (clicolor_force && *clicolor_force != "0") {
    return true;
  }
  if (no_color) {
    return false;
  }
  return (!clicolor || *clicolor != "0") && stdout_is_terminal;
}

bool styling_enabled()
{
  // Initialized on the first call, so later changes to the environment have no effect.
  static const bool enabled =
    decide_styling(platform::get_env("CLICOLOR_FORCE"), platform::get_env("NO_COLOR"),
                   platform::get_env("CLICOLOR"), platform::stdout_is_terminal());
  return enabled;
}

std::size_t scalar_count(std::string_view utf8)
{
  std::size_t count = 0;
  for (const char c : utf8) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the others gives one per scalar,
    // so "é" (C3 A9) counts 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

std::string pad_right(std::string_view text, std::size_t width)
{
  std::string out(text);
  const std::size_t count = scalar_count(text);
  if (count < width) {
    out.append(width - count, ' ');
  }
  return out;
}

std::string styled_with(bool enabled, std::string_view text, Style style, std::size_t pad_to)
{
  // Padding comes before the codes, because scalar_count would count the escape characters as
  // text.
  std::string body = pad_right(text, pad_to);
  if (!enabled || (!style.bold && !style.color)) {
    return body;
  }
  std::string out = "\x1b[";
  if (style.bold) {
    out += "1";
  }
  if (style.color) {
    if (style.bold) {
      // Separates the two parameters: bold with BrightYellow gives "1;93", which would otherwise
      // read as 193.
      out += ";";
    }
    out += std::to_string(static_cast<int>(*style.color));
  }
  out += "m";
  out += body;
  out += "\x1b[0m";
  return out;
}

std::string banner_with(bool enabled)
{
  return styled_with(enabled, "\u2600\uFE0F [Brivane]", bold_colored(Color::BrightYellow));
}

namespace {

void write_error_stream(std::string_view text)
{
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

} // namespace

void print_report(std::string_view text)
{
  platform::write_standard_output(text);
}

void print_error(std::string_view text)
{
  // Pushes out buffered standard output first, so that earlier output is not overtaken by the
  // error.
  std::fflush(stdout);
  write_error_stream(text);
}

std::string warning_line(std::string_view message)
{
  return "Warning: " + util::display_text(message) + "\n";
}

void print_warning(std::string_view message)
{
  print_error(warning_line(message));
}

} // namespace brv::console
