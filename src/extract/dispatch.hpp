#pragma once

#include <console/progress_line.hpp>
#include <util/error.hpp>

#include <filesystem>
#include <span>
#include <string>

namespace brv::extract {

enum class ArchiveKind
{
  Native,
  Zip,
  Rar,
  Unsupported
};

// By the first bytes, then by the extension.
ArchiveKind detect_archive_kind(const std::filesystem::path& archive_path);

// A destination that names a device (platform::typed_path) fails with
// "Destination is a device, not a folder: <destination>" before the archive
// is opened. With `names`, only the entries they select
// (extract/entry_selection.hpp); a RAR archive, whose entries only the
// external tool knows, takes none. The archive "-" is standard input
// (extract/standard_input.hpp), known by its first bytes.
Status extract_archive(const std::filesystem::path& archive_path,
                       const std::filesystem::path& destination,
                       console::ProgressOptions progress,
                       std::span<const std::string> names = {});

// Checks an archive as its extraction would, writing nothing; "-" as for
// extract_archive.
Status test_archive(const std::filesystem::path& archive_path,
                    console::ProgressOptions progress,
                    std::span<const std::string> names = {});

} // namespace brv::extract
