#include <cli/commands.hpp>
#include <cli/entry_rules.hpp>
#include <cli/reports.hpp>
#include <console/style.hpp>
#include <create/writer.hpp>
#include <platform/clock.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <platform/system.hpp>
#include <platform/terminal.hpp>

namespace brv::cli {

Status run_create(const Create& command)
{
  // The engine only tests whether the variable is present; without the
  // switch an inherited value stays in force.
  if (command.low_memory && !platform::set_env("BRIVANE_LOW_MEMORY", "1")) {
    internal_error("cannot set BRIVANE_LOW_MEMORY");
  }
  // An archive written to standard output ("-") keeps it to itself: the
  // reports and the progress lines go to standard error instead.
  const bool to_stream = platform::names_standard_stream(command.archive);
  if (to_stream) {
    TRY(create::check_standard_output());
    platform::send_standard_output_to_error();
  }
  const std::filesystem::path archive =
    to_stream ? command.archive : with_default_extension(command.archive);
  const format::CompressionMethod method = choose_method(command);
  const bool styling = console::styling_enabled();
  console::print_report(create_header(styling, archive, method));

  create::CreateRequest request;
  request.output = archive;
  request.inputs = command.inputs;
  request.method = method;
  request.comment = command.creator;
  request.progress = { .show_bar = !command.json_progress, .json_progress = command.json_progress };

  const platform::TimePoint start = platform::now();
  TRY_ASSIGN(const create::CreatedArchive created, create::create_archive(request));
  const auto elapsed = platform::now() - start;

  const format::BrivaneArchiveTOC& toc = created.toc;
  // A file's size as the system has it now (nothing for a device or a
  // pipe given by name); a stream's, as written.
  std::uint64_t archive_size = created.size;
  if (!to_stream) {
    const auto archive_status = platform::status(archive);
    archive_size = archive_status ? archive_status->size : 0;
  }
  const CompressionRatio ratio = compression_ratio(archive_size, toc.total_uncompressed_bytes);
  console::print_report(archive_summary(styling, ArchiveSummary{
                                                   .original_size = toc.total_uncompressed_bytes,
                                                   .compressed_size = archive_size,
                                                   .ratio = ratio.ratio,
                                                   .saved = ratio.saved,
                                                   .entries = toc.files.size(),
                                                   .elapsed = elapsed,
                                                 }));
  return {};
}

} // namespace brv::cli
