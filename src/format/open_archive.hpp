#pragma once

#include <format/toc.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <filesystem>

namespace brv::format {

struct OpenedArchive
{
  BrivaneArchiveTOC toc;
  std::uint64_t payload_offset = 0; // 12 + the metadata length
};

// Reads and validates the header, the metadata and every entry of a native
// archive. The payload is not read. The file is closed before returning.
Result<OpenedArchive> open_archive(const std::filesystem::path& path);

} // namespace brv::format
