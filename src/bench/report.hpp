#pragma once

// The benchmark's console text, built as pure functions of their inputs so
// that every byte can be checked. `styling` says whether escape codes are
// written; the caller passes console::styling_enabled().

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brv::bench {

// One contender that completed.
struct BenchResult
{
  std::string name;
  std::uint64_t compressed_size = 0;
  double ratio = 0.0; // compressed_size / input total × 100
  std::uint64_t compress_ms = 0;
  std::uint64_t decompress_ms = 0;
};

// The two rules of "=" around the suite's title, with the empty line after.
std::string banner_text(bool styling);

// Target, file count and original size, with the empty line after.
std::string target_summary_text(std::string_view target,
                                std::uint64_t file_count,
                                std::uint64_t total_bytes,
                                bool styling);

// A contender's "[n/4] Running ..." line in bright blue.
std::string progress_text(std::string_view line, bool styling);
// The line printed instead when RAR is not available, in yellow.
std::string skip_text(std::string_view line, bool styling);

// The comparison table: `results` in run order are sorted by size (stable,
// so equal sizes keep run order) and the first row is marked as the winner.
std::string results_table(std::vector<BenchResult> results, bool styling);

} // namespace brv::bench
