#pragma once

#include <extract/zip_source.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brv::extract {

// One record of the central directory, as stored. libzip turns a NUL byte of
// a name into a space, refuses a whole archive over one badly flagged name and
// guesses encodings; reading the records ourselves keeps the bytes, so that
// names can be decoded and refused by our own rules, and gives the data
// offsets that libzip does not show.
struct CentralEntry
{
  std::uint64_t header_offset = 0; // where the central record starts
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::string name;
  // The name of a valid Info-ZIP Unicode Path field (0x7075): version 1, its
  // CRC-32 matching the stored name, valid UTF-8.
  std::optional<std::string> unicode_path;
  // A WinZip AES field (0x9901) long enough to say how the data is
  // encrypted and compressed, which an entry of method 99 needs.
  bool aes_field = false;
};

inline constexpr std::uint16_t ZIP_METHOD_WINZIP_AES = 99;

inline constexpr std::uint16_t ZIP_FLAG_UTF8 = 0x0800;
inline constexpr std::uint64_t ZIP_LOCAL_HEADER_SIZE = 30;

// The central directory, in directory order. It takes the earliest end record
// in the last 64 KiB that announces `expected_count` entries (any count when
// none is given), ZIP64 records honoured, and gives nothing when there is none
// or its directory does not parse. Only that one directory is walked, so that
// a tail full of forged end records cannot make the scan read the file over
// and over.
std::optional<std::vector<CentralEntry>> read_central_directory(
  ZipFileSource& source,
  std::optional<std::uint64_t> expected_count);

// The name an entry is shown and written under, as UTF-8: the Unicode Path
// field when there is one; else the stored bytes as UTF-8 when flagged (an
// invalid sequence becomes U+FFFD) or when they happen to be valid UTF-8
// (Info-ZIP on Linux, macOS and many libraries store UTF-8 without the
// flag); else code page 437.
std::string decode_entry_name(const CentralEntry& entry);

// `bytes` read as code page 437, with the glyphs of the original character
// set for the control bytes 0x01-0x1F and 0x7F.
std::string cp437_to_utf8(std::string_view bytes);

// The CRC-32 of ZIP (ISO-HDLC).
std::uint32_t zip_crc32(std::string_view bytes);

// Whether the data ranges of two entries overlap. A range runs from the local header to the
// end of the compressed data, with the local header's name taken to be as
// long as the central one; no honest archive shares bytes between entries,
// while a zip bomb points many entries at the same data.
bool entries_overlap(const std::vector<CentralEntry>& entries);

} // namespace brv::extract
