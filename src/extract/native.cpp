// Native extraction: the payload is one zstd stream holding the files back
// to back in table-of-contents order. Each file is taken from it in turn,
// written below the destination and proven against its BLAKE3 digest;
// anything left after the last file is an error. The payload is decoded on
// the calling thread; the entries take effect (folders made, files written
// and counted as progress) in order on the writers' threads, small files
// hashed beforehand beside them, large ones in pieces of up to 1 MiB. Files
// under the x86 filter are held whole up to 16 MiB and written only once
// proven.
#include <console/progress_sink.hpp>
#include <extract/containment.hpp>
#include <extract/entry_selection.hpp>
#include <extract/file_mark.hpp>
#include <extract/native.hpp>
#include <extract/native_writers.hpp>
#include <extract/windows_names.hpp>
#include <extract/zstd_reader.hpp>
#include <format/open_archive.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <util/io.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace brv::extract {

namespace {

constexpr std::size_t ARCHIVE_BUFFER_SIZE = 8 * 1024;
// Each read from the decoder, and each count of progress, is at most this.
constexpr std::size_t TRANSFER_SIZE = 64 * 1024;
// Bytes of one file handed to a writer at a time.
constexpr std::size_t PIECE_SIZE = 1024 * 1024;
// The largest filtered file this program writes, and the largest held
// whole in memory. A larger one can only come from a crafted archive; its
// recorded size is not trusted with an allocation, so it is decoded as it
// streams instead.
constexpr std::uint64_t HELD_FILTERED_LIMIT = 16ull * 1024 * 1024;

// Takes the payload apart on the calling thread, file by file in entry
// order, and hands the files to the writers. A failure of the payload is
// handed over with the file it fell in, which then fails in its turn.
class Decoding
{
public:
  Decoding(util::Reader& decoder, NativeWriters& writers)
    : m_decoder(decoder)
    , m_writers(writers)
  {
  }

  // Each returns false when the payload failed in the file, or an earlier
  // entry failed: nothing more is to be taken.

  // A filtered file up to the limit: taken whole, then decoded and proven
  // by a writer, and written only then.
  bool held(const format::FileMetadata& entry, const std::string& path)
  {
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    WholeFile file{ &entry, &path, FileKind::FilteredHeld, {}, std::nullopt };
    if (!m_writers.reserve(size)) {
      return false;
    }
    // Left uninitialised, so that pages the payload never fills are never
    // touched.
    file.bytes =
      Piece{ std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]), size, 0, {} };
    if (!file.bytes.data) {
      m_writers.release(size);
      file.bytes = Piece{};
      file.failure = Error{ ErrorCategory::Other,
                            "Not enough memory to extract filtered file: " + entry.relative_path };
    } else if (Status read = util::read_exact(m_decoder, file.bytes.bytes()); !read) {
      m_writers.release(size);
      file.bytes = Piece{};
      file.failure = std::move(read).error();
    }
    const bool fine = !file.failure;
    m_writers.add_whole(std::move(file));
    return fine;
  }

  // An unfiltered file of up to one piece, taken whole and handed over in
  // a batch with its neighbours.
  bool small(const format::FileMetadata& entry, const std::string& path)
  {
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    std::optional<Piece> piece = m_writers.take(size);
    if (!piece) {
      return false;
    }
    WholeFile file{ &entry, &path, FileKind::Plain, std::move(*piece), std::nullopt };
    Status filled = fill(entry, file.bytes, size, false);
    m_writers.release(size - file.bytes.size);
    // After a failure, what arrived is written all the same.
    if (!filled) {
      file.failure = std::move(filled).error();
    }
    m_writers.add_whole(std::move(file));
    return filled.has_value();
  }

  // Any other file, handed over in pieces.
  bool streamed(const format::FileMetadata& entry, const std::string& path)
  {
    const bool filtered = entry.filter_x86;
    const std::shared_ptr<NativeWriters::Streamed> file =
      m_writers.begin(entry, path, filtered ? FileKind::FilteredStreamed : FileKind::Plain);
    std::uint64_t remaining = entry.uncompressed_size;
    while (remaining > 0) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, PIECE_SIZE));
      std::optional<Piece> piece = m_writers.take(size);
      if (!piece) {
        return false; // an earlier entry failed
      }
      Status filled = fill(entry, *piece, size, filtered);
      remaining -= piece->size;
      m_writers.release(size - piece->size);
      if (piece->size > 0) {
        m_writers.add(file, std::move(*piece));
      }
      if (!filled) {
        m_writers.end(file, std::move(filled).error());
        return false;
      }
    }
    m_writers.end(file);
    return true;
  }

  // A file that is not wanted: its bytes are read past, neither kept,
  // counted nor proven.
  Status skip(const format::FileMetadata& entry)
  {
    std::uint64_t remaining = entry.uncompressed_size;
    while (remaining > 0) {
      const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, TRANSFER_SIZE));
      TRY_ASSIGN(const std::size_t n, m_decoder.read(std::span(m_scratch).first(wanted)));
      if (n == 0) {
        return fail(ErrorCategory::UnexpectedEof,
                    "Premature end of archive while extracting: " + entry.relative_path);
      }
      remaining -= n;
    }
    return {};
  }

private:
  // Reads `size` bytes into `piece` in transfer-sized reads, noting each
  // for an unfiltered file; `piece.size` says how many arrived, also on
  // failure.
  Status fill(const format::FileMetadata& entry, Piece& piece, std::size_t size, bool filtered)
  {
    while (piece.size < size) {
      const std::size_t wanted = std::min(size - piece.size, TRANSFER_SIZE);
      TRY_ASSIGN(const std::size_t n,
                 m_decoder.read(std::span(piece.data.get() + piece.size, wanted)));
      if (n == 0) {
        if (filtered) {
          return fail(ErrorCategory::UnexpectedEof, "failed to fill whole buffer");
        }
        return fail(ErrorCategory::UnexpectedEof,
                    "Premature end of archive while extracting: " + entry.relative_path);
      }
      piece.size += n;
      if (!filtered) {
        piece.reads.push_back(static_cast<std::uint32_t>(n));
      }
    }
    return {};
  }

  util::Reader& m_decoder;
  NativeWriters& m_writers;
  std::vector<std::byte> m_scratch = std::vector<std::byte>(TRANSFER_SIZE);
};

// The paths below the destination of the entries that are not written under
// their stored path: on Windows, those with a name Windows cannot hold or
// takes for a device, each announced with a warning. Empty when there are
// none. A renamed path that meets another entry's path (letter case
// ignored) is a duplicate entry, as two stored paths equal but for case
// are, and nothing is extracted.
Result<std::vector<std::optional<std::string>>> renamed_paths(
  const std::vector<format::FileMetadata>& files)
{
  std::vector<std::optional<std::string>> renamed;
  if (!platform::WINDOWS_FILE_NAMES) {
    return renamed;
  }
  bool any = false;
  renamed.resize(files.size());
  for (std::size_t index = 0; index < files.size(); ++index) {
    renamed[index] = windows_name(files[index].relative_path);
    if (renamed[index]) {
      warn_renamed(files[index].relative_path, *renamed[index]);
      any = true;
    }
  }
  if (!any) {
    return std::vector<std::optional<std::string>>{};
  }
  std::unordered_set<std::string> seen;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!seen.insert(util::to_lower(renamed[index].value_or(files[index].relative_path))).second) {
      return fail(ErrorCategory::InvalidData, "Invalid or duplicate file entry");
    }
  }
  return renamed;
}

// The entries `names` select, and how far the payload must be decoded for
// them: up to the end of the last one.
struct Wanted
{
  std::vector<bool> entries;
  std::size_t end = 0;
  // Every entry: the payload is decoded whole and checked for bytes after
  // the last file.
  bool all = true;
};

Result<Wanted> wanted_entries(const std::vector<format::FileMetadata>& files,
                              std::span<const std::string> names)
{
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const format::FileMetadata& entry : files) {
    paths.push_back(entry.relative_path);
  }
  Wanted wanted;
  TRY_ASSIGN(wanted.entries, select_entries(names, paths, NameMatch::Identity));
  wanted.all = names.empty();
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (wanted.entries[index]) {
      wanted.end = index + 1;
    }
  }
  return wanted;
}

// The sum of the sizes of the wanted entries: the progress total.
std::uint64_t wanted_total(const format::OpenedArchive& opened, const Wanted& wanted)
{
  if (wanted.all) {
    return opened.toc.total_uncompressed_bytes;
  }
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < wanted.end; ++index) {
    if (wanted.entries[index]) {
      total += opened.toc.files[index].uncompressed_size;
    }
  }
  return total;
}

// Takes the wanted entries from the payload in order, reading past the
// others, and when every entry is wanted checks that nothing follows the
// last file. A failure of the payload ends with the entry it fell in.
void decode_all(const format::OpenedArchive& opened,
                const std::vector<std::optional<std::string>>& renamed,
                const Wanted& wanted,
                util::Reader& decoder,
                NativeWriters& writers)
{
  Decoding decoding(decoder, writers);
  const std::vector<format::FileMetadata>& files = opened.toc.files;
  for (std::size_t index = 0; index < wanted.end; ++index) {
    const format::FileMetadata& entry = files[index];
    const std::string& path =
      renamed.empty() || !renamed[index] ? entry.relative_path : *renamed[index];
    if (!wanted.entries[index]) {
      if (Status skipped = entry.is_dir ? Status{} : decoding.skip(entry); !skipped) {
        writers.fail(std::move(skipped).error());
        return;
      }
      continue;
    }
    bool go_on = true;
    if (entry.is_dir) {
      writers.add_folder(entry, path);
    } else if (entry.filter_x86 && entry.uncompressed_size <= HELD_FILTERED_LIMIT) {
      go_on = decoding.held(entry, path);
    } else if (!entry.filter_x86 && entry.uncompressed_size <= PIECE_SIZE) {
      go_on = decoding.small(entry, path);
    } else {
      go_on = decoding.streamed(entry, path);
    }
    if (!go_on || writers.failed()) {
      return;
    }
  }
  if (writers.failed() || !wanted.all) {
    return;
  }
  std::byte extra{};
  const Result<std::size_t> trailing = decoder.read(std::span(&extra, 1));
  if (!trailing) {
    writers.fail(trailing.error());
  } else if (*trailing != 0) {
    writers.fail(Error{ ErrorCategory::InvalidData, "Unexpected trailing payload" });
  }
}

// Where the archive's bytes come from: `reader`, from the first byte, with
// the archive's `size` where known; and the archive file whose mark of
// origin the files get, if any (none for standard input).
struct ArchiveBytes
{
  util::Reader& reader;
  std::optional<std::uint64_t> size;
  const std::filesystem::path* marked_by = nullptr;
};

// Decodes the wanted entries of `archive` and proves them, writing them
// below `destination`, or nowhere when there is none (a test).
Status run_native(ArchiveBytes archive,
                  const std::optional<std::filesystem::path>& destination,
                  console::ProgressOptions options,
                  std::span<const std::string> names,
                  const platform::ZoneMarks& marks)
{
  util::BufferedReader reader(archive.reader, ARCHIVE_BUFFER_SIZE);
  TRY_ASSIGN(const format::OpenedArchive opened, format::read_archive_head(reader, archive.size));
  TRY_ASSIGN(const std::vector<std::optional<std::string>> renamed,
             renamed_paths(opened.toc.files));
  TRY_ASSIGN(const Wanted wanted, wanted_entries(opened.toc.files, names));
  FileMark mark;
  if (destination) {
    if (archive.marked_by != nullptr) {
      TRY_ASSIGN(mark, FileMark::of_archive(marks, *archive.marked_by));
    }
    TRY(platform::create_directories(*destination));
  }

  // The reader stands at the payload.
  TRY_ASSIGN(ZstdStreamReader decoder, ZstdStreamReader::create(reader));
  // The bar and the line interval start once the decoder is ready.
  const bool testing = !destination;
  console::ProgressSink progress(testing ? console::ProgressAction::Test
                                         : console::ProgressAction::Extract,
                                 wanted_total(opened, wanted), options, console::BarStyle::Extract,
                                 testing ? "Testing files..." : "Extracting files...");

  Destination place = Destination::discarding();
  if (destination) {
    TRY_ASSIGN(place, Destination::open(*destination));
  }
  NativeWriters writers(writer_count(), place, progress, std::move(mark));
  decode_all(opened, renamed, wanted, decoder, writers);
  TRY(writers.finish());
  progress.finished(testing ? "Test completed & verified successfully!"
                            : "Extraction completed & verified successfully!");
  return {};
}

// The archive file at `archive`, opened once for the head and the payload.
Status run_native_file(const std::filesystem::path& archive,
                       const std::optional<std::filesystem::path>& destination,
                       console::ProgressOptions options,
                       std::span<const std::string> names,
                       const platform::ZoneMarks& marks)
{
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive));
  TRY_ASSIGN(const std::uint64_t size, file.size());
  return run_native({ file, size, &archive }, destination, options, names, marks);
}

} // namespace

Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions options,
                      const platform::ZoneMarks& marks,
                      std::span<const std::string> names)
{
  return run_native_file(archive, destination, options, names, marks);
}

Status test_native(const std::filesystem::path& archive,
                   console::ProgressOptions options,
                   std::span<const std::string> names)
{
  return run_native_file(archive, std::nullopt, options, names, platform::system_zone_marks());
}

Status extract_native_stream(util::Reader& archive,
                             const std::filesystem::path& destination,
                             console::ProgressOptions options,
                             std::span<const std::string> names)
{
  return run_native({ archive, std::nullopt, nullptr }, destination, options, names,
                    platform::system_zone_marks());
}

Status test_native_stream(util::Reader& archive,
                          console::ProgressOptions options,
                          std::span<const std::string> names)
{
  return run_native({ archive, std::nullopt, nullptr }, std::nullopt, options, names,
                    platform::system_zone_marks());
}

} // namespace brv::extract
