#pragma once

#include <platform/file.hpp>
#include <util/error.hpp>
#include <util/io.hpp>
#include <util/zip_stat.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// libzip's type, kept opaque here; only the .cpp files include <zip.h>.
struct zip_source;

namespace brv::extract {

// A seekable byte source over an open archive file with an 8 KiB read buffer,
// shared by libzip (through `make_zip_source`) and by the scan of the central
// directory. Opening the file ourselves keeps the operating system's error
// text for a file that cannot be opened, and lets read failures be reported
// with that text rather than libzip's summary. Reads leave the file's own
// position alone, so sources on several threads can share one file.
class ZipFileSource final : public util::Reader
{
public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  // `file` must outlive the source.
  ZipFileSource(const platform::File& file, std::uint64_t size);
  ~ZipFileSource() override;
  ZipFileSource(const ZipFileSource&) = delete;
  ZipFileSource& operator=(const ZipFileSource&) = delete;

  std::uint64_t size() const { return m_size; }
  Result<std::size_t> read(std::span<std::byte> buffer) override;
  void seek(std::uint64_t position) { m_position = position; }
  // Reads exactly `buffer.size()` bytes at `position`.
  Status read_exact_at(std::uint64_t position, std::span<std::byte> buffer);

  // From now on every byte read at `offset` has the bits of `mask` cleared.
  // Lets libzip read a directory whose UTF-8 flags it would refuse.
  void clear_bits(std::uint64_t offset, std::byte mask);
  // Takes over the bits that `other` clears.
  void clear_bits_as(const ZipFileSource& other);

  // A libzip source that reads through this object, which must outlive it.
  // Freeing the libzip source leaves this object alone.
  zip_source* make_zip_source(zip_error* error);

  // The last read failure of the file, with the system's text.
  const std::optional<Error>& io_error() const { return m_io_error; }

private:
  struct Patch
  {
    std::uint64_t offset;
    std::byte mask;
  };

  friend struct ZipSourceCallback;
  std::int64_t handle(void* data, std::uint64_t length, int command);
  Result<std::size_t> read_file_at(std::uint64_t position, std::span<std::byte> buffer);
  void apply_patches(std::uint64_t position, std::span<std::byte> bytes) const;

  const platform::File& m_file;
  std::uint64_t m_size = 0;
  std::uint64_t m_position = 0; // where the next read starts
  std::vector<std::byte> m_buffer;
  std::uint64_t m_buffer_start = 0;
  std::size_t m_buffer_length = 0;
  std::vector<Patch> m_patches; // sorted by offset
  util::ZipError m_zip_error;
  std::optional<Error> m_io_error;
};

} // namespace brv::extract
