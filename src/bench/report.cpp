/*
 * Builds the benchmark's console text as strings and leaves the printing to the caller. The
 * banner, target summary, progress and skip lines are independent pieces, while the results table
 * sorts its rows by size and joins a header, one line per result and the rules around them. Every
 * function takes the styling flag and passes it to the console helpers, so no state is kept
 * between calls.
 */
#include <bench/report.hpp>
#include <console/style.hpp>
#include <util/text.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brv::bench {

namespace {

using console::Color;

constexpr std::size_t BANNER_RULE_WIDTH = 57;
constexpr std::size_t TABLE_RULE_WIDTH = 99;
constexpr std::size_t NAME_WIDTH = 35;
constexpr std::string_view TITLE = "       BRIVANE VS WINRAR & ZIP BENCHMARK SUITE          ";
// Must stay plain ASCII: name_cell adds its byte length to a count of visible characters.
constexpr std::string_view WINNER_MARK = " (VENCEDOR)";

std::string table_header(bool styling)
{
  struct Column
  {
    std::string_view label;
    std::size_t width;
  };
  static constexpr Column columns[] = {
    { "FORMAT / ENGINE", 26 }, { "COMPRESSED SIZE", 16 }, { "RATIO", 10 },
    { "COMPRESS TIME", 16 },   { "DECOMPRESS TIME", 16 },
  };
  std::string out;
  for (const Column& column : columns) {
    // An empty string marks the first column, so separators stand only between columns.
    if (!out.empty()) {
      out += " | ";
    }
    // The width goes to the styling helper because padding applied to the finished text would
    // count the escape codes as characters.
    out += console::styled_with(styling, column.label, console::bold, column.width);
  }
  return out + "\n";
}

// The label is plain and only the mark is styled; the padding follows the
// mark's reset so the cell is 35 visible characters either way.
std::string name_cell(const BenchResult& result, bool winner, bool styling)
{
  std::string cell = result.name;
  // Counts code points rather than bytes, so a name with multi-byte characters is not padded too
  // little.
  std::size_t visible = console::scalar_count(result.name);
  if (winner) {
    cell += console::styled_with(styling, WINNER_MARK, console::bold_colored(Color::BrightGreen));
    visible += WINNER_MARK.size();
  }
  // "Brivane (.brv) Ultra" has 20 characters and the mark 11, so 4 spaces follow. A longer cell is
  // left uncut, and the test also keeps the unsigned subtraction from wrapping.
  if (visible < NAME_WIDTH) {
    cell.append(NAME_WIDTH - visible, ' ');
  }
  return cell;
}

std::string table_row(const BenchResult& result, bool winner, bool styling)
{
  // Six places hold a ratio up to 999.99; fmt widens the field for larger values instead of
  // cutting them.
  return fmt::format("{} | {} | {:>6}%    | {:>10} ms       | {:>10} ms\n",
                     name_cell(result, winner, styling),
                     console::styled_with(styling, util::size_text(result.compressed_size),
                                          console::colored(Color::BrightYellow), 16),
                     util::fixed(result.ratio, 2), result.compress_ms, result.decompress_ms);
}

} // namespace

std::string banner_text(bool styling)
{
  const std::string rule = console::styled_with(styling, std::string(BANNER_RULE_WIDTH, '='),
                                                console::colored(Color::BrightCyan));
  return "\n" + rule + "\n" +
         console::styled_with(styling, TITLE, console::bold_colored(Color::BrightYellow)) + "\n" +
         rule + "\n\n";
}

std::string target_summary_text(std::string_view target,
                                std::uint64_t file_count,
                                std::uint64_t total_bytes,
                                bool styling)
{
  return "Target:        " + console::styled_with(styling, target, console::bold) + "\n" +
         "Files:         " +
         console::styled_with(styling, std::to_string(file_count),
                              console::colored(Color::BrightGreen)) +
         "\n" + "Original Size: " +
         console::styled_with(styling, util::size_text(total_bytes),
                              console::colored(Color::BrightCyan)) +
         "\n\n";
}

std::string progress_text(std::string_view line, bool styling)
{
  return console::styled_with(styling, line, console::colored(Color::BrightBlue)) + "\n";
}

std::string skip_text(std::string_view line, bool styling)
{
  return console::styled_with(styling, line, console::colored(Color::Yellow)) + "\n";
}

// Takes the rows by value, so sorting leaves the caller's run order alone.
std::string results_table(std::vector<BenchResult> results, bool styling)
{
  // A stable sort keeps equally small archives in the order they ran.
  std::stable_sort(results.begin(), results.end(), [](const BenchResult& a, const BenchResult& b) {
    return a.compressed_size < b.compressed_size;
  });
  const std::string dashes(TABLE_RULE_WIDTH, '-');
  const auto cyan = console::colored(Color::Cyan);
  const std::string rule = console::styled_with(styling, dashes, cyan) + "\n";

  std::string out = "\n" + rule + table_header(styling) + rule;
  // Only the first row gets the mark, even when the next one ties with it. With no results the
  // table is just the header between its rules.
  for (std::size_t i = 0; i < results.size(); ++i) {
    out += table_row(results[i], i == 0, styling);
  }
  // The closing rule carries its line break inside the colour.
  out += console::styled_with(styling, dashes + "\n", cyan) + "\n";
  return out;
}

} // namespace brv::bench
