#pragma once

#include <console/progress_line.hpp>
#include <platform/zone_marks.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

#include <filesystem>

namespace brv::extract {

// Extracts a native archive below `destination`, verifying every digest.
// Every file gets the archive's mark of origin in `marks`, if it has one.
Status extract_native(const std::filesystem::path& archive,
                      const std::filesystem::path& destination,
                      console::ProgressOptions progress,
                      const platform::ZoneMarks& marks = platform::system_zone_marks());

// The same for a native archive read as a stream from its first byte (from
// standard input): the payload is decoded as it arrives, and the files get
// no mark of origin, a stream having none.
Status extract_native_stream(util::Reader& archive,
                             const std::filesystem::path& destination,
                             console::ProgressOptions progress);

} // namespace brv::extract
