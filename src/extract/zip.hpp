#pragma once

#include <util/error.hpp>

#include <filesystem>

namespace brv::extract {

// Extracts a ZIP archive below `destination`; entries whose names would leave
// it are skipped. Never shows a bar.
Status extract_zip(const std::filesystem::path& archive,
                   const std::filesystem::path& destination,
                   bool json_progress);

} // namespace brv::extract
