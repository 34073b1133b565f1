#pragma once

#include <platform/file.hpp>
#include <util/error.hpp>

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brv::extract {

// A seekable byte source over an open archive file with an 8 KiB read buffer,
// shared by libzip (through `make_zip_source`) and by the raw scan of the
// central directory. Opening the file ourselves keeps the operating system's
// error text for a file that cannot be opened, and lets read failures be
// reported with that text rather than libzip's summary.
class ZipFileSource
{
public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  ZipFileSource(platform::File file, std::uint64_t size);
  ~ZipFileSource();
  ZipFileSource(const ZipFileSource&) = delete;
  ZipFileSource& operator=(const ZipFileSource&) = delete;

  std::uint64_t size() const { return m_size; }
  Result<std::size_t> read(std::span<std::byte> buffer);
  Status seek(std::uint64_t position);
  // Reads exactly `buffer.size()` bytes at `position`.
  Status read_exact_at(std::uint64_t position, std::span<std::byte> buffer);

  // A libzip source that reads through this object, which must outlive it.
  // Freeing the libzip source leaves this object alone.
  zip_source_t* make_zip_source(zip_error_t* error);

  // The last read failure of the file, with the system's text.
  const std::optional<Error>& io_error() const { return m_io_error; }

private:
  static zip_int64_t callback(void* self,
                              void* data,
                              zip_uint64_t length,
                              zip_source_cmd_t command) noexcept;
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
  Result<std::size_t> read_file_at(std::uint64_t position, std::span<std::byte> buffer);

  platform::File m_file;
  std::uint64_t m_size = 0;
  std::uint64_t m_position = 0;      // where the next read starts
  std::uint64_t m_file_position = 0; // where the file itself stands
  std::vector<std::byte> m_buffer;
  std::uint64_t m_buffer_start = 0;
  std::size_t m_buffer_length = 0;
  zip_error_t m_zip_error{};
  std::optional<Error> m_io_error;
};

} // namespace brv::extract
