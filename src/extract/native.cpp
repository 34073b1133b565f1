// Native extraction: the payload is one zstd stream holding the files back
// to back in table-of-contents order. Each file is taken from it in turn,
// written below the destination and proven against its BLAKE3 digest;
// anything left after the last file is an error. Unfiltered files stream in
// 64 KiB pieces; files under the x86 filter are held whole up to 16 MiB and
// written only once proven.
#include <console/progress_sink.hpp>
#include <engine/x86_filter.hpp>
#include <extract/containment.hpp>
#include <extract/native.hpp>
#include <extract/x86_stream_decoder.hpp>
#include <extract/zstd_reader.hpp>
#include <format/open_archive.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <util/blake3.hpp>
#include <util/io.hpp>

#include <algorithm>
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
// The name of a file being decoded beside its target, before random
// characters.
constexpr std::string_view PARTIAL_PREFIX = ".brivvane-partial-";

Error checksum_failed(const std::string& relative_path)
{
  return Error{ ErrorCategory::InvalidData, "Checksum verification FAILED for: " + relative_path };
}

// The largest filtered file this program writes, and the largest held
// whole in memory. A larger one can only come from a crafted archive; its
// recorded size is not trusted with an allocation, so it is decoded as it
// streams instead.
constexpr std::uint64_t HELD_FILTERED_LIMIT = 16ull * 1024 * 1024;

// A filtered file up to the limit: decoded whole, then written only once
// its digest is proven.
Status extract_filtered_held(util::Reader& decoder,
                             const format::FileMetadata& entry,
                             const FileTarget& target,
                             console::ProgressSink& progress)
{
  // Left uninitialised, so that pages the payload never fills are never
  // touched.
  const auto size = static_cast<std::size_t>(entry.uncompressed_size);
  const std::unique_ptr<std::byte[]> storage(new (std::nothrow) std::byte[size]);
  if (!storage) {
    return fail(ErrorCategory::Other,
                "Not enough memory to extract filtered file: " + entry.relative_path);
  }
  const std::span<std::byte> data(storage.get(), size);
  TRY(util::read_exact(decoder, data));
  progress.counted(entry.uncompressed_size, entry.relative_path);
  engine::x86_filter_decode(data);
  if (util::Blake3::hash(data) != entry.blake3_hash) {
    return std::unexpected(checksum_failed(entry.relative_path));
  }
  TRY_ASSIGN(platform::File file, target.create());
  return file.write_all(data);
}

// Decodes a filtered file as it streams into `file`, hashing what it
// writes. It counts once, with its whole size, when all of it has arrived.
Status decode_filtered_into(util::Reader& decoder,
                            const format::FileMetadata& entry,
                            platform::File& file,
                            std::vector<std::byte>& transfer,
                            console::ProgressSink& progress)
{
  X86StreamDecoder filter;
  util::Blake3 hasher;
  const auto emit = [&](std::span<const std::byte> decoded) -> Status {
    hasher.update(decoded);
    return file.write_all(decoded);
  };
  std::uint64_t remaining = entry.uncompressed_size;
  while (remaining > 0) {
    const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining, transfer.size()));
    TRY_ASSIGN(const std::size_t n, decoder.read(std::span(transfer).first(wanted)));
    if (n == 0) {
      return fail(ErrorCategory::UnexpectedEof, "failed to fill whole buffer");
    }
    TRY(emit(filter.decode(std::span(transfer).first(n))));
    remaining -= n;
  }
  TRY(emit(filter.finish()));
  progress.counted(entry.uncompressed_size, entry.relative_path);
  if (hasher.finalize() != entry.blake3_hash) {
    return std::unexpected(checksum_failed(entry.relative_path));
  }
  return {};
}

// A filtered file above the limit: decoded into a new file beside its
// target, which takes the target's place once its digest is proven and is
// removed otherwise, so that a filtered file still appears only when
// verified.
Status extract_filtered_streamed(util::Reader& decoder,
                                 const format::FileMetadata& entry,
                                 const FileTarget& target,
                                 std::vector<std::byte>& transfer,
                                 console::ProgressSink& progress)
{
  TRY_ASSIGN(platform::Folder::UniqueFile partial,
             target.folder->create_unique_file(PARTIAL_PREFIX));
  Status decoded = decode_filtered_into(decoder, entry, partial.file, transfer, progress);
  partial.file.close();
  if (decoded) {
    decoded = target.folder->rename(partial.name, target.name);
  }
  if (!decoded) {
    (void)target.folder->remove_file(partial.name);
  }
  return decoded;
}

Status extract_filtered(util::Reader& decoder,
                        const format::FileMetadata& entry,
                        const FileTarget& target,
                        std::vector<std::byte>& transfer,
                        console::ProgressSink& progress)
{
  if (entry.uncompressed_size <= HELD_FILTERED_LIMIT) {
    return extract_filtered_held(decoder, entry, target, progress);
  }
  return extract_filtered_streamed(decoder, entry, target, transfer, progress);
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
                        const FileTarget& target,
                        std::vector<std::byte>& transfer,
                        console::ProgressSink& progress)
{
  TRY_ASSIGN(platform::File file, target.create());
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

  TRY_ASSIGN(Destination place, Destination::open(destination));
  std::vector<std::byte> transfer(TRANSFER_SIZE);
  for (const format::FileMetadata& entry : opened.toc.files) {
    if (entry.is_dir) {
      TRY(place.make_folder(entry.relative_path));
      continue;
    }
    TRY_ASSIGN(const FileTarget target, place.file_target(entry.relative_path));
    if (entry.filter_x86) {
      TRY(extract_filtered(decoder, entry, target, transfer, progress));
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
