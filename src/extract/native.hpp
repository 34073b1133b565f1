#pragma once

#include <console/progress_line.hpp>
#include <platform/zone_marks.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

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

// The same two for a native archive read as a stream from its first byte
// (standard input): the payload is decoded as it arrives, and extracted
// files get no mark of origin, a stream having none.
Status extract_native_stream(util::Reader& archive,
                             const std::filesystem::path& destination,
                             console::ProgressOptions progress,
                             std::span<const std::string> names = {});
Status test_native_stream(util::Reader& archive,
                          console::ProgressOptions progress,
                          std::span<const std::string> names = {});

} // namespace brv::extract
