#pragma once

#include <cli/cli.hpp>

#include <span>
#include <string>
#include <variant>

namespace brv::cli {

inline constexpr std::string_view PROGRAM_NAME = "brivvane";
// The exit status of a rejected command line.
inline constexpr int USAGE_ERROR_STATUS = 2;

// The parser answered by itself: help or version (status 0, text for
// standard output) or a rejected command line (status 2, text for standard
// error).
struct ParserExit
{
  int status = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Cli, ParserExit>;

// Parses the process arguments; `args[0]` is the program path, whose file
// name the usage lines show. Never prints anything itself.
ParseOutcome parse_command_line(std::span<const std::string> args);

} // namespace brv::cli
