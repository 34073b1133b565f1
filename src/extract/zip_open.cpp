// Opening a ZIP archive through libzip and checking it against our own
// reading of the central directory, and the errors libzip's failures become.
#include <extract/zip_open.hpp>
#include <platform/os_error.hpp>
#include <util/bytes.hpp>

#include <zip.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace brv::extract {

void ZipEntryCloser::operator()(zip_file_t* entry) const
{
  zip_fclose(entry);
}

namespace {

Error inconsistent()
{
  return Error{ ErrorCategory::InvalidData, "invalid Zip archive: Zip archive inconsistent" };
}

// The I/O failure behind a libzip read, seek or open error: our own file's
// error when it has one, else the system code libzip recorded.
Error io_failure(zip_error_t* error, const std::optional<Error>& io)
{
  if (io) {
    return Error{ ErrorCategory::Other, "i/o error: " + io->message };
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
std::optional<Error> common_error(zip_error_t* error, const std::optional<Error>& io)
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
      return io_failure(error, io);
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

} // namespace

// A failure to open the archive or an entry: the structure is at fault.
Error open_error(zip_error_t* error, const std::optional<Error>& io)
{
  if (std::optional<Error> known = common_error(error, io)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData,
                std::string("invalid Zip archive: ") + zip_error_strerror(error) };
}

Error read_error(zip_error_t* error, const std::optional<Error>& io)
{
  if (std::optional<Error> known = common_error(error, io)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData, zip_error_strerror(error) };
}

namespace {

Result<util::ZipHandle> open_with_libzip(ZipFileSource& source)
{
  util::ZipError error;
  zip_source_t* zip_source = source.make_zip_source(error.get());
  if (zip_source == nullptr) {
    return std::unexpected(open_error(error.get(), source.io_error()));
  }
  util::ZipHandle archive(zip_open_from_source(zip_source, ZIP_RDONLY, error.get()));
  if (!archive) {
    zip_source_free(zip_source);
    return std::unexpected(open_error(error.get(), source.io_error()));
  }
  return archive;
}

} // namespace

// libzip refuses a whole archive when one UTF-8-flagged name or comment is
// not valid UTF-8 to its taste (control characters, bsdtar's raw bytes), or
// when an entry of method 99 (WinZip AES) lacks the AES field that says how
// its data is compressed. Such a name is ours to decode, so libzip is shown
// the directory with the flags cleared; the entries keep them. Such an
// entry is shown to libzip with method 35 (bit 0x40 of 99 cleared), which
// no reader decodes, so that it fails in its turn with "Compression method
// not supported", as any method libzip cannot decode does.
Result<OpenedZip> open_zip(ZipFileSource& source)
{
  constexpr std::byte AES_METHOD_TO_UNKNOWN{ 0x40 };
  std::vector<std::uint64_t> cleared;
  bool unknown_methods = false;
  Result<util::ZipHandle> archive = open_with_libzip(source);
  if (!archive && archive.error().message == inconsistent().message) {
    if (const auto scanned = read_central_directory(source, std::nullopt)) {
      for (const CentralEntry& entry : *scanned) {
        if ((entry.flags & ZIP_FLAG_UTF8) != 0) {
          source.clear_bits(entry.header_offset + 9, std::byte{ ZIP_FLAG_UTF8 >> 8 });
          cleared.push_back(entry.header_offset);
        }
        if (entry.method == ZIP_METHOD_WINZIP_AES && !entry.aes_field) {
          source.clear_bits(entry.header_offset + 10, AES_METHOD_TO_UNKNOWN);
          unknown_methods = true;
        }
      }
    }
    if (!cleared.empty() || unknown_methods) {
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

namespace {

// Whether libzip will open entry `index` without a password, judged from the
// directory as libzip judges: not encrypted; then data of no bytes opens
// whatever its method and offset; else a method it decodes, a whole local
// header inside the file, and data whose end is a 64-bit offset (only a
// size near 2^64 makes the local header's lengths matter, so only then is
// it read).
bool opens_without_password(zip_t* archive,
                            zip_uint64_t index,
                            const CentralEntry& entry,
                            ZipFileSource& source)
{
  const std::uint64_t file_size = source.size();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) {
    return false;
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return false;
  }
  if ((st.valid & ZIP_STAT_COMP_SIZE) != 0 && st.comp_size == 0) {
    return true;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      zip_compression_method_supported(static_cast<zip_int32_t>(st.comp_method), 0) == 0) {
    return false;
  }
  if (entry.local_offset > file_size || file_size - entry.local_offset < ZIP_LOCAL_HEADER_SIZE) {
    return false;
  }
  constexpr std::uint64_t MOST_HEADER = ZIP_LOCAL_HEADER_SIZE + 2 * 0xFFFF;
  if (st.comp_size > UINT64_MAX - entry.local_offset - MOST_HEADER) {
    std::array<std::byte, ZIP_LOCAL_HEADER_SIZE> local{};
    if (!source.read_exact_at(entry.local_offset, local)) {
      return false;
    }
    const std::uint64_t data = entry.local_offset + ZIP_LOCAL_HEADER_SIZE +
                               util::load_le<std::uint16_t>(std::span(local).subspan<26, 2>()) +
                               util::load_le<std::uint16_t>(std::span(local).subspan<28, 2>());
    return st.comp_size <= UINT64_MAX - data;
  }
  return true;
}

} // namespace

namespace {

std::string bytes_text(std::uint64_t count)
{
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace

EntryReader::EntryReader(std::unique_ptr<EntryDecoder> decoder,
                         std::uint64_t declared,
                         std::string_view name)
  : m_decoder(std::move(decoder))
  , m_declared(declared)
  , m_name(name)
{
}

Result<std::size_t> EntryReader::read(std::span<std::byte> buffer)
{
  if (buffer.empty()) {
    return 0;
  }
  // Once the declared size is in, one more read must find the end (which is
  // also where libzip compares the CRC-32).
  const std::uint64_t left = m_declared - m_delivered;
  const std::size_t wanted =
    left == 0 ? buffer.size()
              : static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
  const std::int64_t n = m_decoder->read(buffer.first(wanted));
  const bool ended_early =
    left > 0 && (n == 0 || (n < 0 && m_decoder->error_code() == ZIP_ER_INCONS));
  if (ended_early) {
    // libzip's own check of a stored entry's length fails as "inconsistent".
    return fail(ErrorCategory::InvalidData, "Entry data is shorter than its declared " +
                                              bytes_text(m_declared) + ": " + std::string(m_name));
  }
  if (n < 0) {
    return std::unexpected(m_decoder->failure());
  }
  if (left == 0 && n > 0) {
    return fail(ErrorCategory::InvalidData, "Entry data is longer than its declared " +
                                              bytes_text(m_declared) + ": " + std::string(m_name));
  }
  m_delivered += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

Result<ZipEntry> open_entry(zip_t* archive, std::uint64_t index, const ZipFileSource& source)
{
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    return std::unexpected(open_error(zip_get_error(archive), source.io_error()));
  }
  return ZipEntry(entry);
}

std::uint64_t directory_total(const OpenedZip& zip,
                              ZipFileSource& source,
                              const std::vector<bool>* wanted)
{
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    if ((wanted == nullptr || (*wanted)[i]) &&
        opens_without_password(zip.archive.get(), i, zip.entries[i], source)) {
      total += zip.entries[i].size;
    }
  }
  return total;
}

} // namespace brv::extract
