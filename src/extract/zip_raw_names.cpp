#include <extract/zip_raw_names.hpp>
#include <util/bytes.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace brv::extract {

namespace {

constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t EOCD64_LOCATOR_SIZE = 20;
constexpr std::size_t EOCD64_SIZE = 56;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::uint64_t MAX_COMMENT = 65535;

struct Directory
{
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

bool has_signature(std::span<const std::byte> bytes, const char* signature)
{
  return bytes.size() >= 4 && std::memcmp(bytes.data(), signature, 4) == 0;
}

template<class T>
T field(std::span<const std::byte> bytes, std::size_t offset)
{
  return util::load_le<T>(bytes.subspan(offset).template first<sizeof(T)>());
}

// The directory that the end record at `eocd_offset` describes, with the
// ZIP64 values when a locator stands right before it.
std::optional<Directory> directory_at(ZipFileSource& source,
                                      std::uint64_t eocd_offset,
                                      std::span<const std::byte> eocd)
{
  Directory dir{ field<std::uint16_t>(eocd, 10), field<std::uint32_t>(eocd, 12),
                 field<std::uint32_t>(eocd, 16) };
  if (eocd_offset >= EOCD64_LOCATOR_SIZE) {
    std::array<std::byte, EOCD64_LOCATOR_SIZE> locator{};
    if (source.read_exact_at(eocd_offset - EOCD64_LOCATOR_SIZE, locator) &&
        has_signature(locator, "PK\x06\x07")) {
      const auto record_offset = field<std::uint64_t>(locator, 8);
      std::array<std::byte, EOCD64_SIZE> record{};
      if (record_offset > eocd_offset || !source.read_exact_at(record_offset, record) ||
          !has_signature(record, "PK\x06\x06")) {
        return std::nullopt;
      }
      dir = Directory{ field<std::uint64_t>(record, 32), field<std::uint64_t>(record, 40),
                       field<std::uint64_t>(record, 48) };
    }
  }
  if (dir.offset > source.size() || dir.size > source.size() - dir.offset) {
    return std::nullopt;
  }
  return dir;
}

std::optional<std::vector<std::string>> names_of(ZipFileSource& source, const Directory& dir)
{
  // Every entry takes at least its fixed header, which bounds the count.
  if (dir.entries > dir.size / CENTRAL_HEADER_SIZE) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(dir.entries));
  std::uint64_t position = dir.offset;
  const std::uint64_t end = dir.offset + dir.size;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    std::array<std::byte, CENTRAL_HEADER_SIZE> header{};
    if (end - position < header.size() || !source.read_exact_at(position, header) ||
        !has_signature(header, "PK\x01\x02")) {
      return std::nullopt;
    }
    const auto name_length = field<std::uint16_t>(header, 28);
    const auto extra_length = field<std::uint16_t>(header, 30);
    const auto comment_length = field<std::uint16_t>(header, 32);
    const std::uint64_t record = header.size() + name_length + extra_length + comment_length;
    if (end - position < record) {
      return std::nullopt;
    }
    std::string name(name_length, '\0');
    if (!source.read_exact_at(position + header.size(), std::as_writable_bytes(std::span(name)))) {
      return std::nullopt;
    }
    names.push_back(std::move(name));
    position += record;
  }
  return names;
}

} // namespace

std::optional<std::vector<std::string>> raw_central_names(ZipFileSource& source,
                                                          std::uint64_t expected_count)
{
  if (source.size() < EOCD_SIZE) {
    return std::nullopt;
  }
  const std::uint64_t tail_length = std::min<std::uint64_t>(source.size(), EOCD_SIZE + MAX_COMMENT);
  const std::uint64_t tail_start = source.size() - tail_length;
  std::vector<std::byte> tail(static_cast<std::size_t>(tail_length));
  if (!source.read_exact_at(tail_start, tail)) {
    return std::nullopt;
  }
  for (std::size_t at = 0; at + EOCD_SIZE <= tail.size(); ++at) {
    const std::span<const std::byte> eocd = std::span(tail).subspan(at, EOCD_SIZE);
    if (!has_signature(eocd, "PK\x05\x06")) {
      continue;
    }
    const std::optional<Directory> dir = directory_at(source, tail_start + at, eocd);
    if (!dir || dir->entries != expected_count) {
      continue;
    }
    // Only the first plausible directory is walked, so that a tail full of
    // forged end records cannot make the scan read the file over and over.
    return names_of(source, *dir);
  }
  return std::nullopt;
}

} // namespace brv::extract
