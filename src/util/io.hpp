#pragma once

#include <util/error.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brv::util {

// A source of bytes. `read` places up to `buffer.size()` bytes and returns how
// many; 0 means the end of the data.
class Reader
{
public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// A sink of bytes. `write_all` takes every byte or fails.
class Writer
{
public:
  virtual ~Writer() = default;
  virtual Status write_all(std::span<const std::byte> data) = 0;
  virtual Status flush() = 0;
};

// Reads exactly `buffer.size()` bytes; a short source fails with
// "failed to fill whole buffer" (unexpected end of data).
Status read_exact(Reader& reader, std::span<std::byte> buffer);

// Buffers reads from `inner` in pieces of `capacity` bytes. Reads at least as
// large as the buffer bypass it when it is empty, as large sequential reads
// gain nothing from an extra copy.
class BufferedReader final : public Reader
{
public:
  BufferedReader(Reader& inner, std::size_t capacity);
  // Borrows `buffer`, so that one buffer can serve many readers in turn.
  BufferedReader(Reader& inner, std::span<std::byte> buffer);
  Result<std::size_t> read(std::span<std::byte> buffer) override;

private:
  Reader& m_inner;
  std::vector<std::byte> m_owned;
  std::span<std::byte> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_end = 0;
};

// Collects writes into `capacity` bytes before passing them on. `flush`
// passes the buffer on and flushes `inner`. The destructor does not flush:
// callers flush explicitly so that a failure can be reported.
class BufferedWriter final : public Writer
{
public:
  BufferedWriter(Writer& inner, std::size_t capacity);
  Status write_all(std::span<const std::byte> data) override;
  Status flush() override;

private:
  Status drain();

  Writer& m_inner;
  std::vector<std::byte> m_buffer;
  std::size_t m_used = 0;
};

// A reader over bytes held in memory.
class SpanReader final : public Reader
{
public:
  explicit SpanReader(std::span<const std::byte> data)
    : m_data(data)
  {
  }
  Result<std::size_t> read(std::span<std::byte> buffer) override;

private:
  std::span<const std::byte> m_data;
  std::size_t m_pos = 0;
};

// A writer that appends to a vector.
class VectorWriter final : public Writer
{
public:
  Status write_all(std::span<const std::byte> data) override;
  Status flush() override { return {}; }
  std::vector<std::byte>& bytes() { return m_bytes; }

private:
  std::vector<std::byte> m_bytes;
};

inline std::span<const std::byte> as_bytes(std::string_view text)
{
  return std::as_bytes(std::span(text.data(), text.size()));
}

} // namespace brv::util
