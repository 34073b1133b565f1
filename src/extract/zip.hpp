#pragma once

#include <platform/zone_marks.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace brv::extract {

// Extracts a ZIP archive below `destination`; entries whose names would leave
// it are skipped. Never shows a bar. Every file gets the archive's mark of
// origin in `marks`, if it has one.
// With `names`, only the entries they select (select_entries, by the names
// as decoded, byte for byte) are read and written.
Status extract_zip(const std::filesystem::path& archive,
                   const std::filesystem::path& destination,
                   bool json_progress,
                   const platform::ZoneMarks& marks = platform::system_zone_marks(),
                   std::span<const std::string> names = {});

// Checks a ZIP archive as extract_zip would extract it: every entry opened
// and decoded, its CRC-32 and declared size checked, nothing written.
Status test_zip(const std::filesystem::path& archive,
                bool json_progress,
                std::span<const std::string> names = {});

// The progress total of extracting `archive`: the uncompressed sizes of the
// entries that the reader opens without a password, as the central
// directory tells them.
Result<std::uint64_t> zip_extraction_total(const std::filesystem::path& archive);

// The same total found by opening every entry, against which the first one
// is checked.
Result<std::uint64_t> zip_extraction_total_by_opening(const std::filesystem::path& archive);

} // namespace brv::extract
