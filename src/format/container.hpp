#pragma once

// Layout of a native archive (.brv); integers are little-endian.
//
//   offset  size  content
//   0       4     magic "BRV2" (written) or "BRV1" (legacy, read only)
//   4       8     u64 M: length of the metadata, at most METADATA_LIMIT
//   12      M     metadata: "BRV2" the table of contents compressed as zstd
//                 data (level 9), "BRV1" the plain encoding
//   12 + M  ...   payload: one zstd frame of all file contents, to the end
//
// Table of contents (see toc.hpp), fields back to back without padding:
//   u16 version | u32 method | bool is_solid | u64 count | entries |
//   u64 total_uncompressed_bytes | optional<text> comment
// entry:
//   text relative_path | u64 uncompressed_size | u8[32] blake3_hash |
//   bool is_dir | bool filter_x86 | u64 modified_timestamp
// text = u64 byte length + UTF-8 bytes; bool = one byte 0 or 1;
// optional = tag byte 0 (absent) or 1 followed by the value.

#include <util/error.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brv::format {

inline constexpr std::string_view MAGIC_V2 = "BRV2";
inline constexpr std::string_view MAGIC_V1 = "BRV1";
inline constexpr std::uint64_t HEADER_SIZE = 12;
inline constexpr std::string_view DEFAULT_COMMENT = "Created by Brivane Archiver v1.0";

// The table-of-contents encoding compressed at zstd level 9 into one frame.
Result<std::vector<std::byte>> compress_metadata(std::span<const std::byte> encoding);

// Decompresses "BRV2" metadata frame after frame, with a decoder window of at
// most 2^26 and at most METADATA_LIMIT bytes of output ("Metadata
// decompression limit exceeded" beyond it).
Result<std::vector<std::byte>> decompress_metadata(std::span<const std::byte> metadata);

} // namespace brv::format
