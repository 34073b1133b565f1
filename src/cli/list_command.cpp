#include <cli/commands.hpp>
#include <cli/reports.hpp>
#include <console/style.hpp>
#include <format/open_archive.hpp>

namespace brv::cli {

Status run_list(const List& command)
{
  TRY_ASSIGN(const format::OpenedArchive opened, format::open_archive(command.archive));
  if (command.json) {
    console::print_report(json_listing(opened.toc));
  } else {
    console::print_report(archive_listing(console::styling_enabled(), command.archive, opened.toc));
  }
  return {};
}

} // namespace brv::cli
