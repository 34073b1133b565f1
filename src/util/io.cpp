/*
 * Moves bytes between callers and abstract readers and writers, with optional buffering in
 * between. A buffered reader serves the unread range from m_pos to m_end and refills it only once
 * it is empty. A buffered writer gathers small writes and passes them on in order. Errors of the
 * inner object go straight up to the caller.
 */
#include <util/io.hpp>

#include <algorithm>
#include <cstring>

namespace brv::util {

Status read_exact(Reader& reader, std::span<std::byte> buffer)
{
  while (!buffer.empty()) {
    TRY_ASSIGN(const std::size_t n, reader.read(buffer));
    if (n == 0) {
      return fail(ErrorCategory::UnexpectedEof, "failed to fill whole buffer");
    }
    buffer = buffer.subspan(n);
  }
  return {};
}

BufferedReader::BufferedReader(Reader& inner, std::size_t capacity)
  : m_inner(inner)
  , m_owned(capacity)
  , m_buffer(m_owned)
{
}

BufferedReader::BufferedReader(Reader& inner, std::span<std::byte> buffer)
  : m_inner(inner)
  , m_buffer(buffer)
{
}

Result<std::size_t> BufferedReader::read(std::span<std::byte> buffer)
{
  if (buffer.empty()) {
    return 0;
  }
  if (m_pos == m_end) {
    if (buffer.size() >= m_buffer.size()) {
      return m_inner.read(buffer);
    }
    // At the end of the data m_end becomes 0, so the range stays empty and this call returns 0.
    TRY_ASSIGN(m_end, m_inner.read(m_buffer));
    m_pos = 0;
  }
  // With 3 bytes left, a request for 10 gets 3.
  const std::size_t n = std::min(buffer.size(), m_end - m_pos);
  std::memcpy(buffer.data(), m_buffer.data() + m_pos, n);
  m_pos += n;
  return n;
}

BufferedWriter::BufferedWriter(Writer& inner, std::size_t capacity)
  : m_inner(inner)
  , m_buffer(capacity)
{
}

Status BufferedWriter::write_all(std::span<const std::byte> data)
{
  // An empty span may carry a null pointer, which memcpy must not see.
  if (data.empty()) {
    return {};
  }
  // With capacity 8 and 6 bytes held, a write of 3 drains first. A write of 8 also drains, then
  // bypasses the empty buffer, which keeps the order.
  if (m_used + data.size() > m_buffer.size()) {
    TRY(drain());
  }
  if (data.size() >= m_buffer.size()) {
    return m_inner.write_all(data);
  }
  std::memcpy(m_buffer.data() + m_used, data.data(), data.size());
  m_used += data.size();
  return {};
}

Status BufferedWriter::drain()
{
  if (m_used > 0) {
    const std::size_t used = m_used;
    // Reset before writing, so bytes of a failed write are not sent again by a later flush.
    m_used = 0;
    TRY(m_inner.write_all(std::span(m_buffer).first(used)));
  }
  return {};
}

Status BufferedWriter::flush()
{
  TRY(drain());
  return m_inner.flush();
}

Result<std::size_t> SpanReader::read(std::span<std::byte> buffer)
{
  const std::size_t n = std::min(buffer.size(), m_data.size() - m_pos);
  // Nothing to copy may also mean null pointers, which memcpy must not see.
  if (n == 0) {
    return 0;
  }
  std::memcpy(buffer.data(), m_data.data() + m_pos, n);
  m_pos += n;
  return n;
}

Status VectorWriter::write_all(std::span<const std::byte> data)
{
  m_bytes.insert(m_bytes.end(), data.begin(), data.end());
  return {};
}

} // namespace brv::util
