#pragma once

// Shared by the Windows implementation files only; nothing outside this
// folder includes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <platform/os_error.hpp>
#include <platform/utf16.hpp>

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace brv::platform::win32 {

inline std::wstring wide(std::string_view utf8)
{
  const std::u16string units = utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view units)
{
  return utf8_from_utf16(std::u16string(units.begin(), units.end()));
}

inline std::error_code last_error_code()
{
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// The error of the last failed call of this thread.
inline Error last_error()
{
  return os_error(static_cast<int>(::GetLastError()));
}

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean none.
class Handle
{
public:
  Handle() = default;
  explicit Handle(HANDLE handle)
    : m_handle(handle)
  {
  }
  Handle(Handle&& other) noexcept
    : m_handle(other.release())
  {
  }
  Handle& operator=(Handle&& other) noexcept
  {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE release()
  {
    HANDLE handle = m_handle;
    m_handle = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE)
  {
    if (*this) {
      ::CloseHandle(m_handle);
    }
    m_handle = handle;
  }

private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

} // namespace brv::platform::win32
