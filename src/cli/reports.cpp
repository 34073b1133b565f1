/*
 * Builds the texts that the commands print, as strings, and writes nothing itself. Small helpers
 * assemble the table rows and JSON pieces, and the public builders join them into whole lines with
 * the line feeds included. Text meant for the console has stored names escaped before it is
 * styled, because escaping afterwards would hit the colour sequences too. The JSON listing takes
 * the stored values as they are and leaves the escaping to the JSON string writer. No state is
 * kept between calls.
 */
#include <cli/reports.hpp>
#include <console/style.hpp>
#include <platform/path.hpp>
#include <util/json.hpp>
#include <util/text.hpp>
#include <util/unicode.hpp>

#include <fmt/format.h>

namespace brv::cli {

namespace {

using console::bold_colored;
using console::Color;
using console::colored;
using console::Style;

constexpr std::size_t NAME_CELL_WIDTH = 50;
constexpr std::size_t SIZE_CELL_WIDTH = 12;
constexpr std::size_t HASH_CELL_WIDTH = 32;
// The full width of a row: 50 + 12 + 32 cells plus two separators of three characters make 100.
// Change it together with the cell widths, or the rules no longer match the rows.
constexpr std::size_t RULE_WIDTH = 100;
// Two hex digits per byte fill the 32 characters of the hash cell. The value must not exceed the
// digest's length, since hash_prefix indexes without a check.
constexpr std::size_t HASH_PREFIX_BYTES = 16;

// A path as the reports show it: UTF-8, control characters escaped.
std::string shown_path(const std::filesystem::path& path)
{
  return util::display_text(platform::path_text(path));
}

std::string line(std::string text)
{
  text += '\n';
  return text;
}

std::string row(const std::string& name, const std::string& size, const std::string& hash)
{
  return line(name + " | " + size + " | " + hash);
}

std::string hash_prefix(const util::Digest& hash)
{
  std::string out;
  for (std::size_t i = 0; i < HASH_PREFIX_BYTES; ++i) {
    out += fmt::format("{:02x}", hash[i]);
  }
  return out;
}

// A directory shows a trailing slash and placeholders, whatever size and hash its entry holds. Its
// name is padded by styled_with, which gets the width along with the text, so the colour sequences
// need not be counted as cells here.
std::string entry_row(bool styling, const format::FileMetadata& entry)
{
  if (entry.is_dir) {
    return row(console::styled_with(styling, util::display_text(entry.relative_path) + "/",
                                    bold_colored(Color::Blue), NAME_CELL_WIDTH),
               console::pad_right("<DIR>", SIZE_CELL_WIDTH),
               console::pad_right("-", HASH_CELL_WIDTH));
  }
  return row(console::pad_right(util::display_text(entry.relative_path), NAME_CELL_WIDTH),
             console::pad_right(util::size_text(entry.uncompressed_size), SIZE_CELL_WIDTH),
             console::pad_right(hash_prefix(entry.blake3_hash), HASH_CELL_WIDTH));
}

void append_bool(std::string& out, bool value)
{
  out += value ? "true" : "false";
}

// Appends one object without a separator; the comma between entries is the caller's job. Keys are
// written by hand, so their names and order are part of the output format.
void append_entry_json(std::string& out, const format::FileMetadata& entry)
{
  out += "{\"relative_path\":";
  util::append_json_string(out, entry.relative_path);
  out += ",\"uncompressed_size\":";
  out += std::to_string(entry.uncompressed_size);
  out += ",\"blake3_hash\":[";
  for (std::size_t i = 0; i < entry.blake3_hash.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += std::to_string(entry.blake3_hash[i]);
  }
  out += "],\"is_dir\":";
  append_bool(out, entry.is_dir);
  out += ",\"filter_x86\":";
  append_bool(out, entry.filter_x86);
  out += ",\"modified_timestamp\":";
  out += std::to_string(entry.modified_timestamp);
  out += '}';
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new method
// without a text. A value outside the enumerators falls through to internal_error.
std::string_view method_display_name(format::CompressionMethod method)
{
  using format::CompressionMethod;
  switch (method) {
    case CompressionMethod::ZstdFast:
      return "Zstandard (Fast - Level 3)";
    case CompressionMethod::ZstdBalanced:
      return "Zstandard (Balanced - Level 15)";
    case CompressionMethod::ZstdUltra:
      return "Zstandard (Ultra - Level 22)";
    case CompressionMethod::Lzma2Ultra:
      return "Zstandard Ultra (legacy --lzma alias)";
  }
  internal_error("unknown compression method");
}

std::string create_header(bool styling,
                          const std::filesystem::path& archive,
                          format::CompressionMethod method)
{
  return line(console::banner_with(styling) + " Creating archive: " +
              console::styled_with(styling, shown_path(archive), console::bold)) +
         line("  Engine: " + console::styled_with(styling, method_display_name(method),
                                                  colored(Color::BrightCyan)));
}

// Prints ratio and saved as percentages just as they arrive. Nothing here derives them from the
// two sizes, so the caller must keep the four values consistent.
std::string archive_summary(bool styling, const ArchiveSummary& summary)
{
  return line("") +
         line(console::styled_with(styling, "Archive Summary:", bold_colored(Color::BrightGreen))) +
         line("  Original Size:   " + console::styled_with(styling,
                                                           util::size_text(summary.original_size),
                                                           colored(Color::BrightWhite))) +
         line("  Compressed Size: " + console::styled_with(styling,
                                                           util::size_text(summary.compressed_size),
                                                           colored(Color::BrightYellow))) +
         line("  Ratio:           " + util::fixed(summary.ratio, 2) + "% of original (Saved " +
              util::fixed(summary.saved, 2) + "%)") +
         line("  Files archived:  " + std::to_string(summary.entries)) +
         line("  Time elapsed:    " + util::duration_text(summary.elapsed));
}

std::string extract_header(bool styling,
                           const std::filesystem::path& archive,
                           const std::filesystem::path& destination)
{
  return line(console::banner_with(styling) + " Extracting archive: " +
              console::styled_with(styling, shown_path(archive), console::bold)) +
         line("  Destination: " +
              console::styled_with(styling, shown_path(destination), colored(Color::BrightCyan)));
}

std::string success_line(bool styling, std::chrono::nanoseconds elapsed)
{
  return line(console::styled_with(styling, "Success:", bold_colored(Color::BrightGreen)) +
              " All files extracted and verified successfully in " + util::duration_text(elapsed) +
              "!");
}

std::string test_header(bool styling, const std::filesystem::path& archive)
{
  return line(console::banner_with(styling) + " Testing archive: " +
              console::styled_with(styling, shown_path(archive), console::bold));
}

std::string test_success_line(bool styling, std::chrono::nanoseconds elapsed)
{
  return line(console::styled_with(styling, "Success:", bold_colored(Color::BrightGreen)) +
              " All files tested and verified successfully in " + util::duration_text(elapsed) +
              "!");
}

// Only the message is escaped. command_text goes in as it is and must bring its own separator,
// such as the ": " that ends "Cannot write to standard output: ".
std::string error_line(bool styling, std::string_view command_text, std::string_view message)
{
  std::string text = console::styled_with(styling, "Error:", bold_colored(Color::BrightRed));
  text += ' ';
  text += command_text;
  text += util::display_text(message);
  return line(std::move(text));
}

std::string archive_listing(bool styling,
                            const std::filesystem::path& archive,
                            const format::BrivaneArchiveTOC& toc)
{
  const auto styled = [styling](std::string_view text, Style style, std::size_t width = 0) {
    return console::styled_with(styling, text, style, width);
  };
  std::string out = line("");
  out += line(console::banner_with(styling) + " Archive: " + shown_path(archive));
  out +=
    line("  Method:      " + styled(method_display_name(toc.method), colored(Color::BrightCyan)));
  out += line("  Solid Mode:  " +
              (toc.is_solid ? styled("Yes (Maximum cross-file compression)", colored(Color::Green))
                            : styled("No", colored(Color::Yellow))));
  // A creator text may span lines, so it goes through the multiline variant; without one the line
  // is left out.
  if (toc.comment) {
    out += line("  Creator:     " + styled(util::display_multiline_text(*toc.comment),
                                           bold_colored(Color::BrightMagenta)));
  }
  out +=
    line("  Total Size:  " + styled(util::size_text(toc.total_uncompressed_bytes), console::bold));
  out += line("");
  out += row(styled("FILE NAME", console::bold, NAME_CELL_WIDTH),
             styled("ORIGINAL", console::bold, SIZE_CELL_WIDTH),
             styled("BLAKE3 HASH (FIRST 16 BYTES)", console::bold, HASH_CELL_WIDTH));
  // Built once and used above and below the entries; an archive without entries shows the two
  // rules in a row and a count of 0.
  const std::string rule = line(styled(std::string(RULE_WIDTH, '-'), colored(Color::BrightBlack)));
  out += rule;
  for (const format::FileMetadata& entry : toc.files) {
    out += entry_row(styling, entry);
  }
  out += rule;
  out +=
    line("Total entries: " + styled(std::to_string(toc.files.size()), colored(Color::BrightGreen)));
  out += line("");
  return out;
}

std::string json_listing(const format::BrivaneArchiveTOC& toc)
{
  std::string out = "{\"version\":";
  out += std::to_string(toc.version);
  out += ",\"method\":";
  // The method's name from the format code, not the display text, so rewording method_display_name
  // leaves the JSON alone.
  util::append_json_string(out, format::method_name(toc.method));
  out += ",\"is_solid\":";
  append_bool(out, toc.is_solid);
  out += ",\"files\":[";
  for (std::size_t i = 0; i < toc.files.size(); ++i) {
    // A comma goes before each entry but the first, so an empty archive gives [] and the last
    // entry has none after it.
    if (i > 0) {
      out += ',';
    }
    append_entry_json(out, toc.files[i]);
  }
  out += "],\"total_uncompressed_bytes\":";
  out += std::to_string(toc.total_uncompressed_bytes);
  out += ",\"comment\":";
  // An absent comment becomes null, which keeps it apart from one that is present but empty.
  if (toc.comment) {
    util::append_json_string(out, *toc.comment);
  } else {
    out += "null";
  }
  out += "}\n";
  return out;
}

} // namespace brv::cli
