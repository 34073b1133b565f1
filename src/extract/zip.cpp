// ZIP extraction through libzip. Entries go below the destination in
// central-directory order; names that could lead outside it are skipped
// without a word, and libzip's CRC-32 check stands for a checksum of our own.
#include <console/progress_sink.hpp>
#include <extract/containment.hpp>
#include <extract/enclosed_name.hpp>
#include <extract/zip.hpp>
#include <extract/zip_raw_names.hpp>
#include <extract/zip_source.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>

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

struct ArchiveCloser
{
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser
{
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipArchive = std::unique_ptr<zip_t, ArchiveCloser>;
using ZipEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// Owns a zip_error_t for one call that reports through it.
class ZipError
{
public:
  ZipError() { zip_error_init(&m_error); }
  ~ZipError() { zip_error_fini(&m_error); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &m_error; }

private:
  zip_error_t m_error{};
};

std::string libzip_text(zip_error_t* error)
{
  return zip_error_strerror(error);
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
    return Error{ ErrorCategory::Other, "i/o error: " + platform::os_error(code).message };
  }
  return Error{ ErrorCategory::Other, "i/o error: " + libzip_text(error) };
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
  return Error{ ErrorCategory::InvalidData, "invalid Zip archive: " + libzip_text(error) };
}

// A failure while decoding an entry's bytes: the decoder's own text.
Error read_error(zip_error_t* error, const ZipFileSource& source)
{
  if (std::optional<Error> known = common_error(error, source)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData, libzip_text(error) };
}

Result<ZipEntry> open_entry(zip_t* archive, zip_uint64_t index, const ZipFileSource& source)
{
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    return std::unexpected(open_error(zip_get_error(archive), source));
  }
  return ZipEntry(entry);
}

std::uint64_t entry_size(zip_t* archive, zip_uint64_t index)
{
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return 0;
  }
  return st.size;
}

// Which entries carry a NUL byte in their stored name. The raw scan counts
// only where it saw the same directory as libzip, which shows each NUL as a
// space.
std::vector<bool> names_with_nul(zip_t* archive, ZipFileSource& source, zip_uint64_t count)
{
  std::vector<bool> result(static_cast<std::size_t>(count), false);
  const std::optional<std::vector<std::string>> raw = raw_central_names(source, count);
  if (!raw) {
    return result;
  }
  for (zip_uint64_t i = 0; i < count; ++i) {
    std::string stored = (*raw)[i];
    if (stored.find('\0') == std::string::npos) {
      continue;
    }
    std::replace(stored.begin(), stored.end(), '\0', ' ');
    const char* seen = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    result[i] = seen != nullptr && stored == seen;
  }
  return result;
}

bool names_folder(std::string_view name)
{
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

Status copy_entry(zip_file_t* entry,
                  const ZipFileSource& source,
                  const std::filesystem::path& output,
                  std::vector<std::byte>& transfer,
                  const std::function<void(std::uint64_t)>& counted)
{
  TRY_ASSIGN(platform::File file, platform::File::create(output));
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

  ZipError error;
  zip_source_t* zip_source = source.make_zip_source(error.get());
  if (zip_source == nullptr) {
    return std::unexpected(open_error(error.get(), source));
  }
  ZipArchive archive(zip_open_from_source(zip_source, ZIP_RDONLY, error.get()));
  if (!archive) {
    zip_source_free(zip_source);
    return std::unexpected(open_error(error.get(), source));
  }

  TRY(platform::create_directories(destination));

  const zip_int64_t signed_count = zip_get_num_entries(archive.get(), 0);
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(signed_count, 0));
  const std::vector<bool> nul_in_name = names_with_nul(archive.get(), source, count);

  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    if (open_entry(archive.get(), i, source)) {
      total += entry_size(archive.get(), i);
    }
  }

  console::ProgressSink progress(console::ProgressAction::Extract, total, nullptr, json_progress);
  std::vector<std::byte> transfer(TRANSFER_SIZE);
  for (zip_uint64_t i = 0; i < count; ++i) {
    TRY_ASSIGN(const ZipEntry entry, open_entry(archive.get(), i, source));
    const char* decoded = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
    if (decoded == nullptr) {
      return std::unexpected(open_error(zip_get_error(archive.get()), source));
    }
    const std::string_view name(decoded);
    const std::optional<std::filesystem::path> enclosed =
      nul_in_name[static_cast<std::size_t>(i)] ? std::nullopt : enclosed_name(name);
    if (!enclosed) {
      continue;
    }
    // An enclosed name cannot climb out, but a link already present below the
    // destination could still carry the write elsewhere.
    TRY(check_contained(destination, platform::utf8_of(*enclosed)));
    const std::filesystem::path output = destination / *enclosed;
    if (names_folder(name)) {
      TRY(platform::create_directories(output));
      continue;
    }
    if (output.has_parent_path() && !platform::exists(output.parent_path())) {
      TRY(platform::create_directories(output.parent_path()));
    }
    TRY(copy_entry(entry.get(), source, output, transfer,
                   [&](std::uint64_t n) { progress.counted(n, name); }));
  }

  progress.finished();
  return {};
}

} // namespace brv::extract
