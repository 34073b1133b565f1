// The readers of an entry's bytes: libzip's, through the one shared handle,
// and our own for stored and Deflate data, which reads the archive file
// directly and so lets every worker decode at once without a handle of its
// own (each libzip handle holds the whole central directory).
//
// Our reader gives what libzip gives, byte for byte and failure for
// failure: the same checks of the local header when the entry opens, the
// data read in the same 8 KiB pieces and inflated with the same calls into
// the space the caller offers (so that a corrupt stream keeps the same bytes
// before it fails), the CRC-32 compared at the end, and the failures reported
// with libzip's own codes and texts.
#include <extract/zip_decoder.hpp>
#include <extract/zip_open.hpp>
#include <util/bytes.hpp>
#include <util/zip_stat.hpp>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

namespace brv::extract {

namespace {

// An entry read through the shared libzip handle, one call at a time.
class LibzipDecoder final : public EntryDecoder
{
public:
  LibzipDecoder(ZipEntry entry, SharedZip& shared)
    : m_entry(std::move(entry))
    , m_shared(shared)
  {
  }

  ~LibzipDecoder() override
  {
    const std::lock_guard lock(m_shared.lock);
    m_entry.reset();
  }

  LibzipDecoder(const LibzipDecoder&) = delete;
  LibzipDecoder& operator=(const LibzipDecoder&) = delete;

  std::int64_t read(std::span<std::byte> buffer) override
  {
    const std::lock_guard lock(m_shared.lock);
    return zip_fread(m_entry.get(), buffer.data(), buffer.size());
  }

  int error_code() override { return zip_error_code_zip(zip_file_get_error(m_entry.get())); }

  Error failure() override
  {
    const std::lock_guard lock(m_shared.lock);
    return read_error(zip_file_get_error(m_entry.get()), m_shared.source.io_error());
  }

private:
  ZipEntry m_entry;
  SharedZip& m_shared;
};

constexpr std::uint16_t METHOD_STORE = 0;
constexpr std::uint16_t METHOD_DEFLATE = 8;
// libzip's size for the pieces of compressed data it reads.
constexpr std::size_t INPUT_PIECE = 8192;
// What our reader reads of the archive at once, in whole pieces.
constexpr std::size_t READ_AHEAD = 8 * INPUT_PIECE;

// A stored or Deflate entry decoded from the archive file. Its layers are
// libzip's: the window over the compressed bytes, the inflating, and the
// CRC-32 check at the end.
class OwnDecoder final : public EntryDecoder
{
public:
  OwnDecoder(const SharedZip& shared, std::uint64_t start, const CentralEntry& entry)
    : m_file(shared.file)
    , m_file_size(shared.file_size)
    , m_position(start)
    , m_end(start + entry.compressed_size)
    , m_deflated(entry.method == METHOD_DEFLATE)
    , m_declared(entry.size)
    , m_crc(entry.crc)
  {
  }

  ~OwnDecoder() override
  {
    if (m_inflating) {
      inflateEnd(&m_stream);
    }
  }

  OwnDecoder(const OwnDecoder&) = delete;
  OwnDecoder& operator=(const OwnDecoder&) = delete;

  // Sets the inflating up; false (with the error set) when zlib cannot.
  bool start()
  {
    if (!m_deflated) {
      return true;
    }
    m_stream = z_stream{};
    const int ret = inflateInit2(&m_stream, -MAX_WBITS);
    if (ret != Z_OK) {
      zip_error_set(m_error.get(), ZIP_ER_ZLIB, ret);
      return false;
    }
    m_inflating = true;
    m_input.resize(READ_AHEAD);
    return true;
  }

  zip_error* error() { return m_error.get(); }

  std::int64_t read(std::span<std::byte> buffer) override
  {
    if (m_failed) {
      return -1;
    }
    if (buffer.empty() || m_ended) {
      return 0;
    }
    std::size_t got = 0;
    while (got < buffer.size()) {
      const std::int64_t n = checked_read(buffer.subspan(got));
      if (n < 0) {
        m_failed = true;
        return got > 0 ? static_cast<std::int64_t>(got) : -1;
      }
      if (n == 0) {
        m_ended = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
  }

  int error_code() override { return zip_error_code_zip(m_error.get()); }

  Error failure() override { return read_error(m_error.get(), std::nullopt); }

private:
  // The CRC-32 layer: the decoded bytes, and at their end the comparison
  // with the stored CRC-32 (and, for stored data, the size, which inflating
  // reports as whatever it decoded).
  std::int64_t checked_read(std::span<std::byte> buffer)
  {
    const std::int64_t n = m_deflated ? inflated(buffer) : window(buffer);
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      if (m_computed != m_crc) {
        zip_error_set(m_error.get(), ZIP_ER_CRC, 0);
        return -1;
      }
      if (!m_deflated && m_decoded != m_declared) {
        zip_error_set(m_error.get(), ZIP_ER_INCONS, 0);
        return -1;
      }
      return 0;
    }
    m_computed = static_cast<std::uint32_t>(crc32_z(
      m_computed, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<std::size_t>(n)));
    m_decoded += static_cast<std::uint64_t>(n);
    return n;
  }

  // The inflating layer, as libzip runs it: inflate into the space left,
  // fed a piece of input whenever it asks for one; the output of a call that
  // fails is dropped, what came before it is delivered.
  std::int64_t inflated(std::span<std::byte> buffer)
  {
    if (zip_error_code_zip(m_error.get()) != ZIP_ER_OK) {
      return -1;
    }
    if (m_stream_ended) {
      return 0;
    }
    std::size_t out = 0;
    bool end = false;
    while (!end && out < buffer.size()) {
      const std::size_t space = std::min<std::size_t>(buffer.size() - out, UINT_MAX);
      m_stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + out);
      m_stream.avail_out = static_cast<uInt>(space);
      const int ret = inflate(&m_stream, Z_SYNC_FLUSH);
      const std::size_t made = space - m_stream.avail_out;
      if (ret == Z_OK) {
        out += made;
      } else if (ret == Z_STREAM_END) {
        out += made;
        m_stream_ended = true;
        end = true;
      } else if (ret == Z_BUF_ERROR && m_stream.avail_in == 0) {
        out += made;
        end = !next_input();
      } else {
        zip_error_set(m_error.get(), ZIP_ER_ZLIB, ret);
        end = true;
      }
    }
    if (out > 0) {
      return static_cast<std::int64_t>(out);
    }
    return zip_error_code_zip(m_error.get()) == ZIP_ER_OK ? 0 : -1;
  }

  // Hands inflate the next piece of input; false when there is none (the
  // end of the data, or a failure to read it, whose error is set).
  bool next_input()
  {
    if (m_input_ended) {
      return false;
    }
    if (m_input_at == m_input_length) {
      m_input_at = 0;
      m_input_length = 0;
      const std::int64_t n = window(m_input);
      if (n < 0) {
        return false;
      }
      if (n == 0) {
        m_input_ended = true;
        return true;
      }
      m_input_length = static_cast<std::size_t>(n);
    }
    const std::size_t piece = std::min(INPUT_PIECE, m_input_length - m_input_at);
    m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data() + m_input_at);
    m_stream.avail_in = static_cast<uInt>(piece);
    m_input_at += piece;
    return true;
  }

  // libzip's window over the compressed bytes: a start past the end of the
  // file fails as its seek does, and data cut short by the end of the file
  // (or a failure to read it) fails as premature once what there was is
  // delivered.
  std::int64_t window(std::span<std::byte> buffer)
  {
    if (m_window_failed) {
      return -1;
    }
    const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_end - m_position));
    if (wanted == 0) {
      return 0;
    }
    if (m_position > m_file_size) {
      return window_failure(ZIP_ER_INVAL);
    }
    std::size_t got = 0;
    while (got < wanted && !m_read_broken) {
      const Result<std::size_t> n =
        m_file.read_at(m_position + got, buffer.subspan(got, wanted - got));
      if (!n || *n == 0) {
        m_read_broken = true;
      } else {
        got += *n;
      }
    }
    m_position += got;
    if (got == 0) {
      return window_failure(ZIP_ER_EOF);
    }
    return static_cast<std::int64_t>(got);
  }

  std::int64_t window_failure(int code)
  {
    m_window_failed = true;
    zip_error_set(m_error.get(), code, 0);
    return -1;
  }

  const platform::File& m_file;
  std::uint64_t m_file_size;
  std::uint64_t m_position; // the next byte of the window to read
  std::uint64_t m_end;
  bool m_deflated;
  std::uint64_t m_declared;
  std::uint32_t m_crc;

  util::ZipError m_error;
  bool m_failed = false;
  bool m_ended = false;
  bool m_window_failed = false;
  bool m_read_broken = false; // the file ended, or failed to read, before the window did
  std::uint32_t m_computed = 0;
  std::uint64_t m_decoded = 0;

  z_stream m_stream{};
  bool m_inflating = false;
  bool m_stream_ended = false;
  bool m_input_ended = false;
  std::vector<std::byte> m_input;
  std::size_t m_input_at = 0;
  std::size_t m_input_length = 0;
};

// An entry without compressed bytes, which libzip opens as empty whatever
// its method, and never checks.
class EmptyDecoder final : public EntryDecoder
{
public:
  std::int64_t read(std::span<std::byte> /*buffer*/) override { return 0; }
  int error_code() override { return ZIP_ER_OK; }
  Error failure() override { return Error{ ErrorCategory::Other, {} }; }
};

Error libzip_open_error(int code, int system_code)
{
  util::ZipError error;
  zip_error_set(error.get(), code, system_code);
  return open_error(error.get(), std::nullopt);
}

// Where the data of `entry` starts, found as libzip finds it when it opens
// the entry: the lengths of the local header's name and extra field, read
// through a seek to the header and on to them, with libzip's failures.
Result<std::uint64_t> data_start(const SharedZip& shared, const CentralEntry& entry)
{
  constexpr std::uint64_t LENGTHS_AT = 26;
  constexpr auto INT64_LIMIT = static_cast<std::uint64_t>(INT64_MAX);
  const std::uint64_t header = entry.local_offset;
  if (header > shared.file_size || shared.file_size - header < LENGTHS_AT) {
    return std::unexpected(libzip_open_error(ZIP_ER_INVAL, 0));
  }
  std::array<std::byte, 4> lengths{};
  std::size_t got = 0;
  while (got < lengths.size()) {
    const Result<std::size_t> n =
      shared.file.read_at(header + LENGTHS_AT + got, std::span(lengths).subspan(got));
    if (!n) {
      if (got > 0) {
        break;
      }
      util::ZipError error;
      zip_error_set(error.get(), ZIP_ER_READ, 0);
      return std::unexpected(open_error(error.get(), n.error()));
    }
    if (*n == 0) {
      break;
    }
    got += *n;
  }
  if (got < lengths.size()) {
    return std::unexpected(libzip_open_error(ZIP_ER_EOF, 0));
  }
  const std::uint64_t size = ZIP_LOCAL_HEADER_SIZE +
                             util::load_le<std::uint16_t>(std::span(lengths).first<2>()) +
                             util::load_le<std::uint16_t>(std::span(lengths).last<2>());
  if (header + size > INT64_LIMIT) {
    return std::unexpected(libzip_open_error(ZIP_ER_SEEK, EFBIG));
  }
  const std::uint64_t start = header + size;
  if (start + entry.compressed_size < entry.compressed_size) {
    return std::unexpected(libzip_open_error(ZIP_ER_INCONS, 0));
  }
  return start;
}

} // namespace

bool decoded_without_libzip(zip* archive, std::uint64_t index)
{
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr zip_uint64_t NEEDED =
    ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & NEEDED) != NEEDED ||
      st.encryption_method != ZIP_EM_NONE) {
    return false;
  }
  return st.comp_size == 0 || st.comp_method == METHOD_STORE || st.comp_method == METHOD_DEFLATE;
}

Result<std::unique_ptr<EntryDecoder>> open_decoder(SharedZip& shared,
                                                   std::uint64_t index,
                                                   const CentralEntry& entry,
                                                   bool own)
{
  if (!own) {
    const std::lock_guard lock(shared.lock);
    TRY_ASSIGN(ZipEntry opened, open_entry(shared.archive, index, shared.source));
    return std::make_unique<LibzipDecoder>(std::move(opened), shared);
  }
  if (entry.compressed_size == 0) {
    return std::make_unique<EmptyDecoder>();
  }
  TRY_ASSIGN(const std::uint64_t start, data_start(shared, entry));
  auto decoder = std::make_unique<OwnDecoder>(shared, start, entry);
  if (!decoder->start()) {
    return std::unexpected(open_error(decoder->error(), std::nullopt));
  }
  return decoder;
}

} // namespace brv::extract
