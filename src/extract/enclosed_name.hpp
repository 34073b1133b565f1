#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brv::extract {

// Where a ZIP entry named `name` may be written, relative to the destination,
// or nothing when the name could lead outside it: a NUL in the name, a drive
// prefix ("C:"), a leading "/" or "\", or a ".." that climbs above the start.
// Both "/" and "\" separate components on every platform, so an archive made
// on Windows unpacks into the same folders everywhere. The result is
// normalised lexically ("." dropped, "a/.." folded), as the Windows path
// rules do, so that no ".." ever reaches the file system.
std::optional<std::filesystem::path> enclosed_name(std::string_view name);

} // namespace brv::extract
