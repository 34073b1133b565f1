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
// plus the one that reaches `total`). Entries marked `x86_if_mz` get their
// `filter_x86` set when the file starts with "MZ". `threads` hash files at
// once (0: as many as hash_threads_for gives for this machine).
Result<std::vector<format::FileMetadata>> hash_entries(
  std::vector<InputEntry>& entries,
  std::uint64_t total,
  bool json_progress,
  const ProgressClock& clock = system_progress_clock(),
  unsigned threads = 0);

// Hashing threads for a logical processor count (0 when unknown).
unsigned hash_threads_for(std::uint32_t processors);

} // namespace brv::create
