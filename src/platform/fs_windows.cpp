// The file system through the wide-character Win32 interface. The standard
// library's own Windows support sees no reparse points, so links and
// junctions would be followed everywhere; every operation here decides for
// itself whether to follow one. Paths past the classic length limit are
// passed in their \\?\ form (win32::long_form).
#include <platform/fs.hpp>
#include <platform/name_listing.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <platform/win32.hpp>

#include <bcrypt.h>

#include <array>
#include <cstddef>
#include <cwchar>
#include <vector>

namespace brv::platform {

namespace fs = std::filesystem;

namespace {

// Opens `path` for reading its attributes only; folders too.
Result<win32::Handle> open_attributes(const fs::path& path, bool follow)
{
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  win32::Handle handle(::CreateFileW(win32::long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                                     win32::SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle) {
    return std::unexpected(win32::last_error());
  }
  return handle;
}

// The final path of the open file `handle`, which was opened as `path`, in
// the form GetFinalPathNameByHandleW gives: the volume of `path` in its
// \\?\ form followed by the handle's name on that volume, which has no
// length limit. Fails with ERROR_MORE_DATA when the file lies on another
// volume than `path` begins with (it was reached through a link).
Result<fs::path> final_path_in_pieces(HANDLE handle, const std::wstring& path)
{
  std::wstring volume(path.size() + 1, L'\0');
  if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return std::unexpected(win32::last_error());
  }
  volume.resize(std::wcslen(volume.c_str()));
  const win32::Handle root(::CreateFileW(volume.c_str(), FILE_READ_ATTRIBUTES, win32::SHARE_ALL,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
  BY_HANDLE_FILE_INFORMATION root_info{};
  BY_HANDLE_FILE_INFORMATION file_info{};
  if (!root || !::GetFileInformationByHandle(root.get(), &root_info) ||
      !::GetFileInformationByHandle(handle, &file_info)) {
    return std::unexpected(win32::last_error());
  }
  if (root_info.dwVolumeSerialNumber != file_info.dwVolumeSerialNumber) {
    return std::unexpected(os_error(ERROR_MORE_DATA));
  }
  std::vector<std::byte> storage(sizeof(FILE_NAME_INFO) + win32::LONGEST_PATH * sizeof(wchar_t));
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(storage.data());
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, name,
                                      static_cast<DWORD>(storage.size()))) {
    return std::unexpected(win32::last_error());
  }
  while (volume.ends_with(L'\\')) {
    volume.pop_back();
  }
  if (!volume.starts_with(L"\\\\?\\")) {
    volume = volume.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + volume.substr(2) : L"\\\\?\\" + volume;
  }
  return fs::path(volume + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t)));
}

} // namespace

TypedPath typed_path(const fs::path& path)
{
  const std::wstring& typed = path.native();
  // CreateFileW itself takes these two bare names for the console, whatever
  // GetFullPathNameW makes of them.
  for (const wchar_t* console : { L"CONIN$", L"CONOUT$" }) {
    if (::CompareStringOrdinal(typed.c_str(), -1, console, -1, TRUE) == CSTR_EQUAL) {
      return { fs::path(L"\\\\.\\" + typed), true };
    }
  }
  const DWORD size = ::GetFullPathNameW(typed.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length =
    size == 0 ? 0 : ::GetFullPathNameW(typed.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return { path, false }; // left to the call that uses it to fail
  }
  full.resize(length);
  // A reserved device name comes back as the device, "\\.\NAME"; a path
  // in the device namespace with more after the device ("\\.\C:\x") is a
  // file.
  constexpr std::wstring_view DEVICES = L"\\\\.\\";
  const bool device = full.starts_with(DEVICES) && full.size() > DEVICES.size() &&
                      full.find_first_of(L"\\/", DEVICES.size()) == std::wstring::npos;
  return { fs::path(std::move(full)), device };
}

Result<FileStatus> status(const fs::path& path)
{
  TRY_ASSIGN(const win32::Handle handle, open_attributes(path, true));
  FileStatus result;
  // A device or a pipe is no file, and a device may have no file
  // information to give (NUL has none).
  if (::GetFileType(handle.get()) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
      return std::unexpected(win32::last_error());
    }
    result = win32::status_of(info.dwFileAttributes, false, info.nFileSizeHigh, info.nFileSizeLow,
                              info.ftLastWriteTime);
    result.links = info.nNumberOfLinks > 0 ? info.nNumberOfLinks : 1;
  }
  if (const Result<FileIdentity> identity = win32::identity_of(handle.get())) {
    result.identity = *identity;
  }
  return result;
}

Result<fs::path> read_link(const fs::path& path)
{
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  if (error) {
    return std::unexpected(os_error(error));
  }
  return target;
}

Result<FileIdentity> file_identity(const fs::path& path)
{
  TRY_ASSIGN(const win32::Handle handle, open_attributes(path, true));
  return win32::identity_of(handle.get());
}

Result<FileStatus> symlink_status(const fs::path& path)
{
  const std::wstring name = win32::long_form(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(win32::last_error());
  }
  TRY_ASSIGN(const DWORD tag, win32::reparse_tag_of(name, data.dwFileAttributes));
  FileStatus result =
    win32::status_of(data.dwFileAttributes, win32::is_link(data.dwFileAttributes, tag),
                     data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  if (result.type == FileType::Regular) {
    result.links = win32::link_count_of(name);
  }
  return result;
}

bool exists(const fs::path& path)
{
  return open_attributes(path, true).has_value();
}

bool exists_no_follow(const fs::path& path)
{
  return ::GetFileAttributesW(win32::long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<fs::path> canonical(const fs::path& path)
{
  TRY_ASSIGN(const win32::Handle handle, open_attributes(path, true));
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
      ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      // Some implementations (Wine) say "more data" for every name past
      // MAX_PATH, whatever the buffer, instead of the size needed.
      if (::GetLastError() == ERROR_MORE_DATA) {
        return final_path_in_pieces(handle.get(), win32::long_form(path));
      }
      return std::unexpected(win32::last_error());
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length);
  }
}

Status create_directories(const fs::path& path)
{
  if (path.empty()) {
    return {};
  }
  const std::wstring name = win32::long_form(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  const fs::path parent = path.parent_path();
  if (!path.has_filename() || path.filename() == L"." || path.filename() == L"..") {
    return parent == path ? Status{} : platform::create_directories(parent);
  }
  if (parent != path && !parent.empty() && parent != path.root_path()) {
    TRY(platform::create_directories(parent));
  }
  if (!::CreateDirectoryW(name.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    const DWORD now = ::GetFileAttributesW(name.c_str());
    // Someone else may have made it meanwhile.
    if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
        (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return std::unexpected(os_error(static_cast<int>(code)));
  }
  return {};
}

Status remove_entry(const fs::path& path, EntryKind kind)
{
  const std::wstring name = win32::long_form(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // A link to a folder and a junction are folders to the system: they go
  // with RemoveDirectoryW, which removes the link and never its target.
  const bool folder =
    kind == EntryKind::folder ||
    (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
     (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  const BOOL removed = folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str());
  if (!removed) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

Result<std::vector<DirectoryItem>> list_directory(const fs::path& dir, WithStatus)
{
  // The sizes and times in a folder's listing can lag behind those of a
  // file being written, so no status comes with it: callers ask the file.
  std::vector<DirectoryItem> items;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(win32::long_form(dir / L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // The root of an empty drive lists nothing at all, not even "." and "..".
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return items;
    }
    return std::unexpected(os_error_on(dir, win32::last_error_code()));
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") {
      continue;
    }
    const bool link = win32::is_link(data.dwFileAttributes, data.dwReserved0);
    const bool folder = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    items.push_back(DirectoryItem{ fs::path(name), folder, link, std::nullopt });
  } while (::FindNextFileW(find, &data));
  const std::error_code ec = win32::last_error_code();
  ::FindClose(find);
  if (ec.value() != ERROR_NO_MORE_FILES) {
    return std::unexpected(os_error_on(dir, ec));
  }
  return items;
}

namespace detail {

// The system keeps no folder open for the walk here: every folder is listed
// by its path.
NameListing::NameListing(NameListing&& other) noexcept = default;
NameListing& NameListing::operator=(NameListing&& other) noexcept = default;
NameListing::~NameListing() = default;

Result<NameListing> list_names(const NameListing*,
                               std::size_t,
                               std::string_view path,
                               WithStatus with_status,
                               bool)
{
  TRY_ASSIGN(const std::vector<DirectoryItem> found,
             platform::list_directory(path_from_utf8(path), with_status));
  NameListing listing;
  listing.items.reserve(found.size());
  for (const DirectoryItem& item : found) {
    const std::string name = utf8_of(item.name);
    listing.items.push_back(
      { listing.names.size(), name.size(), item.is_dir, item.is_symlink, item.status });
    listing.names.append(name.c_str(), name.size() + 1);
  }
  return listing;
}

} // namespace detail

Result<fs::path> create_unique_directory(const fs::path& parent, const std::string& prefix)
{
  static constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int ATTEMPTS = 100;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::array<unsigned char, 12> random{};
    const NTSTATUS status = ::BCryptGenRandom(
      nullptr, random.data(), static_cast<ULONG>(random.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return fail(ErrorCategory::Other, "no random numbers from the system");
    }
    std::string name = prefix;
    for (const unsigned char byte : random) {
      name += ALPHABET[byte % ALPHABET.size()];
    }
    const fs::path candidate = parent / path_from_utf8(name);
    // Creation fails on anything already there, link or not.
    if (::CreateDirectoryW(win32::long_form(candidate).c_str(), nullptr)) {
      return candidate;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(win32::last_error());
    }
  }
  return std::unexpected(os_error(ERROR_ALREADY_EXISTS));
}

Result<fs::path> temp_directory()
{
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      return std::unexpected(win32::last_error());
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length);
  }
}

} // namespace brv::platform
