#pragma once

#include <util/error.hpp>

#include <filesystem>

namespace brv::bench {

// Writes `target` as a plain ZIP: files deflated at level 9, folders as
// stored entries, every entry dated 1980-01-01, no ZIP64.
Status write_reference_zip(const std::filesystem::path& target,
                           const std::filesystem::path& zip_path);

} // namespace brv::bench
