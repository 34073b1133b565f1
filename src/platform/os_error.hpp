#pragma once

#include <util/error.hpp>

#include <filesystem>
#include <system_error>

namespace brv::platform {

// An error of the operating system, with the system's own text followed by
// its code, e.g. "No such file or directory (os error 2)".
Error os_error(int code);
Error os_error(const std::error_code& code);

// The system's error for a path that goes through something other than a
// folder, as creating or opening below a file gives it.
Error not_a_folder_error();

// The system's error for a file to be created where a folder is, as
// creating a file at a folder's path gives it.
Error is_a_folder_error();

// Whether `error` is the system's refusal for want of permission (EACCES
// or EPERM; ERROR_ACCESS_DENIED on Windows), as os_error gives it.
bool is_access_denied(const Error& error);

// The same text prefixed, as "IO error for operation on <path>: <text>".
Error os_error_on(const std::filesystem::path& path, const std::error_code& code);

} // namespace brv::platform
