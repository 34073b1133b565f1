#pragma once

// Shared by the Windows implementation files only; nothing outside this
// folder includes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <platform/file_identity.hpp>
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/utf16.hpp>
#include <platform/windows_attributes.hpp>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace brv::platform::win32 {

static_assert(windows_attributes::HIDDEN == FILE_ATTRIBUTE_HIDDEN &&
              windows_attributes::SYSTEM == FILE_ATTRIBUTE_SYSTEM &&
              windows_attributes::NORMAL == FILE_ATTRIBUTE_NORMAL);

// The attributes of whatever is at `path`, none when nothing is (or they
// cannot be read).
inline std::optional<std::uint32_t> attributes_of(const std::wstring& path)
{
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? std::nullopt
                                               : std::optional<std::uint32_t>(attributes);
}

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

// Every other opener may read, write, rename or delete meanwhile, as POSIX
// lets them.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline std::uint64_t file_size(DWORD high, DWORD low)
{
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// `time` as whole seconds since 1970, rounded down as POSIX does for times
// before it. FILETIME counts 100-nanosecond intervals from 1601.
inline std::int64_t unix_seconds(const FILETIME& time)
{
  constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000;
  constexpr std::int64_t TICKS_PER_SECOND = 10000000;
  const auto ticks = static_cast<std::int64_t>(file_size(time.dwHighDateTime, time.dwLowDateTime));
  const std::int64_t since = ticks - UNIX_EPOCH_TICKS;
  return since >= 0 ? since / TICKS_PER_SECOND
                    : -((-since + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND);
}

// Symbolic links and directory junctions are the name surrogates: reparse
// points that stand for another name. Other reparse points (placeholders
// of cloud storage, deduplicated files) are the files they look like.
inline bool is_link(DWORD attributes, DWORD reparse_tag)
{
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

// The status of a file with these attributes, size and modification time,
// which is a link when `link` says so (see is_link).
inline FileStatus status_of(DWORD attributes,
                            bool link,
                            DWORD size_high,
                            DWORD size_low,
                            const FILETIME& modified)
{
  FileStatus result;
  if (link) {
    result.type = FileType::Symlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.type = FileType::Directory;
  } else {
    result.type = FileType::Regular;
    result.size = file_size(size_high, size_low);
  }
  result.modified_seconds = unix_seconds(modified);
  return result;
}

// The reparse tag of `path` itself (given with its `attributes`), 0 when it
// is no reparse point.
inline Result<DWORD> reparse_tag_of(const std::wstring& path, DWORD attributes)
{
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return 0;
  }
  WIN32_FIND_DATAW data{};
  HANDLE find =
    ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return std::unexpected(last_error());
  }
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

// The names (hard links) of the file at `path` itself; 1 when the system
// does not say.
inline std::uint64_t link_count_of(const std::wstring& path)
{
  const HANDLE handle =
    ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return 1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  return known && info.nNumberOfLinks > 0 ? info.nNumberOfLinks : 1;
}

// The longest path the system takes, in UTF-16 units.
constexpr std::size_t LONGEST_PATH = 32768;

// `path` in a form the system takes at any length: as it is while it is
// short, else made absolute (which resolves "." and ".." by the text, as
// the system does anyway) and given the \\?\ prefix, under which the
// system takes the name as it is.
inline std::wstring long_form(const std::filesystem::path& path)
{
  constexpr std::size_t SHORT_ENOUGH = 240;
  const std::wstring& native = path.native();
  if ((native.size() < SHORT_ENOUGH && path.is_absolute()) || native.starts_with(L"\\\\?\\")) {
    return native;
  }
  const DWORD size = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return native;
  }
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(native.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return native;
  }
  full.resize(length);
  if (full.size() < SHORT_ENOUGH) {
    return native;
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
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

// The identity of an open file or folder: the volume serial number and the
// 128-bit file id where the file system gives one (ReFS ids need all 128
// bits), else the 64-bit file index.
inline Result<FileIdentity> identity_of(HANDLE handle)
{
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    FileIdentity identity{ id.VolumeSerialNumber, 0, 0 };
    static_assert(sizeof id.FileId.Identifier == 16);
    for (int i = 0; i < 8; ++i) {
      identity.index_low |= static_cast<std::uint64_t>(id.FileId.Identifier[i]) << (8 * i);
      identity.index_high |= static_cast<std::uint64_t>(id.FileId.Identifier[8 + i]) << (8 * i);
    }
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    return std::unexpected(last_error());
  }
  return FileIdentity{ info.dwVolumeSerialNumber, 0,
                       (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                         info.nFileIndexLow };
}

} // namespace brv::platform::win32
