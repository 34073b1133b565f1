#pragma once

#include <format/toc.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brv::cli {

// The report texts of the commands. Each builder returns whole lines, every
// one ending in "\n", and styles its pieces only when `styling` is true.
// Paths, stored names, the creator text and error messages are shown through
// util::display_text, so that what an archive or a file name holds cannot
// move the cursor, recolour the console or forge a line; only the JSON
// listing carries them exactly.

// "Zstandard (Fast - Level 3)" and so on.
std::string_view method_display_name(format::CompressionMethod method);

std::string create_header(bool styling,
                          const std::filesystem::path& archive,
                          format::CompressionMethod method);

struct ArchiveSummary
{
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  double ratio = 0;
  double saved = 0;
  std::size_t entries = 0;
  std::chrono::nanoseconds elapsed{ 0 };
};

std::string archive_summary(bool styling, const ArchiveSummary& summary);

std::string extract_header(bool styling,
                           const std::filesystem::path& archive,
                           const std::filesystem::path& destination);

std::string success_line(bool styling, std::chrono::nanoseconds elapsed);

// The header of `test`: the banner and the archive, as the extract header
// shows them, without a destination.
std::string test_header(bool styling, const std::filesystem::path& archive);

// The outcome of a `test` that found nothing wrong.
std::string test_success_line(bool styling, std::chrono::nanoseconds elapsed);

// "Error: " followed by `command_text` and `message`.
std::string error_line(bool styling, std::string_view command_text, std::string_view message);

// The `list` table.
std::string archive_listing(bool styling,
                            const std::filesystem::path& archive,
                            const format::BrivaneArchiveTOC& toc);

// The whole table of contents as one compact JSON object and a line feed.
std::string json_listing(const format::BrivaneArchiveTOC& toc);

} // namespace brv::cli
