#pragma once

#include <format/toc.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brv::format {

struct OpenedArchive
{
  BrivaneArchiveTOC toc;
  std::uint64_t payload_offset = 0; // 12 + the metadata length
};

// Reads and validates the header, the metadata and every entry of a native
// archive. The payload is not read. The file is closed before returning.
Result<OpenedArchive> open_archive(const std::filesystem::path& path);

// The same checks on an archive read from `reader` from its first byte,
// which is then left at the payload's first byte. `size` is the archive's
// size where known (a file), against which the metadata length is checked
// before memory is taken for it; without it (a pipe) the metadata is read
// in pieces, so that a false length takes no more memory than the bytes
// that arrive.
Result<OpenedArchive> read_archive_head(util::Reader& reader, std::optional<std::uint64_t> size);

} // namespace brv::format
