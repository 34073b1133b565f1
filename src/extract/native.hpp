#pragma once

#include <console/progress_line.hpp>
#include <platform/zone_marks.hpp>
#include <util/error.hpp>

#include <filesystem>

namespace brv::extract {

// Extracts a native archive below `destination`, verifying every digest.
// Every file gets the archive's mark of origin in `marks`, if it has one.
Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions progress,
                      const platform::ZoneMarks& marks = platform::system_zone_marks());

} // namespace brv::extract
