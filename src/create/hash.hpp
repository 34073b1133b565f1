#pragma once

#include <create/input_entry.hpp>
#include <create/progress_clock.hpp>
#include <format/toc.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <vector>

namespace brv::create {

// Reads every file once and builds the table-of-contents records, in order.
// With `json_progress`, writes "hash" progress lines (at most one per 60 ms,
// plus the one that reaches `total`).
Result<std::vector<format::FileMetadata>> hash_entries(
  const std::vector<InputEntry>& entries,
  std::uint64_t total,
  bool json_progress,
  const ProgressClock& clock = system_progress_clock());

} // namespace brv::create
