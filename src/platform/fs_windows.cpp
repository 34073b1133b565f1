// The file system through the wide-character Win32 interface. The standard
// library's own Windows support sees no reparse points, so links and
// junctions would be followed everywhere; every operation here decides for
// itself whether to follow one. Paths past the classic length limit are
// passed in their \\?\ form (win32::long_form).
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

// The reparse tag of `path` itself, 0 when it is no reparse point.
Result<DWORD> reparse_tag_of(const std::wstring& path, DWORD attributes)
{
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return 0;
  }
  WIN32_FIND_DATAW data{};
  HANDLE find =
    ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  ::FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

// Opens `path` for reading its attributes only; folders too.
Result<win32::Handle> open_attributes(const fs::path& path, bool follow)
{
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  win32::Handle handle(::CreateFileW(win32::long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                                     SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle) {
    return std::unexpected(win32::last_error());
  }
  return handle;
}

// One folder of a walk or a removal: its path, its listing and the next
// item to visit.
struct Level
{
  fs::path dir;
  std::vector<DirectoryItem> items;
  std::size_t next = 0;
};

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
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.type = FileType::Directory;
  } else {
    result.type = FileType::Regular;
    result.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
  }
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
  const std::wstring name = win32::long_form(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(win32::last_error());
  }
  TRY_ASSIGN(const DWORD tag, reparse_tag_of(name, data.dwFileAttributes));
  FileStatus result;
  if (is_link(data.dwFileAttributes, tag)) {
    result.type = FileType::Symlink;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.type = FileType::Directory;
  } else {
    result.type = FileType::Regular;
    result.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
  }
  result.modified_seconds = unix_seconds(data.ftLastWriteTime);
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
      // Some implementations say "more data" instead of the size needed.
      if (::GetLastError() == ERROR_MORE_DATA && buffer.size() < win32::LONGEST_PATH) {
        buffer.resize(buffer.size() * 2);
        continue;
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

Result<std::vector<DirectoryItem>> list_directory(const fs::path& dir)
{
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
    const bool link = is_link(data.dwFileAttributes, data.dwReserved0);
    const bool folder = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    items.push_back(DirectoryItem{ fs::path(name), folder, link });
  } while (::FindNextFileW(find, &data));
  const std::error_code ec = win32::last_error_code();
  ::FindClose(find);
  if (ec.value() != ERROR_NO_MORE_FILES) {
    return std::unexpected(os_error_on(dir, ec));
  }
  return items;
}

Status remove_all(const fs::path& path)
{
  Result<FileStatus> root = platform::symlink_status(path);
  if (!root) {
    return root.error().category == ErrorCategory::NotFound ? Status{}
                                                            : Status(std::unexpected(root.error()));
  }
  if (root->type != FileType::Directory) {
    return remove_entry(path, EntryKind::file);
  }
  std::vector<Level> levels;
  TRY_ASSIGN(std::vector<DirectoryItem> root_items, list_directory(path));
  levels.push_back({ path, std::move(root_items) });
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      TRY(remove_entry(level.dir, EntryKind::folder));
      levels.pop_back();
      continue;
    }
    const DirectoryItem& item = level.items[level.next++];
    fs::path child = level.dir / item.name;
    if (item.is_dir) {
      TRY_ASSIGN(std::vector<DirectoryItem> items, list_directory(child));
      levels.push_back({ std::move(child), std::move(items) });
    } else {
      TRY(remove_entry(child, EntryKind::file));
    }
  }
  return {};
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

Status walk(const fs::path& root,
            FollowRootLink follow_root,
            const std::function<Status(const WalkEntry&)>& visit)
{
  Result<FileStatus> st = platform::symlink_status(root);
  if (st && st->type == FileType::Symlink && follow_root == FollowRootLink::yes) {
    st = platform::status(root);
  }
  if (!st) {
    return fail(ErrorCategory::Other,
                "IO error for operation on " + path_text(root) + ": " + st.error().message);
  }
  const WalkEntry root_entry{ root, st->type == FileType::Directory,
                              st->type == FileType::Symlink };
  TRY(visit(root_entry));
  if (!root_entry.is_dir) {
    return {};
  }
  std::vector<Level> levels;
  TRY_ASSIGN(std::vector<DirectoryItem> root_items, list_directory(root));
  levels.push_back({ root, std::move(root_items) });
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      levels.pop_back();
      continue;
    }
    const DirectoryItem& item = level.items[level.next++];
    WalkEntry entry{ level.dir / item.name, item.is_dir, item.is_symlink };
    TRY(visit(entry));
    if (entry.is_dir) {
      TRY_ASSIGN(std::vector<DirectoryItem> items, list_directory(entry.path));
      levels.push_back({ std::move(entry.path), std::move(items) });
    }
  }
  return {};
}

} // namespace brv::platform
