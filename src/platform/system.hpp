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
// Logical processors this process may run on (its affinity mask; on Windows
// GetProcessAffinityMask), which may be fewer than are online; 0 when not
// available.
std::uint32_t usable_processor_count();

// How many files and folders the process may hold open at once (on POSIX
// the soft RLIMIT_NOFILE); nothing when there is no such limit or it is not
// known.
std::optional<std::uint64_t> open_handle_limit();

std::optional<std::string> get_env(const std::string& name);
Status set_env(const std::string& name, const std::string& value);

// Makes the local time zone a fixed setting of the process. The C library
// otherwise looks at the system's zone file again on every local-time
// conversion, under a process-wide lock, and libzip converts the time of
// every entry of a directory it reads. On POSIX this sets TZ to the system
// zone file (":/etc/localtime") when TZ is unset, which keeps the same zone;
// where conversions need no such care it does nothing.
void pin_local_time_zone();

std::uint32_t process_id();

// The program's arguments as UTF-8 text, the program name first, converted
// once at entry. On POSIX `argv` as it is; on Windows the UTF-16 command line
// of the process, split as the C runtime splits it, and `argv` is not used.
std::vector<std::string> command_line_utf8(int argc, char** argv);

// Makes sure the standard input, output and error streams are open, opening
// the null device on any that the caller left closed, so that no file the
// program opens later takes their place (a progress line would otherwise land
// in an archive). The null device stands in for reading only: a write to a
// stream the caller closed still fails, as it would have. Called once at
// start, before anything else is opened.
Status ensure_standard_streams();

} // namespace brv::platform
