#pragma once

#include <console/progress_line.hpp>
#include <platform/zone_marks.hpp>
#include <util/error.hpp>

#include <filesystem>
#include <span>
#include <string>

namespace brv::extract {

// Extracts a native archive below `destination`, verifying every digest.
// Every file gets the archive's mark of origin in `marks`, if it has one.
// With `names`, only the entries they select (select_entries, by path
// identity) are written, and the payload is decoded only up to the end of
// the last of them.
Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions progress,
                      const platform::ZoneMarks& marks = platform::system_zone_marks(),
                      std::span<const std::string> names = {});

// Checks a native archive as extract_native would extract it, with the
// same validation, decoding, digests and trailing check, and writes
// nothing.
Status test_native(const std::filesystem::path& archive,
                   console::ProgressOptions progress,
                   std::span<const std::string> names = {});

} // namespace brv::extract
