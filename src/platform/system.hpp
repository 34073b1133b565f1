#pragma once

#include <util/error.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace brv::platform {

// Physical memory available to new allocations, or nothing when the query
// fails.
std::optional<std::uint64_t> available_memory();

// Logical processors online; 0 when the count is not available.
std::uint32_t logical_processor_count();

std::optional<std::string> get_env(const std::string& name);
Status set_env(const std::string& name, const std::string& value);

std::uint32_t process_id();

} // namespace brv::platform
