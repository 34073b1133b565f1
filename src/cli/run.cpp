#include <cli/commands.hpp>
#include <cli/grammar.hpp>
#include <cli/reports.hpp>
#include <cli/run.hpp>
#include <console/style.hpp>
#include <platform/system.hpp>

#include <string>
#include <vector>

namespace brv::cli {

namespace {
constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_FAILED = 1;
} // namespace

int run(int argc, char** argv)
{
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);
  const ParseOutcome outcome = parse_command_line(args);
  if (const auto* exit = std::get_if<ParserExit>(&outcome)) {
    console::print_report(exit->out);
    console::print_error(exit->err);
    return exit->status;
  }
  const Commands& command = std::get<Cli>(outcome).command;
  const CommandSpec& spec = spec_of(command);
  const Status status = spec.handler(command);
  if (!status) {
    console::print_error(
      error_line(console::styling_enabled(), spec.failure_text, status.error().message));
    return EXIT_COMMAND_FAILED;
  }
  return EXIT_OK;
}

} // namespace brv::cli
