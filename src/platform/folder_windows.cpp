// Folders on Windows are kept as their full path in the \\?\ form, which has
// no length limit and is taken by the system as it is. Relative paths are
// joined to it; links between their components are followed, a final one
// never is.
//
// The folder's own path is taken by the Win32 rules, as every typed path is
// (typed_path in fs.hpp): the full path that GetFullPathNameW gives. The
// names below it are taken as they are, which serves to reach long paths;
// callers keep to names that the Win32 rules leave alone (a typed output
// comes through typed_path, which has applied them), so nothing is created
// that other programs would reach under another name.
#include <platform/folder.hpp>
#include <platform/os_error.hpp>
#include <platform/win32.hpp>
#include <platform/windows_attributes.hpp>

#include <bcrypt.h>

#include <array>
#include <optional>
#include <string>

namespace brv::platform {

namespace {

const std::wstring& path_of(std::intptr_t handle)
{
  return *reinterpret_cast<const std::wstring*>(handle);
}

std::wstring join(const std::wstring& folder, std::string_view relative)
{
  std::wstring path = folder;
  if (relative.empty()) {
    return path;
  }
  if (!path.empty() && path.back() != L'\\') {
    path += L'\\';
  }
  for (const wchar_t c : win32::wide(relative)) {
    path += c == L'/' ? L'\\' : c;
  }
  return path;
}

// Whether the open handle is a name-surrogate reparse point itself.
bool handle_is_link(HANDLE handle)
{
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) {
    return false;
  }
  return win32::is_link(info.FileAttributes, info.ReparseTag);
}

// `path` made absolute in the \\?\ form, so that names joined to it may
// grow past the classic length limit.
Result<std::wstring> prefixed_absolute(const std::wstring& path)
{
  if (path.starts_with(L"\\\\?\\")) {
    return path;
  }
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = size == 0 ? 0 : ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return std::unexpected(win32::last_error());
  }
  full.resize(length);
  if (full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

// Checks that `path` is a folder (the final name a link only when
// `follow_final`) and gives its absolute \\?\ form.
Result<std::wstring> open_folder_path(const std::wstring& path, bool follow_final)
{
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_final) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  const win32::Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::SHARE_ALL,
                                           nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle) {
    return std::unexpected(win32::last_error());
  }
  if (!follow_final && handle_is_link(handle.get())) {
    return std::unexpected(os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return std::unexpected(win32::last_error());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(os_error(ERROR_DIRECTORY));
  }
  return prefixed_absolute(path);
}

} // namespace

Result<Folder> Folder::open(const std::filesystem::path& path)
{
  TRY_ASSIGN(std::wstring full, open_folder_path(win32::long_form(path), true));
  return Folder(reinterpret_cast<std::intptr_t>(new std::wstring(std::move(full))));
}

void Folder::close()
{
  if (m_handle != -1) {
    delete reinterpret_cast<std::wstring*>(m_handle);
    m_handle = -1;
  }
}

Result<Folder> Folder::open_folder(std::string_view relative) const
{
  TRY_ASSIGN(std::wstring full, open_folder_path(join(path_of(m_handle), relative), false));
  return Folder(reinterpret_cast<std::intptr_t>(new std::wstring(std::move(full))));
}

Result<FileStatus> Folder::status(std::string_view relative) const
{
  const std::wstring path = join(path_of(m_handle), relative);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(win32::last_error());
  }
  const DWORD tag = win32::reparse_tag_of(path, data.dwFileAttributes).value_or(0);
  return win32::status_of(data.dwFileAttributes, win32::is_link(data.dwFileAttributes, tag),
                          data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

Result<bool> Folder::make_folder(std::string_view relative) const
{
  const std::wstring path = join(path_of(m_handle), relative);
  if (::CreateDirectoryW(path.c_str(), nullptr)) {
    return true;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    return false;
  }
  return std::unexpected(win32::last_error());
}

Result<File> Folder::create_file(std::string_view relative) const
{
  const std::wstring path = join(path_of(m_handle), relative);
  const std::optional<std::uint32_t> existing = win32::attributes_of(path);
  if (existing && win32::is_link(*existing, win32::reparse_tag_of(path, *existing).value_or(0))) {
    return std::unexpected(os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  // Opening the reparse point itself keeps a link made meanwhile from
  // carrying the write elsewhere; such a file is refused below. A hidden or
  // system file is replaced only when given its own attributes.
  HANDLE handle =
    ::CreateFileW(path.c_str(), GENERIC_WRITE, win32::SHARE_ALL, nullptr, CREATE_ALWAYS,
                  replacing_attributes(existing) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  if (handle_is_link(handle)) {
    return std::unexpected(os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  return file;
}

Result<Folder::UniqueFile> Folder::create_unique_file(std::string_view prefix) const
{
  static constexpr std::string_view ALPHABET =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, 12> random{};
    if (::BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      return fail(ErrorCategory::Other, "no random numbers from the system");
    }
    std::string name(prefix);
    for (const unsigned char byte : random) {
      name += ALPHABET[byte % ALPHABET.size()];
    }
    const std::wstring path = join(path_of(m_handle), name);
    HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, win32::SHARE_ALL, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return UniqueFile{ File(reinterpret_cast<std::intptr_t>(handle)), std::move(name) };
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return std::unexpected(os_error(static_cast<int>(code)));
    }
  }
  return std::unexpected(os_error(ERROR_FILE_EXISTS));
}

Status Folder::rename(std::string_view from, std::string_view to) const
{
  const std::wstring source = join(path_of(m_handle), from);
  const std::wstring target = join(path_of(m_handle), to);
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

Status Folder::remove_file(std::string_view relative) const
{
  if (!::DeleteFileW(join(path_of(m_handle), relative).c_str())) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

} // namespace brv::platform
