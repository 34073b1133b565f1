#pragma once

#include <console/progress_line.hpp>
#include <util/error.hpp>

#include <filesystem>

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
// is opened.
Status extract_archive(const std::filesystem::path& archive_path,
                       const std::filesystem::path& destination,
                       console::ProgressOptions progress);

} // namespace brv::extract
