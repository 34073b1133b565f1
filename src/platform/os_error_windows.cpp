/*
 * Builds Error values from Windows error codes and from C runtime error numbers. A Windows code
 * gets its category from category_of and its text from FormatMessageW, while an error_code of
 * another category keeps its own message. Both forms end in the number, and is_access_denied
 * depends on that exact text.
 */
#include <platform/os_error.hpp>
#include <platform/win32.hpp>

#include <cerrno>

namespace brv::platform {

namespace {

ErrorCategory category_of(DWORD code)
{
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorCategory::NotFound;
    case ERROR_INVALID_PARAMETER:
      return ErrorCategory::InvalidInput;
    default:
      return ErrorCategory::Other;
  }
}

// The system's own text for `code`, without the line break it ends with.
std::string system_text(DWORD code)
{
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer.
  // IGNORE_INSERTS leaves sequences such as %1 as they are, since no arguments are passed.
  const DWORD length = ::FormatMessageW(
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
    nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Unknown error";
  }
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // The view points into the system's buffer, so the text must be copied out before LocalFree.
  std::string result = win32::narrow(text);
  ::LocalFree(buffer);
  return result;
}

} // namespace

Error os_error(int code)
{
  const auto value = static_cast<DWORD>(code);
  return Error{ category_of(value),
                system_text(value) + " (os error " + std::to_string(code) + ")" };
}

Error os_error(const std::error_code& code)
{
  // The category decides what a number means: 5 is access denied as a Windows code but EIO in the
  // C runtime.
  if (code.category() == std::system_category()) {
    return os_error(code.value());
  }
  // A C runtime error number: its own text, as the runtime gives it.
  const ErrorCategory category = code.value() == ENOENT   ? ErrorCategory::NotFound
                                 : code.value() == EINVAL ? ErrorCategory::InvalidInput
                                                          : ErrorCategory::Other;
  return Error{ category, code.message() + " (os error " + std::to_string(code.value()) + ")" };
}

bool is_access_denied(const Error& error)
{
  return error.message == os_error(ERROR_ACCESS_DENIED).message;
}

Error not_a_folder_error()
{
  return os_error(ERROR_DIRECTORY);
}

Error is_a_folder_error()
{
  // What CreateFileW answers for a folder's path.
  return os_error(ERROR_ACCESS_DENIED);
}

} // namespace brv::platform
