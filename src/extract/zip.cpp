// ZIP extraction through libzip. Entries go below the destination in
// central-directory order; names that could lead outside it are skipped with
// a warning, and libzip's CRC-32 check stands for a checksum of our own.
// Names, data offsets and the sizes behind the progress total come from our
// own reading of the central directory, which libzip's must match.
#include <console/progress_sink.hpp>
#include <console/style.hpp>
#include <extract/containment.hpp>
#include <extract/enclosed_name.hpp>
#include <extract/zip.hpp>
#include <extract/zip_raw_names.hpp>
#include <extract/zip_source.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <util/text.hpp>
#include <util/zip_stat.hpp>

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brv::extract {

namespace {

constexpr std::size_t TRANSFER_SIZE = 64 * 1024;

struct EntryCloser
{
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, EntryCloser>;

Error inconsistent()
{
  return Error{ ErrorCategory::InvalidData, "invalid Zip archive: Zip archive inconsistent" };
}

// The I/O failure behind a libzip read, seek or open error: our own file's
// error when it has one, else the system code libzip recorded.
Error io_failure(zip_error_t* error, const ZipFileSource& source)
{
  if (source.io_error()) {
    return Error{ ErrorCategory::Other, "i/o error: " + source.io_error()->message };
  }
  const int code = zip_error_code_system(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS && code != 0) {
    // libzip records the C runtime's error number, also on Windows.
    const std::error_code number(code, std::generic_category());
    return Error{ ErrorCategory::Other, "i/o error: " + platform::os_error(number).message };
  }
  return Error{ ErrorCategory::Other, std::string("i/o error: ") + zip_error_strerror(error) };
}

// Errors that both opening and reading can give, in their user-facing form.
std::optional<Error> common_error(zip_error_t* error, const ZipFileSource& source)
{
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return Error{ ErrorCategory::InvalidData,
                    "unsupported Zip archive: Password required to decrypt file" };
    case ZIP_ER_WRONGPASSWD:
      return Error{ ErrorCategory::InvalidData, "The password provided is incorrect" };
    case ZIP_ER_COMPNOTSUPP:
      return Error{ ErrorCategory::InvalidData,
                    "unsupported Zip archive: Compression method not supported" };
    case ZIP_ER_NOENT:
      return Error{ ErrorCategory::NotFound, "specified file not found in archive" };
    case ZIP_ER_CRC:
      return Error{ ErrorCategory::InvalidData, "Invalid checksum" };
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
      return io_failure(error, source);
    case ZIP_ER_MEMORY:
      return Error{
        ErrorCategory::Other,
        "i/o error: " +
          platform::os_error(std::make_error_code(std::errc::not_enough_memory)).message
      };
    default:
      return std::nullopt;
  }
}

// A failure to open the archive or an entry: the structure is at fault.
Error open_error(zip_error_t* error, const ZipFileSource& source)
{
  if (std::optional<Error> known = common_error(error, source)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData,
                std::string("invalid Zip archive: ") + zip_error_strerror(error) };
}

// A failure while decoding an entry's bytes: the decoder's own text.
Error read_error(zip_error_t* error, const ZipFileSource& source)
{
  if (std::optional<Error> known = common_error(error, source)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData, zip_error_strerror(error) };
}

Result<util::ZipHandle> open_with_libzip(ZipFileSource& source)
{
  util::ZipError error;
  zip_source_t* zip_source = source.make_zip_source(error.get());
  if (zip_source == nullptr) {
    return std::unexpected(open_error(error.get(), source));
  }
  util::ZipHandle archive(zip_open_from_source(zip_source, ZIP_RDONLY, error.get()));
  if (!archive) {
    zip_source_free(zip_source);
    return std::unexpected(open_error(error.get(), source));
  }
  return archive;
}

// An archive opened by libzip together with our reading of its directory.
struct OpenedZip
{
  util::ZipHandle archive;
  std::vector<CentralEntry> entries;
};

// libzip refuses a whole archive when one UTF-8-flagged name or comment is
// not valid UTF-8 to its taste (control characters, bsdtar's raw bytes).
// Such a name is ours to decode, so libzip is shown the directory with the
// flags cleared; the entries keep them.
Result<OpenedZip> open_zip(ZipFileSource& source)
{
  std::vector<std::uint64_t> cleared;
  Result<util::ZipHandle> archive = open_with_libzip(source);
  if (!archive && archive.error().message == inconsistent().message) {
    if (const auto scanned = read_central_directory(source, std::nullopt)) {
      for (const CentralEntry& entry : *scanned) {
        if ((entry.flags & ZIP_FLAG_UTF8) != 0) {
          source.clear_bits(entry.header_offset + 9, std::byte{ ZIP_FLAG_UTF8 >> 8 });
          cleared.push_back(entry.header_offset);
        }
      }
    }
    if (!cleared.empty()) {
      Result<util::ZipHandle> retried = open_with_libzip(source);
      if (retried) {
        archive = std::move(retried);
      }
    }
  }
  if (!archive) {
    return std::unexpected(archive.error());
  }

  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  std::optional<std::vector<CentralEntry>> entries =
    read_central_directory(source, static_cast<std::uint64_t>(std::max<zip_int64_t>(count, 0)));
  if (!entries) {
    return std::unexpected(inconsistent());
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    CentralEntry& entry = (*entries)[i];
    if (std::binary_search(cleared.begin(), cleared.end(), entry.header_offset)) {
      entry.flags |= ZIP_FLAG_UTF8;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive->get(), i, 0, &st) != 0 || st.size != entry.size ||
        st.comp_size != entry.compressed_size || st.crc != entry.crc) {
      return std::unexpected(inconsistent());
    }
  }
  if (entries_overlap(*entries)) {
    return std::unexpected(
      Error{ ErrorCategory::InvalidData, "invalid Zip archive: Entries overlap" });
  }
  return OpenedZip{ std::move(*archive), std::move(*entries) };
}

// Whether libzip will open entry `index` without a password, judged from the
// directory: not encrypted, a method it decodes, and a whole local header
// inside the file.
bool opens_without_password(zip_t* archive,
                            zip_uint64_t index,
                            const CentralEntry& entry,
                            std::uint64_t file_size)
{
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) {
    return false;
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return false;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      zip_compression_method_supported(static_cast<zip_int32_t>(st.comp_method), 0) == 0) {
    return false;
  }
  return entry.local_offset <= file_size && file_size - entry.local_offset >= ZIP_LOCAL_HEADER_SIZE;
}

Result<ZipEntry> open_entry(zip_t* archive, zip_uint64_t index, const ZipFileSource& source)
{
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    return std::unexpected(open_error(zip_get_error(archive), source));
  }
  return ZipEntry(entry);
}

bool names_folder(std::string_view name)
{
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

void warn_skipped(std::string_view name)
{
  console::print_error("Warning: Skipped unsafe entry: " + util::display_text(name) + "\n");
}

Status copy_entry(zip_file_t* entry,
                  const ZipFileSource& source,
                  const FileTarget& output,
                  std::vector<std::byte>& transfer,
                  const std::function<void(std::uint64_t)>& counted)
{
  TRY_ASSIGN(platform::File file, output.create());
  for (;;) {
    const zip_int64_t n = zip_fread(entry, transfer.data(), transfer.size());
    if (n < 0) {
      return std::unexpected(read_error(zip_file_get_error(entry), source));
    }
    if (n == 0) {
      return {};
    }
    TRY(file.write_all(std::span(transfer).first(static_cast<std::size_t>(n))));
    counted(static_cast<std::uint64_t>(n));
  }
}

} // namespace

Status extract_zip(const std::filesystem::path& archive_path,
                   const std::filesystem::path& destination,
                   bool json_progress)
{
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(std::move(file), file_size);
  TRY_ASSIGN(OpenedZip zip, open_zip(source));
  zip_t* archive = zip.archive.get();

  TRY(platform::create_directories(destination));
  TRY_ASSIGN(Destination place, Destination::open(destination));

  std::uint64_t total = 0;
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    if (opens_without_password(archive, i, zip.entries[i], file_size)) {
      total += zip.entries[i].size;
    }
  }

  console::ProgressSink progress(console::ProgressAction::Extract, total, nullptr, json_progress);
  std::vector<std::byte> transfer(TRANSFER_SIZE);
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    TRY_ASSIGN(const ZipEntry entry, open_entry(archive, i, source));
    const std::string name = decode_entry_name(zip.entries[i]);
    const std::optional<std::filesystem::path> enclosed = enclosed_name(name);
    const bool folder = names_folder(name);
    // A file entry that names the destination itself ("", ".", "a/..")
    // has nowhere to go.
    if (!enclosed || (enclosed->empty() && !folder)) {
      warn_skipped(name);
      continue;
    }
    // An enclosed name cannot climb out, but a link already present below the
    // destination could still carry the write elsewhere; the destination
    // checks every folder on the way.
    const std::string relative = platform::utf8_of(*enclosed);
    if (folder) {
      TRY(place.make_folder(relative));
      continue;
    }
    TRY_ASSIGN(const FileTarget target, place.file_target(relative));
    TRY(copy_entry(entry.get(), source, target, transfer,
                   [&](std::uint64_t n) { progress.counted(n, name); }));
  }

  progress.finished();
  return {};
}

} // namespace brv::extract
