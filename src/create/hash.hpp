#pragma once

#include <create/input_entry.hpp>
#include <format/toc.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <vector>

namespace brv::create {

// Reads every file once and builds the table-of-contents records, in order.
Result<std::vector<format::FileMetadata>> hash_entries(const std::vector<InputEntry>& entries,
                                                       std::uint64_t total,
                                                       bool json_progress);

} // namespace brv::create
