// Native extraction: the payload is one zstd stream holding the files back
// to back in table-of-contents order. Each file is taken from it in turn,
// written below the destination and proven against its BLAKE3 digest;
// anything left after the last file is an error. The payload is decoded on
// the calling thread, which also creates the folders and counts progress;
// the files go to writer threads in pieces of up to 1 MiB, so that creating,
// hashing and writing many files overlap with decoding. Files under the x86
// filter are held whole up to 16 MiB and written only once proven.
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
// order, and hands the files to the writers.
class Decoding
{
public:
  Decoding(util::Reader& decoder, console::ProgressSink& progress, WriterPool& writers)
    : m_decoder(decoder)
    , m_progress(progress)
    , m_writers(writers)
  {
  }

  // A filtered file up to the limit: taken whole, then decoded and proven
  // by a writer, and written only then. It counts once, with its whole
  // size, before it is proven.
  Status held(std::size_t index, const format::FileMetadata& entry, FileTarget target)
  {
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    // Left uninitialised, so that pages the payload never fills are never
    // touched.
    Piece whole{ std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]), size, 0 };
    if (!whole.data) {
      return fail(ErrorCategory::Other,
                  "Not enough memory to extract filtered file: " + entry.relative_path);
    }
    m_writers.reserve(size);
    Status read = util::read_exact(m_decoder, whole.bytes());
    if (!read) {
      m_writers.release(size);
      return read;
    }
    m_progress.counted(entry.uncompressed_size, entry.relative_path);
    m_writers.add_whole(
      WholeFile{ index, &entry, std::move(target), FileKind::FilteredHeld, std::move(whole) });
    return {};
  }

  // An unfiltered file of up to one piece, taken whole and handed over in
  // a batch with its neighbours. It counts per read.
  Status small(std::size_t index, const format::FileMetadata& entry, FileTarget target)
  {
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    m_writers.reserve(size);
    WholeFile file{ index, &entry, std::move(target), FileKind::Plain, m_writers.take(size) };
    Status filled = fill(entry, file.bytes.data.get(), size, file.bytes.size, false);
    m_writers.release(size - file.bytes.size);
    // After a failure, what arrived is written all the same.
    file.aborted = !filled;
    m_writers.add_whole(std::move(file));
    return filled;
  }

  // Any other file, handed over in pieces. An unfiltered file counts per
  // read; a filtered one above the limit once, when all of it has arrived.
  Status streamed(std::size_t index, const format::FileMetadata& entry, FileTarget target)
  {
    const bool filtered = entry.filter_x86;
    const std::shared_ptr<WriterPool::Job> job = m_writers.begin(
      index, entry, std::move(target), filtered ? FileKind::FilteredStreamed : FileKind::Plain);
    std::uint64_t remaining = entry.uncompressed_size;
    while (remaining > 0) {
      if (m_writers.failed_before(index)) {
        m_writers.end(*job, true);
        return {};
      }
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, PIECE_SIZE));
      m_writers.reserve(size);
      Piece piece = m_writers.take(size);
      Status filled = fill(entry, piece.data.get(), size, piece.size, filtered);
      remaining -= piece.size;
      m_writers.release(size - piece.size);
      if (piece.size > 0) {
        m_writers.add(*job, std::move(piece));
      }
      if (!filled) {
        m_writers.end(*job, true);
        return filled;
      }
    }
    if (filtered) {
      m_progress.counted(entry.uncompressed_size, entry.relative_path);
    }
    m_writers.end(*job);
    return {};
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
  // Reads `size` bytes into `data` in transfer-sized reads, counting each
  // for an unfiltered file; `got` says how many arrived, also on failure.
  Status fill(const format::FileMetadata& entry,
              std::byte* data,
              std::size_t size,
              std::size_t& got,
              bool filtered)
  {
    while (got < size) {
      const std::size_t wanted = std::min(size - got, TRANSFER_SIZE);
      TRY_ASSIGN(const std::size_t n, m_decoder.read(std::span(data + got, wanted)));
      if (n == 0) {
        if (filtered) {
          return fail(ErrorCategory::UnexpectedEof, "failed to fill whole buffer");
        }
        return fail(ErrorCategory::UnexpectedEof,
                    "Premature end of archive while extracting: " + entry.relative_path);
      }
      got += n;
      if (!filtered) {
        m_progress.counted(n, entry.relative_path);
      }
    }
    return {};
  }

  util::Reader& m_decoder;
  console::ProgressSink& m_progress;
  WriterPool& m_writers;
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
// last file. Returns the index of the entry that failed (the entry count
// for the trailing check) with its error.
std::optional<std::pair<std::size_t, Error>> decode_all(
  const format::OpenedArchive& opened,
  const std::vector<std::optional<std::string>>& renamed,
  const Wanted& wanted,
  Destination& place,
  util::Reader& decoder,
  console::ProgressSink& progress,
  WriterPool& writers)
{
  Decoding decoding(decoder, progress, writers);
  const std::vector<format::FileMetadata>& files = opened.toc.files;
  for (std::size_t index = 0; index < wanted.end; ++index) {
    if (writers.failed_before(index)) {
      return std::nullopt;
    }
    const format::FileMetadata& entry = files[index];
    const std::string& path =
      renamed.empty() || !renamed[index] ? entry.relative_path : *renamed[index];
    Status status;
    if (!wanted.entries[index]) {
      if (!entry.is_dir) {
        status = decoding.skip(entry);
      }
    } else if (entry.is_dir) {
      status = place.make_folder(path);
    } else if (Result<FileTarget> target = place.file_target(path); !target) {
      status = std::unexpected(std::move(target).error());
    } else {
      // A file that another entry may reach too (through a link) is written
      // alone: after every file before it, before any file after it, so
      // that the later entry's bytes are what stays, as written in order.
      const bool alone = target->shared;
      if (alone) {
        writers.drain();
      }
      if (entry.filter_x86 && entry.uncompressed_size <= HELD_FILTERED_LIMIT) {
        status = decoding.held(index, entry, std::move(*target));
      } else if (!entry.filter_x86 && entry.uncompressed_size <= PIECE_SIZE) {
        status = decoding.small(index, entry, std::move(*target));
      } else {
        status = decoding.streamed(index, entry, std::move(*target));
      }
      if (alone && status) {
        writers.drain();
      }
    }
    if (!status) {
      return std::pair(index, std::move(status).error());
    }
  }
  if (!wanted.all) {
    return std::nullopt;
  }
  std::byte extra{};
  const Result<std::size_t> trailing = decoder.read(std::span(&extra, 1));
  if (!trailing) {
    return std::pair(files.size(), trailing.error());
  }
  if (*trailing != 0) {
    return std::pair(files.size(),
                     Error{ ErrorCategory::InvalidData, "Unexpected trailing payload" });
  }
  return std::nullopt;
}

// Decodes the wanted entries of `archive` and proves them, writing them
// below `destination`, or nowhere when there is none (a test).
Status run_native(const std::filesystem::path& archive,
                  const std::optional<std::filesystem::path>& destination,
                  console::ProgressOptions options,
                  std::span<const std::string> names,
                  const platform::ZoneMarks& marks)
{
  TRY_ASSIGN(const format::OpenedArchive opened, format::open_archive(archive));
  TRY_ASSIGN(const std::vector<std::optional<std::string>> renamed,
             renamed_paths(opened.toc.files));
  TRY_ASSIGN(const Wanted wanted, wanted_entries(opened.toc.files, names));
  FileMark mark;
  if (destination) {
    TRY_ASSIGN(mark, FileMark::of_archive(marks, archive));
    TRY(platform::create_directories(*destination));
  }

  TRY_ASSIGN(platform::File file, platform::File::open_read(archive));
  util::BufferedReader reader(file, ARCHIVE_BUFFER_SIZE);
  TRY(file.seek(opened.payload_offset));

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
  WriterPool writers(writer_count(), std::move(mark));
  if (std::optional<std::pair<std::size_t, Error>> failed =
        decode_all(opened, renamed, wanted, place, decoder, progress, writers)) {
    writers.fail(failed->first, std::move(failed->second));
  }
  TRY(writers.finish());
  progress.finished(testing ? "Test completed & verified successfully!"
                            : "Extraction completed & verified successfully!");
  return {};
}

} // namespace

Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions options,
                      const platform::ZoneMarks& marks,
                      std::span<const std::string> names)
{
  return run_native(archive, destination, options, names, marks);
}

Status test_native(const std::filesystem::path& archive,
                   console::ProgressOptions options,
                   std::span<const std::string> names)
{
  return run_native(archive, std::nullopt, options, names, platform::system_zone_marks());
}

} // namespace brv::extract
