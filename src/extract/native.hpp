#pragma once

#include <console/progress_line.hpp>
#include <util/error.hpp>

#include <filesystem>

namespace brv::extract {

// Extracts a native archive below `destination`, verifying every digest.
Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions progress);

} // namespace brv::extract
