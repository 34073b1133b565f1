#pragma once

#include <util/error.hpp>

#include <filesystem>

namespace brv::bench {

// Writes `target` as a plain ZIP: files deflated at level 9, folders as
// stored entries, every entry dated 1980-01-01 with Unix modes 0644 / 0755,
// no ZIP64. Entries are named below the target's parent, in walk order;
// links below the target are not followed. A file above 4,294,967,295 bytes
// fails with "Large file option has not been set". On failure the output
// file is left behind, possibly empty.
Status write_reference_zip(const std::filesystem::path& target,
                           const std::filesystem::path& zip_path);

} // namespace brv::bench
