/*
 * Checks an archive between a header line and a success line that gives the time taken. A failed
 * check returns its status through TRY, so the success line is not printed.
 */
#include <cli/commands.hpp>
#include <cli/reports.hpp>
#include <console/style.hpp>
#include <extract/dispatch.hpp>
#include <platform/clock.hpp>

namespace brv::cli {

Status run_test(const Test& command)
{
  const bool styling = console::styling_enabled();
  console::print_report(test_header(styling, command.archive));

  const platform::TimePoint start = platform::now();
  TRY(extract::test_archive(
    command.archive, { .show_bar = !command.json_progress, .json_progress = command.json_progress },
    command.entries));
  console::print_report(test_success_line(styling, platform::now() - start));
  return {};
}

} // namespace brv::cli
