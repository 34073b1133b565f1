/*
 * Serves reads of an archive file through one buffer and answers libzip's source commands from the
 * same state. A libzip read passes from the callback to `handle`, then `read`, then
 * `read_file_at`, which applies the bit-clearing patches before the bytes are buffered or handed
 * out. Direct calls to `seek` and `read_exact_at` move the same position that libzip's sequential
 * reads use, so the two uses must not be interleaved without a new seek.
 */
#include <extract/zip_source.hpp>
#include <util/zip_stat.hpp>

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace brv::extract {

struct ZipSourceCallback
{
  static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
  {
    return static_cast<ZipFileSource*>(self)->handle(data, length, static_cast<int>(command));
  }
};

ZipFileSource::ZipFileSource(const platform::File& file, std::uint64_t size)
  : m_file(file)
  , m_size(size)
  , m_buffer(BUFFER_SIZE)
{
}

ZipFileSource::~ZipFileSource() = default;

Result<std::size_t> ZipFileSource::read_file_at(std::uint64_t position, std::span<std::byte> buffer)
{
  TRY_ASSIGN(const std::size_t n, m_file.read_at(position, buffer));
  apply_patches(position, buffer.first(n));
  return n;
}

void ZipFileSource::apply_patches(std::uint64_t position, std::span<std::byte> bytes) const
{
  if (m_patches.empty() || bytes.empty()) {
    return;
  }
  auto it =
    std::lower_bound(m_patches.begin(), m_patches.end(), position,
                     [](const Patch& patch, std::uint64_t at) { return patch.offset < at; });
  // The search leaves only offsets at or past `position`, so the subtraction cannot wrap. For 4
  // bytes at position 100, a patch at 103 changes index 3 and one at 104 ends the loop.
  for (; it != m_patches.end() && it->offset - position < bytes.size(); ++it) {
    bytes[static_cast<std::size_t>(it->offset - position)] &= ~it->mask;
  }
}

void ZipFileSource::clear_bits(std::uint64_t offset, std::byte mask)
{
  auto it =
    std::lower_bound(m_patches.begin(), m_patches.end(), offset,
                     [](const Patch& patch, std::uint64_t at) { return patch.offset < at; });
  // Masks for the same offset merge, so 0x08 followed by 0x01 leaves one patch of 0x09; inserting
  // at the found place keeps the order that both binary searches need.
  if (it != m_patches.end() && it->offset == offset) {
    it->mask |= mask;
  } else {
    m_patches.insert(it, Patch{ offset, mask });
  }
  // Whatever the buffer holds was read before the change.
  m_buffer_length = 0;
}

void ZipFileSource::clear_bits_as(const ZipFileSource& other)
{
  m_patches = other.m_patches;
  m_buffer_length = 0;
}

Result<std::size_t> ZipFileSource::read(std::span<std::byte> buffer)
{
  if (buffer.empty()) {
    return 0;
  }
  const bool buffered =
    m_position >= m_buffer_start && m_position < m_buffer_start + m_buffer_length;
  if (!buffered) {
    // A request at least as large as the buffer is read straight into the caller's memory, saving
    // a copy. The buffer keeps its earlier range.
    if (buffer.size() >= m_buffer.size()) {
      TRY_ASSIGN(const std::size_t n, read_file_at(m_position, buffer));
      m_position += n;
      return n;
    }
    TRY_ASSIGN(m_buffer_length, read_file_at(m_position, m_buffer));
    m_buffer_start = m_position;
    if (m_buffer_length == 0) {
      return 0;
    }
  }
  // With 100 bytes buffered from 8192, a read of 50 at 8280 has offset 88 and returns 12, so a
  // short count does not mean the end of the file.
  const std::size_t offset = static_cast<std::size_t>(m_position - m_buffer_start);
  const std::size_t n = std::min(buffer.size(), m_buffer_length - offset);
  std::memcpy(buffer.data(), m_buffer.data() + offset, n);
  m_position += n;
  return n;
}

Status ZipFileSource::read_exact_at(std::uint64_t position, std::span<std::byte> buffer)
{
  seek(position);
  return util::read_exact(*this, buffer);
}

zip_source* ZipFileSource::make_zip_source(zip_error* error)
{
  return zip_source_function_create(&ZipSourceCallback::call, this, error);
}

std::int64_t ZipFileSource::handle(void* data, std::uint64_t length, int command)
{
  zip_error_t* error = m_zip_error.get();
  switch (static_cast<zip_source_cmd_t>(command)) {
    case ZIP_SOURCE_OPEN:
      m_position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // The count goes back as a signed 64-bit value with -1 for failure, hence the cap.
      const std::size_t wanted =
        static_cast<std::size_t>(std::min<zip_uint64_t>(length, INT64_MAX));
      Result<std::size_t> n = read(std::span(static_cast<std::byte*>(data), wanted));
      if (!n) {
        m_io_error = n.error();
        zip_error_set(error, ZIP_ER_READ, 0);
        return -1;
      }
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT:
      return util::reply_zip_stat(data, length, error, m_size);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(error, data, length);
    case ZIP_SOURCE_SEEK: {
      // A negative result leaves the position unchanged, with the reason already stored in
      // `error`.
      const zip_int64_t position =
        zip_source_seek_compute_offset(m_position, m_size, data, length, error);
      if (position < 0) {
        return -1;
      }
      m_position = static_cast<std::uint64_t>(position);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(m_position);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE |
             ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      // A file of no bytes is not a ZIP archive.
      return 0;
    default:
      zip_error_set(error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

} // namespace brv::extract
