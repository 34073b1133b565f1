/*
 * Pins the benchmark report's text character by character, once plain and once with ANSI styling.
 * The inputs are fixed results, so no benchmark runs here. Expected strings are put together from
 * the shared constants below, and lines_of splits a table where single rows matter.
 */
#include <bench/report.hpp>

#include <gtest/gtest.h>

namespace brv::bench {

namespace {

// Opens a styling sequence; the code and its "m" follow in the next literal, so ESC + "1mmy dir"
// is bold "my dir".
const std::string ESC = "\x1b[";
const std::string RESET = "\x1b[0m";
// Parentheses matter here: braces would build a two-character string from 99 and '-' instead of 99
// dashes.
const std::string DASHES(99, '-');
const std::string EQUALS(57, '=');
const std::string HEADER_PLAIN = "FORMAT / ENGINE            | COMPRESSED SIZE  | RATIO      | "
                                 "COMPRESS TIME    | DECOMPRESS TIME \n";

// Splits at line feeds and keeps the text after the last one, so "a\n" gives "a" and an empty
// string. Trailing blank lines therefore count in a comparison.
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(BenchReport, BannerAndTargetSummary)
{
  EXPECT_EQ(banner_text(false), "\n" + EQUALS +
                                  "\n       BRIVANE VS WINRAR & ZIP BENCHMARK SUITE          \n" +
                                  EQUALS + "\n\n");
  // The styled banner has the same visible text as the plain one; each line is reset before its
  // line feed.
  EXPECT_EQ(banner_text(true), "\n" + ESC + "96m" + EQUALS + RESET + "\n" + ESC +
                                 "1;93m       BRIVANE VS WINRAR & ZIP BENCHMARK SUITE          " +
                                 RESET + "\n" + ESC + "96m" + EQUALS + RESET + "\n\n");

  EXPECT_EQ(target_summary_text("my dir", 3, 1500, false),
            "Target:        my dir\nFiles:         3\nOriginal Size: 1.50 kB\n\n");
  EXPECT_EQ(target_summary_text("my dir", 3, 1500, true),
            "Target:        " + ESC + "1mmy dir" + RESET + "\nFiles:         " + ESC + "92m3" +
              RESET + "\nOriginal Size: " + ESC + "96m1.50 kB" + RESET + "\n\n");

  EXPECT_EQ(progress_text("[1/4] Running Brivane (Ultra Mode)...", true),
            ESC + "94m[1/4] Running Brivane (Ultra Mode)..." + RESET + "\n");
  EXPECT_EQ(skip_text("[3/4] skip", true), ESC + "33m[3/4] skip" + RESET + "\n");
  EXPECT_EQ(skip_text("[3/4] skip", false), "[3/4] skip\n");
}

// The input is in run order with sizes 1200, 1500, 2500 and 1000; the table must list them as
// 1000, 1200, 1500 and 2500 and mark the first.
TEST(BenchReport, PlainTableSortsBySizeAndMarksTheWinner)
{
  const std::vector<BenchResult> results = {
    { "Brivane (.brv) Ultra", 1200, 50.0, 1234, 0 },
    { "Brivane (.brv) Fast", 1500, 62.5, 7, 3 },
    { "Standard ZIP (.zip)", 2500, 104.1666, 0, 12345678901 },
    { "WinRAR (.rar) Max Solid", 1000, 41.666, 55, 66 },
  };
  const auto lines = lines_of(results_table(results, false));
  // The ratio is printed as given, rounded to two decimals (41.666 becomes 41.67%), not worked out
  // from the sizes. The 11-digit time is one digit wider than its column and pushes the row out
  // rather than being cut. The two empty strings at the end stand for one blank line and the end
  // of the text.
  const std::vector<std::string> expected = {
    "",
    DASHES,
    HEADER_PLAIN.substr(0, HEADER_PLAIN.size() - 1),
    DASHES,
    "WinRAR (.rar) Max Solid (VENCEDOR)  | 1 kB             |  41.67%    |         55 ms       |   "
    "      66 ms",
    "Brivane (.brv) Ultra                | 1.20 kB          |  50.00%    |       1234 ms       |   "
    "       0 ms",
    "Brivane (.brv) Fast                 | 1.50 kB          |  62.50%    |          7 ms       |   "
    "       3 ms",
    "Standard ZIP (.zip)                 | 2.50 kB          | 104.17%    |          0 ms       | "
    "12345678901 ms",
    DASHES,
    "",
    "",
  };
  EXPECT_EQ(lines, expected);
}

// Both results have 900 bytes, so the order and the mark depend on the sort being stable: the
// first one run wins although the second was faster.
TEST(BenchReport, StyledTableKeepsVisibleWidths)
{
  const std::vector<BenchResult> results = {
    { "Brivane (.brv) Ultra", 900, 75.0, 10, 2 },
    { "Brivane (.brv) Fast", 900, 75.0, 5, 1 },
  };
  const std::string table = results_table(results, true);
  const std::string rule = ESC + "36m" + DASHES + RESET + "\n";
  const std::string header = ESC + "1mFORMAT / ENGINE           " + RESET + " | " + ESC +
                             "1mCOMPRESSED SIZE " + RESET + " | " + ESC + "1mRATIO     " + RESET +
                             " | " + ESC + "1mCOMPRESS TIME   " + RESET + " | " + ESC +
                             "1mDECOMPRESS TIME " + RESET + "\n";
  // Equal sizes keep run order; the winner's padding follows the mark's reset.
  const std::string winner = "Brivane (.brv) Ultra" + ESC + "1;92m (VENCEDOR)" + RESET + "     | " +
                             ESC + "93m900 B           " + RESET +
                             " |  75.00%    |         10 ms       |          2 ms\n";
  const std::string second = "Brivane (.brv) Fast                 | " + ESC +
                             "93m900 B           " + RESET +
                             " |  75.00%    |          5 ms       |          1 ms\n";
  // The closing rule differs from the other two: its line feed comes before the reset.
  EXPECT_EQ(table, "\n" + rule + header + rule + winner + second + ESC + "36m" + DASHES + "\n" +
                     RESET + "\n");
}

// A table with one result marks it as the winner, so each label is measured with " (VENCEDOR)"
// added. The longest, "WinRAR (.rar) Max Solid", takes 23 + 11 = 34 characters and leaves one
// space of padding.
TEST(BenchReport, NameCellIsThirtyFiveVisibleCharactersForEveryLabel)
{
  for (const char* label : { "Brivane (.brv) Ultra", "Brivane (.brv) Fast",
                             "WinRAR (.rar) Max Solid", "Standard ZIP (.zip)" }) {
    // Row 4 is the first result, after the blank line, a rule, the header and another rule.
    const std::string row = lines_of(results_table({ { label, 1, 1.0, 1, 1 } }, false))[4];
    EXPECT_EQ(row.find(" | "), 35u) << label;
  }
}

} // namespace

} // namespace brv::bench
