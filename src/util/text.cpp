/*
 * Formats byte counts, durations and doubles as short text, and escapes control characters in text
 * meant for display. Nothing is kept between calls. Durations are split and rounded in integers,
 * while sizes are scaled as doubles. Both display functions share one escaping pass, which repairs
 * the UTF-8 first and then walks it byte by byte.
 */
#include <util/text.hpp>
#include <util/unicode.hpp>

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace brv::util {

std::string size_text(std::uint64_t bytes)
{
  static constexpr std::array<const char*, 9> units = { "B",  "kB", "MB", "GB", "TB",
                                                        "PB", "EB", "ZB", "YB" };
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The largest 64-bit count, about 1.8e19, leaves this loop after six divisions as 18.45 EB.
  while (value >= 1000.0 && unit + 1 < units.size()) {
    value /= 1000.0;
    ++unit;
  }
  if (std::fabs(value - std::trunc(value)) <= 0x1p-52) {
    return fmt::format("{:.0f} {}", value, units[unit]);
  }
  return fmt::format("{:.2f} {}", value, units[unit]);
}

std::string duration_text(std::chrono::nanoseconds duration)
{
  // A negative duration counts as zero and prints as "0.00ns".
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  std::uint64_t per_unit = 1;
  const char* unit = "ns";
  if (total >= 1'000'000'000) {
    per_unit = 1'000'000'000;
    unit = "s";
  } else if (total >= 1'000'000) {
    per_unit = 1'000'000;
    unit = "ms";
  } else if (total >= 1'000) {
    per_unit = 1'000;
    unit = "\u00b5s";
  }
  // 12'345'678 ns gives whole 12, hundredths 34 and remainder 567'800 of 1'000'000, which rounds
  // up to "12.35ms".
  std::uint64_t whole = total / per_unit;
  const std::uint64_t rest = total % per_unit;
  std::uint64_t hundredths = rest * 100 / per_unit;
  const std::uint64_t remainder = rest * 100 % per_unit;
  if (remainder * 2 >= per_unit && per_unit > 1) {
    ++hundredths;
  }
  // 999'999 ns rounds to 100 hundredths; without this carry it would print "999.100µs" instead of
  // "1000.00µs".
  if (hundredths == 100) {
    ++whole;
    hundredths = 0;
  }
  return fmt::format("{}.{:02}{}", whole, hundredths, unit);
}

std::string fixed(double value, int decimals)
{
  return fmt::format("{:.{}f}", value, decimals);
}

namespace {

std::string escape_controls(std::string_view text, bool keep_line_breaks)
{
  // From here on a C2 byte is followed by its continuation byte, and a stray 0x9b has already
  // become U+FFFD.
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const bool layout = byte == '\n' || byte == '\t' ||
                        (byte == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n');
    if (keep_line_breaks && layout) {
      out += valid[i];
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
      out += fmt::format("\\u{{{:02x}}}", static_cast<unsigned char>(valid[i + 1]));
      // The continuation byte is already in the escape; copied as well, it would stand alone as
      // invalid UTF-8.
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

} // namespace

std::string display_text(std::string_view text)
{
  return escape_controls(text, false);
}

std::string display_multiline_text(std::string_view text)
{
  return escape_controls(text, true);
}

} // namespace brv::util
