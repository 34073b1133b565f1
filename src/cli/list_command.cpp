/*
 * Prints the table of contents of one archive as a table or as JSON. The archive comes from a file
 * or from standard input, and a failure to open it returns its status before anything is printed.
 */
#include <cli/commands.hpp>
#include <cli/reports.hpp>
#include <console/style.hpp>
#include <extract/standard_input.hpp>
#include <format/open_archive.hpp>
#include <platform/path.hpp>
#include <util/io.hpp>

#include <optional>

namespace brv::cli {

namespace {

constexpr std::size_t LIST_READ_BUFFER = 64 * 1024;

// "-" is standard input: only the head is read, which comes first.
Result<format::OpenedArchive> open_listed(const std::filesystem::path& archive)
{
  if (!platform::names_standard_stream(archive)) {
    return format::open_archive(archive);
  }
  // Declared before the reader that draws on it, so it is destroyed after it.
  TRY_ASSIGN(extract::StandardInput input, extract::StandardInput::open());
  util::BufferedReader reader(input, LIST_READ_BUFFER);
  return format::read_archive_head(reader, std::nullopt);
}

} // namespace

Status run_list(const List& command)
{
  TRY_ASSIGN(const format::OpenedArchive opened, open_listed(command.archive));
  if (command.json) {
    console::print_report(json_listing(opened.toc));
  } else {
    console::print_report(archive_listing(console::styling_enabled(), command.archive, opened.toc));
  }
  return {};
}

} // namespace brv::cli
