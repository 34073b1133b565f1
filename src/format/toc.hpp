#pragma once

#include <util/blake3.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brv::format {

// The method the user chose; stored as a 32-bit tag. Every method's payload is
// a zstd frame.
enum class CompressionMethod : std::uint32_t
{
  ZstdFast = 0,
  ZstdBalanced = 1,
  ZstdUltra = 2,
  Lzma2Ultra = 3,
};

// "ZstdFast", "ZstdBalanced", "ZstdUltra" or "Lzma2Ultra".
std::string_view method_name(CompressionMethod method);

// Bound on the encoded table of contents when writing, and on the stored and
// the decompressed metadata when reading.
inline constexpr std::uint64_t METADATA_LIMIT = 64ull * 1024 * 1024;

struct FileMetadata
{
  std::string relative_path;
  std::uint64_t uncompressed_size = 0;
  util::Digest blake3_hash{};
  bool is_dir = false;
  bool filter_x86 = false;
  std::uint64_t modified_timestamp = 0;

  bool operator==(const FileMetadata&) const = default;
};

struct BrivaneArchiveTOC
{
  std::uint16_t version = 2;
  CompressionMethod method = CompressionMethod::ZstdBalanced;
  bool is_solid = true;
  std::vector<FileMetadata> files;
  std::uint64_t total_uncompressed_bytes = 0;
  std::optional<std::string> comment;

  bool operator==(const BrivaneArchiveTOC&) const = default;
};

// The exact length of encode_toc's output.
std::size_t encoded_toc_size(const BrivaneArchiveTOC& toc);

std::vector<std::byte> encode_toc(const BrivaneArchiveTOC& toc);

// Decodes a whole encoding. The error message is the detail text alone
// (callers prefix "Failed to read TOC: "); the category is invalid data.
Result<BrivaneArchiveTOC> decode_toc(std::span<const std::byte> bytes);

} // namespace brv::format
