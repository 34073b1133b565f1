// Table-of-contents codec. The encoder sizes its output exactly before
// writing; the decoder reads field by field through a bounds-checked cursor,
// never trusting a declared count or length for memory.
#include <format/toc.hpp>
#include <util/bytes.hpp>
#include <util/io.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace brv::format {

namespace {

// Bytes of the fixed part of a table of contents: version, method, is_solid,
// entry count, total and comment tag.
constexpr std::size_t TOC_FIXED_SIZE = 2 + 4 + 1 + 8 + 8 + 1;
// Bytes of one entry besides its path: path length, size, digest, the two
// booleans and the timestamp.
constexpr std::size_t ENTRY_FIXED_SIZE = 8 + 8 + 32 + 1 + 1 + 8;
// About 1 MiB of records reserved up front, whatever count is declared.
constexpr std::size_t MAX_RESERVED_ENTRIES = 13'107;

constexpr std::uint32_t METHOD_COUNT = 4;

// Writes fields into a buffer sized in advance; running past its end is a
// sizing fault of this file, not of any input.
class FieldWriter
{
public:
  explicit FieldWriter(std::vector<std::byte>& out)
    : m_out(out)
  {
  }

  void raw(std::span<const std::byte> bytes)
  {
    if (bytes.size() > m_out.size() - m_pos) {
      internal_error("table-of-contents encoding exceeds its computed size");
    }
    std::memcpy(m_out.data() + m_pos, bytes.data(), bytes.size());
    m_pos += bytes.size();
  }

  template<class T>
  void integer(T value)
  {
    const auto bytes = util::store_le<T>(value);
    raw(bytes);
  }

  void boolean(bool value) { integer<std::uint8_t>(value ? 1 : 0); }

  void text(std::string_view value)
  {
    integer<std::uint64_t>(value.size());
    raw(util::as_bytes(value));
  }

  std::size_t position() const { return m_pos; }

private:
  std::vector<std::byte>& m_out;
  std::size_t m_pos = 0;
};

Error decode_error(std::string detail)
{
  return Error{ ErrorCategory::InvalidData, std::move(detail) };
}

// Reads fields from the front of a byte span; every read checks the bytes
// left and fails with the decoder's detail text.
class FieldReader
{
public:
  explicit FieldReader(std::span<const std::byte> data)
    : m_data(data)
  {
  }

  std::size_t remaining() const { return m_data.size(); }

  Result<std::span<const std::byte>> take(std::size_t count)
  {
    if (count > m_data.size()) {
      return std::unexpected(decode_error("io error: unexpected end of file"));
    }
    const auto head = m_data.first(count);
    m_data = m_data.subspan(count);
    return head;
  }

  template<class T>
  Result<T> integer()
  {
    TRY_ASSIGN(const auto bytes, take(sizeof(T)));
    return util::load_le<T>(bytes.template first<sizeof(T)>());
  }

  Result<bool> boolean()
  {
    TRY_ASSIGN(const std::uint8_t byte, integer<std::uint8_t>());
    if (byte > 1) {
      return std::unexpected(decode_error(
        "invalid u8 while decoding bool, expected 0 or 1, found " + std::to_string(byte)));
    }
    return byte == 1;
  }

  // The tag byte of an optional value: whether the value follows.
  Result<bool> option_tag()
  {
    TRY_ASSIGN(const std::uint8_t tag, integer<std::uint8_t>());
    if (tag > 1) {
      return std::unexpected(
        decode_error("tag for enum is not valid, found " + std::to_string(tag)));
    }
    return tag == 1;
  }

  Result<std::string> text()
  {
    TRY_ASSIGN(const std::uint64_t length, integer<std::uint64_t>());
    // The length is checked against the data before anything is copied.
    if (length > m_data.size()) {
      return std::unexpected(decode_error("io error: "));
    }
    const auto bytes = m_data.first(static_cast<std::size_t>(length));
    m_data = m_data.subspan(static_cast<std::size_t>(length));
    std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto fault = util::check_utf8(value)) {
      std::string detail = "string is not valid utf8: ";
      if (fault->error_len) {
        detail += "invalid utf-8 sequence of " + std::to_string(*fault->error_len) +
                  " bytes from index " + std::to_string(fault->valid_up_to);
      } else {
        detail += "incomplete utf-8 byte sequence from index " + std::to_string(fault->valid_up_to);
      }
      return std::unexpected(decode_error(std::move(detail)));
    }
    return value;
  }

  Result<CompressionMethod> method()
  {
    TRY_ASSIGN(const std::uint32_t tag, integer<std::uint32_t>());
    if (tag >= METHOD_COUNT) {
      return std::unexpected(decode_error("invalid value: integer `" + std::to_string(tag) +
                                          "`, expected variant index 0 <= i < 4"));
    }
    return static_cast<CompressionMethod>(tag);
  }

private:
  std::span<const std::byte> m_data;
};

Result<FileMetadata> decode_entry(FieldReader& reader)
{
  FileMetadata entry;
  TRY_ASSIGN(entry.relative_path, reader.text());
  TRY_ASSIGN(entry.uncompressed_size, reader.integer<std::uint64_t>());
  TRY_ASSIGN(const auto digest, reader.take(entry.blake3_hash.size()));
  std::memcpy(entry.blake3_hash.data(), digest.data(), digest.size());
  TRY_ASSIGN(entry.is_dir, reader.boolean());
  TRY_ASSIGN(entry.filter_x86, reader.boolean());
  TRY_ASSIGN(entry.modified_timestamp, reader.integer<std::uint64_t>());
  return entry;
}

} // namespace

std::string_view method_name(CompressionMethod method)
{
  switch (method) {
    case CompressionMethod::ZstdFast:
      return "ZstdFast";
    case CompressionMethod::ZstdBalanced:
      return "ZstdBalanced";
    case CompressionMethod::ZstdUltra:
      return "ZstdUltra";
    case CompressionMethod::Lzma2Ultra:
      return "Lzma2Ultra";
  }
  internal_error("unknown compression method");
}

std::size_t encoded_toc_size(const BrivaneArchiveTOC& toc)
{
  std::size_t size = TOC_FIXED_SIZE;
  for (const FileMetadata& entry : toc.files) {
    size += ENTRY_FIXED_SIZE + entry.relative_path.size();
  }
  if (toc.comment) {
    size += 8 + toc.comment->size();
  }
  return size;
}

std::vector<std::byte> encode_toc(const BrivaneArchiveTOC& toc)
{
  std::vector<std::byte> out(encoded_toc_size(toc));
  FieldWriter writer(out);
  writer.integer<std::uint16_t>(toc.version);
  writer.integer<std::uint32_t>(static_cast<std::uint32_t>(toc.method));
  writer.boolean(toc.is_solid);
  writer.integer<std::uint64_t>(toc.files.size());
  for (const FileMetadata& entry : toc.files) {
    writer.text(entry.relative_path);
    writer.integer<std::uint64_t>(entry.uncompressed_size);
    writer.raw(std::as_bytes(std::span(entry.blake3_hash)));
    writer.boolean(entry.is_dir);
    writer.boolean(entry.filter_x86);
    writer.integer<std::uint64_t>(entry.modified_timestamp);
  }
  writer.integer<std::uint64_t>(toc.total_uncompressed_bytes);
  writer.boolean(toc.comment.has_value());
  if (toc.comment) {
    writer.text(*toc.comment);
  }
  if (writer.position() != out.size()) {
    internal_error("table-of-contents encoding is shorter than its computed size");
  }
  return out;
}

Result<BrivaneArchiveTOC> decode_toc(std::span<const std::byte> bytes)
{
  FieldReader reader(bytes);
  BrivaneArchiveTOC toc;
  TRY_ASSIGN(toc.version, reader.integer<std::uint16_t>());
  TRY_ASSIGN(toc.method, reader.method());
  TRY_ASSIGN(toc.is_solid, reader.boolean());
  TRY_ASSIGN(const std::uint64_t count, reader.integer<std::uint64_t>());
  toc.files.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, MAX_RESERVED_ENTRIES)));
  for (std::uint64_t i = 0; i < count; ++i) {
    TRY_ASSIGN(FileMetadata entry, decode_entry(reader));
    toc.files.push_back(std::move(entry));
  }
  TRY_ASSIGN(toc.total_uncompressed_bytes, reader.integer<std::uint64_t>());
  TRY_ASSIGN(const bool has_comment, reader.option_tag());
  if (has_comment) {
    TRY_ASSIGN(toc.comment, reader.text());
  }
  if (reader.remaining() != 0) {
    return std::unexpected(decode_error("Slice had bytes remaining after deserialization"));
  }
  return toc;
}

} // namespace brv::format
