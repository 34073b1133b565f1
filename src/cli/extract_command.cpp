/*
 * Runs the extract command by settling the destination, printing the header and handing the
 * archive to the extraction engine.
 */
#include <cli/commands.hpp>
#include <cli/entry_rules.hpp>
#include <cli/reports.hpp>
#include <console/style.hpp>
#include <extract/dispatch.hpp>
#include <platform/clock.hpp>

namespace brv::cli {

Status run_extract(const Extract& command)
{
  const std::filesystem::path destination =
    command.output ? *command.output : default_destination(command.archive);
  const bool styling = console::styling_enabled();
  console::print_report(extract_header(styling, command.archive, destination));

  const platform::TimePoint start = platform::now();
  // TRY returns a failure to the caller at once, so the success line with the elapsed time follows
  // only a finished extraction.
  TRY(extract::extract_archive(
    command.archive, destination,
    { .show_bar = !command.json_progress, .json_progress = command.json_progress },
    command.entries));
  console::print_report(success_line(styling, platform::now() - start));
  return {};
}

} // namespace brv::cli
