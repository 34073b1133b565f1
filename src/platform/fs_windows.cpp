// The file system through the wide-character Win32 interface. The standard
// library's own Windows support sees no reparse points, so links and
// junctions would be followed everywhere; every operation here decides for
// itself whether to follow one.
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <platform/win32.hpp>

#include <bcrypt.h>

#include <array>
#include <vector>

namespace brv::platform {

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-nanosecond intervals from 1601 to 1970.
constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000;
constexpr std::int64_t TICKS_PER_SECOND = 10000000;

std::int64_t unix_seconds(const FILETIME& time)
{
  const std::int64_t ticks = static_cast<std::int64_t>(
    (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  const std::int64_t since = ticks - UNIX_EPOCH_TICKS;
  // Whole seconds, rounded down as for times before 1970 on POSIX.
  return since >= 0 ? since / TICKS_PER_SECOND
                    : -((-since + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND);
}

std::uint64_t size_of(DWORD high, DWORD low)
{
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Symbolic links and directory junctions are the name surrogates: reparse
// points that stand for another name. Other reparse points (placeholders
// of cloud storage, deduplicated files) are the files they look like.
bool is_link(DWORD attributes, DWORD reparse_tag)
{
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

FileType type_of(DWORD attributes, DWORD reparse_tag)
{
  if (is_link(attributes, reparse_tag)) {
    return FileType::Symlink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory : FileType::Regular;
}

// The reparse tag of `path` itself, 0 when it is no reparse point.
Result<DWORD> reparse_tag_of(const fs::path& path)
{
  WIN32_FIND_DATAW data{};
  HANDLE find =
    ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

// Opens `path` for reading its attributes only; directories too.
Result<win32::Handle> open_attributes(const fs::path& path, bool follow)
{
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  win32::Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                     OPEN_EXISTING, flags, nullptr));
  if (!handle) {
    return std::unexpected(win32::last_error());
  }
  return handle;
}

Status remove_tree(const fs::path& path, DWORD attributes);

Status remove_children(const fs::path& dir)
{
  std::vector<std::pair<fs::path, DWORD>> children;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return {};
    }
    return std::unexpected(win32::last_error());
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      children.emplace_back(dir / data.cFileName, data.dwFileAttributes);
    }
  } while (::FindNextFileW(find, &data));
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    return std::unexpected(os_error(static_cast<int>(code)));
  }
  for (const auto& [child, attributes] : children) {
    TRY(remove_tree(child, attributes));
  }
  return {};
}

// Removes `path`; a directory with its contents, but a link or junction
// only itself, never what it leads to.
Status remove_tree(const fs::path& path, DWORD attributes)
{
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    TRY(remove_children(path));
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const BOOL removed = directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!removed) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

bool is_not_found(DWORD code)
{
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

} // namespace

Result<FileStatus> status(const fs::path& path)
{
  TRY_ASSIGN(const win32::Handle handle, open_attributes(path, true));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return std::unexpected(win32::last_error());
  }
  FileStatus result;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    result.type = FileType::Other;
  } else {
    result.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory
                                                                          : FileType::Regular;
  }
  result.size =
    result.type == FileType::Directory ? 0 : size_of(info.nFileSizeHigh, info.nFileSizeLow);
  result.modified_seconds = unix_seconds(info.ftLastWriteTime);
  return result;
}

Result<FileIdentity> file_identity(const fs::path& path)
{
  TRY_ASSIGN(const win32::Handle handle, open_attributes(path, true));
  return win32::identity_of(handle.get());
}

Result<FileStatus> symlink_status(const fs::path& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(win32::last_error());
  }
  DWORD tag = 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    TRY_ASSIGN(tag, reparse_tag_of(path));
  }
  FileStatus result;
  result.type = type_of(data.dwFileAttributes, tag);
  result.size =
    result.type == FileType::Regular ? size_of(data.nFileSizeHigh, data.nFileSizeLow) : 0;
  result.modified_seconds = unix_seconds(data.ftLastWriteTime);
  return result;
}

bool exists(const fs::path& path)
{
  return open_attributes(path, true).has_value();
}

bool exists_no_follow(const fs::path& path)
{
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
      return std::unexpected(win32::last_error());
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length);
  }
}

Result<fs::path> lexical_absolute(const fs::path& path)
{
  if (path.empty()) {
    return fail(ErrorCategory::InvalidInput, "cannot make an empty path absolute");
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return absolute.lexically_normal();
}

bool starts_with_components(const fs::path& path, const fs::path& prefix)
{
  auto it = path.begin();
  for (const fs::path& component : prefix) {
    if (component.empty()) {
      continue; // the empty element after a trailing separator
    }
    while (it != path.end() && it->empty()) {
      ++it;
    }
    if (it == path.end() || *it != component) {
      return false;
    }
    ++it;
  }
  return true;
}

Status create_directories(const fs::path& path)
{
  if (path.empty()) {
    return {};
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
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
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    const DWORD now = ::GetFileAttributesW(path.c_str());
    // Someone else may have made it meanwhile.
    if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
        (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return std::unexpected(os_error(static_cast<int>(code)));
  }
  return {};
}

Status remove_all(const fs::path& path)
{
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) {
      return {};
    }
    return std::unexpected(os_error(static_cast<int>(code)));
  }
  return remove_tree(path, attributes);
}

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
    const fs::path candidate = parent / win32::wide(name);
    // Creation fails on anything already there, link or not.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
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

namespace {

// One listing, read whole before anything in it is visited, so that a deep
// tree holds no search handle per level.
Result<std::vector<WalkEntry>> list_directory(const fs::path& dir)
{
  std::vector<WalkEntry> entries;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // The root of an empty drive lists nothing at all, not even "." and "..".
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return entries;
    }
    return std::unexpected(os_error_on(dir, win32::last_error_code()));
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") {
      continue;
    }
    const bool link = is_link(data.dwFileAttributes, data.dwReserved0);
    const bool directory = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(WalkEntry{ dir / data.cFileName, directory, link });
  } while (::FindNextFileW(find, &data));
  const std::error_code ec = win32::last_error_code();
  ::FindClose(find);
  if (ec.value() != ERROR_NO_MORE_FILES) {
    return std::unexpected(os_error_on(dir, ec));
  }
  return entries;
}

Status walk_children(const fs::path& dir, const std::function<Status(const WalkEntry&)>& visit)
{
  TRY_ASSIGN(const std::vector<WalkEntry> entries, list_directory(dir));
  for (const WalkEntry& entry : entries) {
    TRY(visit(entry));
    if (entry.is_dir) {
      TRY(walk_children(entry.path, visit));
    }
  }
  return {};
}

} // namespace

Status walk(const fs::path& root,
            FollowRootLink follow_root,
            const std::function<Status(const WalkEntry&)>& visit)
{
  Result<FileStatus> st = platform::symlink_status(root);
  if (st && st->type == FileType::Symlink && follow_root == FollowRootLink::yes) {
    st = platform::status(root);
  }
  if (!st) {
    Error error = st.error();
    error.category = ErrorCategory::Other;
    error.message = "IO error for operation on " + path_text(root) + ": " + error.message;
    return std::unexpected(error);
  }
  const WalkEntry entry{ root, st->type == FileType::Directory, st->type == FileType::Symlink };
  TRY(visit(entry));
  if (entry.is_dir) {
    TRY(walk_children(root, visit));
  }
  return {};
}

} // namespace brv::platform
