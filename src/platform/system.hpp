#pragma once

#include <util/error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brv::platform {

// Physical memory available to new allocations, or nothing when the query
// fails.
std::optional<std::uint64_t> available_memory();

// Logical processors online; 0 when the count is not available.
std::uint32_t logical_processor_count();

std::optional<std::string> get_env(const std::string& name);
Status set_env(const std::string& name, const std::string& value);

std::uint32_t process_id();

// The program's arguments as UTF-8 text, the program name first, converted
// once at entry. On POSIX `argv` as it is; on Windows the UTF-16 command line
// of the process, split as the C runtime splits it, and `argv` is not used.
std::vector<std::string> command_line_utf8(int argc, char** argv);

} // namespace brv::platform
