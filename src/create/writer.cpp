// The archive is written front to back in one pass: collection, hashing and
// the metadata are complete before the output is created, so a failure in
// them leaves an existing file at the output path untouched, and the header
// is written once with its final metadata length.
#include <console/progress_bar.hpp>
#include <create/collect.hpp>
#include <create/hash.hpp>
#include <create/solid_stream.hpp>
#include <create/writer.hpp>
#include <engine/engine.hpp>
#include <format/container.hpp>
#include <platform/file.hpp>
#include <platform/system.hpp>
#include <util/bytes.hpp>
#include <util/io.hpp>

#include <memory>

namespace brv::create {

namespace {

constexpr std::size_t ARCHIVE_BUFFER_SIZE = 8 * 1024;

Status write_header(util::Writer& out, std::span<const std::byte> metadata)
{
  TRY(out.write_all(util::as_bytes(format::MAGIC_V2)));
  TRY(out.write_all(util::store_le<std::uint64_t>(metadata.size())));
  return out.write_all(metadata);
}

} // namespace

Result<format::BrivaneArchiveTOC> create_archive(const CreateRequest& request)
{
  TRY_ASSIGN(CollectedInputs collected, collect_inputs(request.output, request.inputs));

  std::unique_ptr<console::ProgressBar> bar;
  if (request.progress.show_bar) {
    bar = std::make_unique<console::ProgressBar>(collected.total, console::BarStyle::Create,
                                                 "Compressing with Brivane...");
  }

  format::BrivaneArchiveTOC toc;
  toc.method = request.method;
  TRY_ASSIGN(toc.files,
             hash_entries(collected.entries, collected.total, request.progress.json_progress));
  toc.total_uncompressed_bytes = collected.total;
  toc.comment = request.comment ? *request.comment : std::string(format::DEFAULT_COMMENT);

  const std::vector<std::byte> encoding = format::encode_toc(toc);
  if (encoding.size() > format::METADATA_LIMIT) {
    return fail(ErrorCategory::InvalidInput, "Archive metadata exceeds 64 MiB");
  }
  TRY_ASSIGN(const std::vector<std::byte> metadata, format::compress_metadata(encoding));

  TRY_ASSIGN(platform::File file, platform::File::create(request.output));
  util::BufferedWriter out(file, ARCHIVE_BUFFER_SIZE);
  TRY(write_header(out, metadata));
  {
    std::vector<util::Digest> digests;
    digests.reserve(toc.files.size());
    for (const format::FileMetadata& record : toc.files) {
      digests.push_back(record.blake3_hash);
    }
    const bool low_memory = engine::current_mode() == engine::EngineMode::LowMemory;
    SolidInputStream stream(std::move(collected.entries), std::move(digests), bar.get(),
                            request.progress.json_progress, collected.total,
                            system_progress_clock(),
                            read_ahead_for(low_memory, platform::logical_processor_count()));
    TRY(engine::compress_payload(stream, out, request.method, collected.total,
                                 [&](std::uint64_t bytes) { stream.consumed(bytes); }));
  }
  TRY(out.flush());
  file.close();

  if (bar) {
    bar->finish_with_message("Archive created successfully!");
  }
  if (request.progress.json_progress) {
    console::write_progress_line(
      console::finished_line(console::ProgressAction::Compress, collected.total));
  }
  return toc;
}

} // namespace brv::create
