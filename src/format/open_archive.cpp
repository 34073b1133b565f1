// Opening a native archive: the header, the metadata and every entry are
// checked in a fixed order, and the first failure ends the operation. The
// payload is never read.
#include <format/archive_path.hpp>
#include <format/container.hpp>
#include <format/open_archive.hpp>
#include <platform/file.hpp>
#include <util/bytes.hpp>
#include <util/io.hpp>

#include <array>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>

namespace brv::format {

namespace {

constexpr std::size_t ARCHIVE_READ_BUFFER = 8 * 1024;
// The first piece of metadata read from a source of unknown size.
constexpr std::size_t METADATA_PIECE = 64 * 1024;

enum class Layout
{
  V1,
  V2
};

std::unexpected<Error> format_error(std::string message)
{
  return fail(ErrorCategory::InvalidData, std::move(message));
}

Result<Layout> read_magic(util::Reader& reader)
{
  std::array<std::byte, 4> magic{};
  TRY(util::read_exact(reader, magic));
  const std::string_view text(reinterpret_cast<const char*>(magic.data()), magic.size());
  if (text == MAGIC_V2) {
    return Layout::V2;
  }
  if (text == MAGIC_V1) {
    return Layout::V1;
  }
  return format_error("Invalid file: Not a Brivane (.brv) archive");
}

// Reads the metadata length and checks it against the limit and the
// archive's size, where known.
Result<std::uint64_t> read_metadata_length(util::Reader& reader, std::optional<std::uint64_t> size)
{
  std::array<std::byte, 8> length_bytes{};
  TRY(util::read_exact(reader, length_bytes));
  const std::uint64_t length = util::load_le<std::uint64_t>(length_bytes);
  if (length > METADATA_LIMIT) {
    return format_error("Invalid metadata size");
  }
  if (!size) {
    return length;
  }
  const std::uint64_t room = *size > HEADER_SIZE ? *size - HEADER_SIZE : 0;
  if (length > room) {
    return format_error("Invalid metadata size");
  }
  return length;
}

Status check_entries(const BrivaneArchiveTOC& toc)
{
  // The identities seen, as views: of the path itself where it is its own
  // identity (most paths), so that a table of long paths is not held twice.
  std::unordered_set<std::string_view> seen;
  std::deque<std::string> lowered; // the identities that differ from their path
  seen.reserve(toc.files.size());
  std::uint64_t sum = 0;
  for (const FileMetadata& entry : toc.files) {
    TRY(check_archive_path(entry.relative_path));
    std::string identity = path_identity(entry.relative_path);
    std::string_view key = entry.relative_path;
    if (identity != key) {
      key = lowered.emplace_back(std::move(identity));
    }
    if (!seen.insert(key).second) {
      return format_error("Invalid or duplicate file entry");
    }
    if (entry.is_dir && entry.uncompressed_size != 0) {
      return format_error("Invalid or duplicate file entry");
    }
    if (entry.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - sum) {
      return format_error("Size overflow");
    }
    sum += entry.uncompressed_size;
  }
  if (sum != toc.total_uncompressed_bytes) {
    return format_error("Inconsistent archive size");
  }
  return {};
}

// The metadata of a known length, read whole at once when it is known to
// fit in the archive, else in growing pieces.
Result<std::vector<std::byte>> read_metadata(util::Reader& reader,
                                             std::uint64_t length,
                                             bool length_checked)
{
  const auto wanted = static_cast<std::size_t>(length);
  std::vector<std::byte> metadata(length_checked ? wanted : std::min(wanted, METADATA_PIECE));
  TRY(util::read_exact(reader, metadata));
  while (metadata.size() < wanted) {
    const std::size_t got = metadata.size();
    metadata.resize(std::min(wanted, got * 2));
    TRY(util::read_exact(reader, std::span(metadata).subspan(got)));
  }
  return metadata;
}

} // namespace

Result<OpenedArchive> open_archive(const std::filesystem::path& path)
{
  // The file closes when `file` goes out of scope, on every return below.
  TRY_ASSIGN(platform::File file, platform::File::open_read(path));
  util::BufferedReader reader(file, ARCHIVE_READ_BUFFER);
  TRY_ASSIGN(const std::uint64_t size, file.size());
  return read_archive_head(reader, size);
}

Result<OpenedArchive> read_archive_head(util::Reader& reader, std::optional<std::uint64_t> size)
{
  TRY_ASSIGN(const Layout layout, read_magic(reader));
  TRY_ASSIGN(const std::uint64_t length, read_metadata_length(reader, size));
  TRY_ASSIGN(std::vector<std::byte> metadata, read_metadata(reader, length, size.has_value()));
  if (layout == Layout::V2) {
    TRY_ASSIGN(metadata, decompress_metadata(metadata));
  }

  auto decoded = decode_toc(metadata);
  if (!decoded) {
    return format_error("Failed to read TOC: " + decoded.error().message);
  }
  metadata = {};
  BrivaneArchiveTOC& toc = *decoded;
  const std::uint16_t expected_version = layout == Layout::V2 ? 2 : 1;
  if (toc.version != expected_version || !toc.is_solid) {
    return format_error("Unsupported archive version/layout");
  }
  TRY(check_entries(toc));
  return OpenedArchive{ std::move(toc), HEADER_SIZE + length };
}

} // namespace brv::format
