// Native extraction: the payload is one zstd stream holding the files back
// to back in table-of-contents order. Each file is taken from it in turn,
// written below the destination and proven against its BLAKE3 digest;
// anything left after the last file is an error. Unfiltered files stream in
// 64 KiB pieces; files under the x86 filter are held whole, as the reverse
// transform walks the file from its first byte.
#include <console/progress_sink.hpp>
#include <engine/x86_filter.hpp>
#include <extract/containment.hpp>
#include <extract/native.hpp>
#include <extract/zstd_reader.hpp>
#include <format/open_archive.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <platform/system.hpp>
#include <util/blake3.hpp>
#include <util/io.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brv::extract {

namespace {

constexpr std::size_t ARCHIVE_BUFFER_SIZE = 8 * 1024;
constexpr std::size_t OUTPUT_BUFFER_SIZE = 8 * 1024;
constexpr std::size_t TRANSFER_SIZE = 64 * 1024;

Error checksum_failed(const std::string& relative_path)
{
  return Error{ ErrorCategory::InvalidData, "Checksum verification FAILED for: " + relative_path };
}

// Filtered files written by this program are at most this large; buffers up
// to it are allocated without asking the system first, as that query costs
// more than extracting a small file.
constexpr std::uint64_t UNCHECKED_FILTERED_SIZE = 16ull * 1024 * 1024;

// A buffer for a whole filtered file, left uninitialised so that pages
// never filled by the payload are never touched. The recorded size comes
// from the archive, so it is not trusted: a size beyond the memory the
// system has available, or one the allocator refuses, ends the extraction
// with an error instead of taking the process down.
Result<std::unique_ptr<std::byte[]>> filtered_buffer(std::uint64_t size,
                                                     const std::string& relative_path)
{
  bool too_large = size > std::numeric_limits<std::size_t>::max();
  if (!too_large && size > UNCHECKED_FILTERED_SIZE) {
    const std::optional<std::uint64_t> available = platform::available_memory();
    too_large = available && size > *available;
  }
  std::unique_ptr<std::byte[]> buffer;
  if (!too_large) {
    buffer.reset(new (std::nothrow) std::byte[static_cast<std::size_t>(size)]);
  }
  if (!buffer) {
    return fail(ErrorCategory::Other,
                "Not enough memory to extract filtered file: " + relative_path);
  }
  return buffer;
}

Status extract_filtered(util::Reader& decoder,
                        const format::FileMetadata& entry,
                        const std::filesystem::path& target,
                        console::ProgressSink& progress)
{
  TRY_ASSIGN(const std::unique_ptr<std::byte[]> storage,
             filtered_buffer(entry.uncompressed_size, entry.relative_path));
  const std::span<std::byte> data(storage.get(), static_cast<std::size_t>(entry.uncompressed_size));
  TRY(util::read_exact(decoder, data));
  progress.counted(entry.uncompressed_size, entry.relative_path);
  engine::x86_filter_decode(data);
  if (util::Blake3::hash(data) != entry.blake3_hash) {
    return std::unexpected(checksum_failed(entry.relative_path));
  }
  return platform::write_whole_file(target, data);
}

Status copy_streamed(util::Reader& decoder,
                     const format::FileMetadata& entry,
                     util::Writer& writer,
                     std::vector<std::byte>& transfer,
                     console::ProgressSink& progress)
{
  util::Blake3 hasher;
  std::uint64_t remaining = entry.uncompressed_size;
  while (remaining > 0) {
    const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining, transfer.size()));
    TRY_ASSIGN(const std::size_t n, decoder.read(std::span(transfer).first(wanted)));
    if (n == 0) {
      return fail(ErrorCategory::UnexpectedEof,
                  "Premature end of archive while extracting: " + entry.relative_path);
    }
    const std::span<const std::byte> piece = std::span(transfer).first(n);
    TRY(writer.write_all(piece));
    hasher.update(piece);
    remaining -= n;
    progress.counted(n, entry.relative_path);
  }
  TRY(writer.flush());
  if (hasher.finalize() != entry.blake3_hash) {
    return std::unexpected(checksum_failed(entry.relative_path));
  }
  return {};
}

Status extract_streamed(util::Reader& decoder,
                        const format::FileMetadata& entry,
                        const std::filesystem::path& target,
                        std::vector<std::byte>& transfer,
                        console::ProgressSink& progress)
{
  TRY_ASSIGN(platform::File file, platform::File::create(target));
  util::BufferedWriter writer(file, OUTPUT_BUFFER_SIZE);
  Status copied = copy_streamed(decoder, entry, writer, transfer, progress);
  if (!copied) {
    // Whatever arrived before the failure stays in the file.
    (void)writer.flush();
  }
  return copied;
}

} // namespace

Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions options)
{
  TRY_ASSIGN(const format::OpenedArchive opened, format::open_archive(archive));
  TRY(platform::create_directories(destination));

  TRY_ASSIGN(platform::File file, platform::File::open_read(archive));
  util::BufferedReader reader(file, ARCHIVE_BUFFER_SIZE);
  TRY(file.seek(opened.payload_offset));

  TRY_ASSIGN(ZstdStreamReader decoder, ZstdStreamReader::create(reader));
  // The bar and the line interval start once the decoder is ready.
  console::ProgressSink progress(console::ProgressAction::Extract,
                                 opened.toc.total_uncompressed_bytes, options,
                                 console::BarStyle::Extract, "Extracting files...");

  std::vector<std::byte> transfer(TRANSFER_SIZE);
  for (const format::FileMetadata& entry : opened.toc.files) {
    const std::filesystem::path target =
      destination / platform::path_from_utf8(entry.relative_path);
    TRY(check_contained(destination, entry.relative_path));
    if (entry.is_dir) {
      TRY(platform::create_directories(target));
      continue;
    }
    TRY(platform::create_directories(target.parent_path()));
    if (entry.filter_x86) {
      TRY(extract_filtered(decoder, entry, target, progress));
    } else {
      TRY(extract_streamed(decoder, entry, target, transfer, progress));
    }
  }

  std::byte extra{};
  TRY_ASSIGN(const std::size_t trailing, decoder.read(std::span(&extra, 1)));
  if (trailing != 0) {
    return fail(ErrorCategory::InvalidData, "Unexpected trailing payload");
  }
  progress.finished("Extraction completed & verified successfully!");
  return {};
}

} // namespace brv::extract
