#pragma once

#include <cli/commands.hpp>

#include <exception>
#include <string>

namespace brv::cli {

// Parses the process arguments, runs one command and returns the exit status:
// 0 on success (also after help or version), 1 when the command failed, 2 when
// the command line was rejected. A run whose output to standard output was
// lost ends with status 1 and one error line. No exception leaves it: one that escapes
// (std::bad_alloc, a library's throw) ends as one error line and status 1.
int run(int argc, char** argv);

// Runs the handler of `spec` and prints its error line with the command's
// failure text; an exception from the handler is reported the same way.
// Returns 0 or 1.
int run_command(const CommandSpec& spec, const Commands& command);

} // namespace brv::cli
