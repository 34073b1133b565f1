#include <cli/commands.hpp>
#include <cli/grammar.hpp>
#include <cli/reports.hpp>
#include <cli/run.hpp>
#include <console/style.hpp>
#include <platform/interrupt.hpp>
#include <platform/system.hpp>
#include <platform/terminal.hpp>

#include <exception>
#include <new>
#include <string>
#include <vector>

namespace brv::cli {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_FAILED = 1;

int report_failure(std::string_view command_text, std::string_view message)
{
  console::print_error(error_line(console::styling_enabled(), command_text, message));
  return EXIT_COMMAND_FAILED;
}

int run_parsed(const std::vector<std::string>& args)
{
  const ParseOutcome outcome = parse_command_line(args);
  if (const auto* exit = std::get_if<ParserExit>(&outcome)) {
    console::print_report(exit->out);
    console::print_error(exit->err);
    return exit->status;
  }
  const Commands& command = std::get<Cli>(outcome).command;
  return run_command(spec_of(command), command);
}

} // namespace

int run_command(const CommandSpec& spec, const Commands& command)
{
  Status status;
  try {
    status = spec.handler(command);
  } catch (...) {
    return report_failure(spec.failure_text, error_of(std::current_exception()).message);
  }
  if (!status) {
    return report_failure(spec.failure_text, status.error().message);
  }
  return EXIT_OK;
}

int run(int argc, char** argv)
{
  if (const Status streams = platform::ensure_standard_streams(); !streams) {
    // Files opened from here on could take a closed stream's place.
    return report_failure("Cannot open the standard streams: ", streams.error().message);
  }
  platform::prepare_console();
  // Before any thread starts, so that every thread leaves interrupts to the
  // one that cleans up.
  platform::handle_interrupts();
  int status = EXIT_OK;
  try {
    status = run_parsed(platform::command_line_utf8(argc, argv));
  } catch (...) {
    // Outside any command (reading or parsing the command line).
    return report_failure("", error_of(std::current_exception()).message);
  }
  // Output that did not reach standard output (a full disk, a closed
  // descriptor) makes a successful run a failed one; a failed run has
  // already said why.
  if (const Status output = platform::standard_output_status(); !output && status == EXIT_OK) {
    return report_failure("Cannot write to standard output: ", output.error().message);
  }
  return status;
}

} // namespace brv::cli
