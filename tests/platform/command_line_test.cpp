#include <platform/command_line.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv::platform {

namespace {

// How the C runtime splits the arguments after the program name (the rules
// of CommandLineToArgvW): 2n backslashes and a quote give n backslashes and
// toggle quoting, 2n+1 backslashes and a quote give n backslashes and a
// literal quote, other backslashes are literal, and a quote right after a
// closing quote inside quotes is a literal quote.
std::vector<std::string> split(std::string_view line)
{
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    if (i == line.size()) {
      break;
    }
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && backslashes == 0) {
          arg += line[i++];
        }
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

} // namespace

TEST(QuoteWindowsArgument, EveryArgumentComesBackIntact)
{
  const std::vector<std::string> args = {
    "plain",
    "",
    "with space",
    "C:\\Program Files\\x\\",
    "out\\/",
    "a\"b",
    "\"",
    "\\\"",
    "trail\\",
    "trail\\\\",
    "\\\\server\\share\\",
    "tab\there",
    "x\\\\\"y",
    "\xC3\xA4 \xE5\x90\x8D",
    " ",
    "\"\"",
    "-?",
  };
  std::string line;
  for (const std::string& arg : args) {
    line += quote_windows_argument(arg) + " ";
  }
  EXPECT_EQ(split(line), args) << line;
}

TEST(QuoteWindowsArgument, LeavesPlainArgumentsAlone)
{
  EXPECT_EQ(quote_windows_argument("x"), "x");
  EXPECT_EQ(quote_windows_argument("C:\\dir\\"), "C:\\dir\\");
  EXPECT_EQ(quote_windows_argument("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(quote_windows_argument(""), "\"\"");
}

} // namespace brv::platform
