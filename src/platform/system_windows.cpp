#include <platform/system.hpp>
#include <platform/win32.hpp>

#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>

namespace brv::platform {

std::optional<std::uint64_t> available_memory()
{
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  if (!::GlobalMemoryStatusEx(&memory)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(memory.ullAvailPhys);
}

std::uint32_t logical_processor_count()
{
  // Counted across all processor groups; a machine of more than 64 logical
  // processors has several.
  return static_cast<std::uint32_t>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

// Windows converts times without looking at a zone file each time.
void pin_local_time_zone() {}

std::uint32_t usable_processor_count()
{
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    std::uint32_t count = 0;
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) {
      ++count;
    }
    return count;
  }
  return logical_processor_count();
}

std::optional<std::uint64_t> open_handle_limit()
{
  // A process's handles are bounded only by its memory.
  return std::nullopt;
}

std::optional<std::string> get_env(const std::string& name)
{
  const std::wstring key = win32::wide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
      ::GetEnvironmentVariableW(key.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string(); // set, but empty
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return win32::narrow(buffer);
    }
    buffer.resize(length);
  }
}

Status set_env(const std::string& name, const std::string& value)
{
  if (!::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str())) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

std::uint32_t process_id()
{
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

std::vector<std::string> command_line_utf8(int argc, char** argv)
{
  int count = 0;
  wchar_t** wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_args == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(win32::narrow(wide_args[i]));
  }
  ::LocalFree(wide_args);
  return args;
}

Status ensure_standard_streams()
{
  // Handles are not numbered here, so a missing stream cannot be taken over
  // by a file opened later; it is still given the null device, so that
  // children inherit a valid handle. The device is open for reading only,
  // so that a write to a missing output stream still fails and is reported.
  struct Stream
  {
    DWORD id;
    FILE* file;
  };
  const Stream streams[] = { { STD_INPUT_HANDLE, stdin },
                             { STD_OUTPUT_HANDLE, stdout },
                             { STD_ERROR_HANDLE, stderr } };
  for (const Stream& stream : streams) {
    const HANDLE handle = ::GetStdHandle(stream.id);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      continue;
    }
    if (std::freopen("NUL", "rb", stream.file) == nullptr) {
      return std::unexpected(os_error(std::error_code(errno, std::generic_category())));
    }
    const intptr_t opened = ::_get_osfhandle(::_fileno(stream.file));
    if (opened != -1) {
      ::SetStdHandle(stream.id, reinterpret_cast<HANDLE>(opened));
    }
  }
  return {};
}

} // namespace brv::platform
