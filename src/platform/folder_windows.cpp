// Folders on Windows are kept as their full path in the \\?\ form, which has
// no length limit and is taken by the system as it is, and a handle on the
// folder. The handle lets no one delete or rename the folder while it is
// open (it does not share delete access), and a folder with an open handle
// below it cannot be renamed either, so the path goes on naming the same
// folder. Relative paths are joined to it; a longer one is walked a folder
// at a time, each checked through its own handle for being a link (a
// name-surrogate reparse point) and held until the next one is open.
//
// The folder's own path is taken by the Win32 rules, as every typed path is
// (typed_path in fs.hpp): the full path that GetFullPathNameW gives. The
// names below it are taken as they are, which serves to reach long paths;
// callers keep to names that the Win32 rules leave alone (a typed output
// comes through typed_path, which has applied them), so nothing is created
// that other programs would reach under another name.
#include <platform/folder.hpp>
#include <platform/interrupt_windows.hpp>
#include <platform/os_error.hpp>
#include <platform/win32.hpp>
#include <platform/windows_attributes.hpp>

#include <bcrypt.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace brv::platform {

namespace {

// What a Folder's handle points to.
struct Held
{
  std::wstring path;
  win32::Handle handle;
};

const std::wstring& path_of(std::intptr_t handle)
{
  return reinterpret_cast<const Held*>(handle)->path;
}

// Folders are opened for listing, which makes their share mode count: other
// openers may read and write, but not delete or rename.
constexpr DWORD FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD FOLDER_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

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

// Opens the folder at `path` and holds it (the final name a link only when
// `follow_final`), with its absolute \\?\ form.
Result<std::unique_ptr<Held>> open_held(const std::wstring& path, bool follow_final)
{
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_final) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  win32::Handle handle(::CreateFileW(path.c_str(), FOLDER_ACCESS, FOLDER_SHARE, nullptr,
                                     OPEN_EXISTING, flags, nullptr));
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
  TRY_ASSIGN(std::wstring full, prefixed_absolute(path));
  return std::make_unique<Held>(Held{ std::move(full), std::move(handle) });
}

// Opens the folder `relative` below `base` a component at a time, none of
// them a link.
Result<std::unique_ptr<Held>> open_below(const Held& base, std::string_view relative)
{
  std::unique_ptr<Held> current;
  for (;;) {
    const std::size_t slash = relative.find('/');
    const std::wstring& from = current ? current->path : base.path;
    TRY_ASSIGN(std::unique_ptr<Held> next, open_held(join(from, relative.substr(0, slash)), false));
    current = std::move(next);
    if (slash == std::string_view::npos) {
      return current;
    }
    relative.remove_prefix(slash + 1);
  }
}

// Calls `action(path)` with the full path of `relative` below `base`, the
// folders on the way opened without following a link and held meanwhile.
template<class Action>
auto at_parent(std::intptr_t base, std::string_view relative, Action action)
{
  const Held& folder = *reinterpret_cast<const Held*>(base);
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) {
    return action(join(folder.path, relative));
  }
  Result<std::unique_ptr<Held>> parent = open_below(folder, relative.substr(0, slash));
  if (!parent) {
    return decltype(action(std::wstring()))(std::unexpected(std::move(parent).error()));
  }
  return action(join((*parent)->path, relative.substr(slash + 1)));
}

// Opens the file at `path` for writing as `disposition` says, never
// through a link.
Result<HANDLE> open_for_writing(const std::wstring& path, DWORD disposition)
{
  const std::optional<std::uint32_t> existing = win32::attributes_of(path);
  if (existing && win32::is_link(*existing, win32::reparse_tag_of(path, *existing).value_or(0))) {
    return std::unexpected(os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  // Opening the reparse point itself keeps a link made meanwhile from
  // carrying the write elsewhere; such a file is refused below. A hidden or
  // system file is replaced (CREATE_ALWAYS) only when given its own
  // attributes; opened as it is, it keeps them.
  const DWORD attributes =
    disposition == CREATE_ALWAYS ? replacing_attributes(existing) : FILE_ATTRIBUTE_NORMAL;
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, win32::SHARE_ALL, nullptr, disposition,
                                attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  if (handle_is_link(handle)) {
    ::CloseHandle(handle);
    return std::unexpected(os_error(ERROR_CANT_RESOLVE_FILENAME));
  }
  return handle;
}

} // namespace

Result<Folder> Folder::open(const std::filesystem::path& path)
{
  TRY_ASSIGN(std::unique_ptr<Held> held, open_held(win32::long_form(path), true));
  return Folder(reinterpret_cast<std::intptr_t>(held.release()));
}

void Folder::close()
{
  if (m_handle != -1) {
    delete reinterpret_cast<Held*>(m_handle);
    m_handle = -1;
  }
}

Result<Folder> Folder::open_folder(std::string_view relative) const
{
  TRY_ASSIGN(std::unique_ptr<Held> held,
             open_below(*reinterpret_cast<const Held*>(m_handle), relative));
  return Folder(reinterpret_cast<std::intptr_t>(held.release()));
}

Result<FileStatus> Folder::status(std::string_view relative) const
{
  return at_parent(m_handle, relative, [](const std::wstring& path) -> Result<FileStatus> {
    // All of it through one handle on the name itself, the link count too.
    const win32::Handle handle(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && ::GetFileInformationByHandle(handle.get(), &info)) {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      const bool link =
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        ::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        win32::is_link(info.dwFileAttributes, tag.ReparseTag);
      FileStatus status = win32::status_of(info.dwFileAttributes, link, info.nFileSizeHigh,
                                           info.nFileSizeLow, info.ftLastWriteTime);
      status.links = info.nNumberOfLinks > 0 ? info.nNumberOfLinks : 1;
      return status;
    }
    if (const DWORD code = ::GetLastError();
        !handle && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      return std::unexpected(os_error(static_cast<int>(code)));
    }
    // A name that cannot be opened (missing, or held by another program
    // without sharing) is asked after by name.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      return std::unexpected(win32::last_error());
    }
    const DWORD tag = win32::reparse_tag_of(path, data.dwFileAttributes).value_or(0);
    return win32::status_of(data.dwFileAttributes, win32::is_link(data.dwFileAttributes, tag),
                            data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  });
}

Result<bool> Folder::make_folder(std::string_view relative) const
{
  return at_parent(m_handle, relative, [](const std::wstring& path) -> Result<bool> {
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
      return true;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
      return false;
    }
    return std::unexpected(win32::last_error());
  });
}

Result<File> Folder::create_file(std::string_view relative) const
{
  return at_parent(m_handle, relative, [](const std::wstring& path) -> Result<File> {
    TRY_ASSIGN(HANDLE handle, open_for_writing(path, CREATE_ALWAYS));
    return File(reinterpret_cast<std::intptr_t>(handle));
  });
}

Result<File> Folder::open_file(std::string_view relative) const
{
  return at_parent(m_handle, relative, [](const std::wstring& path) -> Result<File> {
    TRY_ASSIGN(HANDLE handle, open_for_writing(path, OPEN_ALWAYS));
    return File(reinterpret_cast<std::intptr_t>(handle));
  });
}

Result<File> Folder::create_new_file(std::string_view relative) const
{
  return at_parent(m_handle, relative, [](const std::wstring& path) -> Result<File> {
    TRY_ASSIGN(HANDLE handle, open_for_writing(path, CREATE_NEW));
    return File(reinterpret_cast<std::intptr_t>(handle));
  });
}

namespace {

// Whether `error` is the system's refusal to create a file whose name is
// taken, as os_error gives it.
bool already_exists(const Error& error)
{
  return error.message == os_error(ERROR_FILE_EXISTS).message ||
         error.message == os_error(ERROR_ALREADY_EXISTS).message;
}

} // namespace

Result<Folder::UniqueFile> Folder::create_unique_file(std::string_view prefix,
                                                      bool /*owner_only*/) const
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
    Result<UniqueFile> made = create_new_temporary(name);
    if (made || !already_exists(made.error())) {
      return made;
    }
  }
  return std::unexpected(os_error(ERROR_FILE_EXISTS));
}

Result<Folder::UniqueFile> Folder::create_new_temporary(std::string_view name) const
{
  const std::wstring path = join(path_of(m_handle), name);
  const InterruptHold hold;
  // Created and registered under the lock, so that no interrupt comes
  // between the two. The file is shared for deletion, so that an interrupt
  // can delete it while it is still open here; it goes when the process
  // ends.
  const std::unique_lock<std::mutex> held = win32::lock_interrupts();
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, win32::SHARE_ALL, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  try {
    InterruptRemoval removal = win32::remove_on_interrupt(held, path);
    return UniqueFile{ std::move(file), std::string(name), std::move(removal) };
  } catch (...) {
    file.close();
    ::DeleteFileW(path.c_str());
    throw;
  }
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

Result<bool> Folder::move_temporary(UniqueFile& file, const Folder& to) const
{
  const std::wstring source = join(path_of(m_handle), file.name);
  std::wstring target = join(path_of(to.m_handle), file.name);
  const InterruptHold hold;
  InterruptRemoval moved;
  {
    // Moved and registered under the lock that interrupts take, as a file
    // is created.
    const std::unique_lock<std::mutex> held = win32::lock_interrupts();
    if (!::MoveFileExW(source.c_str(), target.c_str(), 0)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NOT_SAME_DEVICE || code == ERROR_ALREADY_EXISTS ||
          code == ERROR_FILE_EXISTS) {
        return false;
      }
      return std::unexpected(os_error(code));
    }
    moved = win32::remove_on_interrupt(held, std::move(target));
  }
  // The old registration names nothing now; released once the lock is free.
  file.removal = std::move(moved);
  return true;
}

Result<std::string> Folder::stored_name(std::string_view name) const
{
  // A name without wildcards finds the one entry that it reaches, under
  // the name the folder keeps for it.
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(join(path_of(m_handle), name).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  ::FindClose(find);
  return win32::narrow(data.cFileName);
}

Status Folder::remove_file(std::string_view relative) const
{
  return at_parent(m_handle, relative, [](const std::wstring& path) -> Status {
    if (!::DeleteFileW(path.c_str())) {
      return std::unexpected(win32::last_error());
    }
    return {};
  });
}

namespace {

// Whether the volume of the folder `path` keeps named streams; true when
// the system cannot tell.
bool keeps_streams(const std::wstring& path)
{
  const win32::Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::SHARE_ALL,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
  DWORD flags = 0;
  if (!handle || !::GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr,
                                                  &flags, nullptr, 0)) {
    return true;
  }
  return (flags & FILE_NAMED_STREAMS) != 0;
}

} // namespace

Result<bool> Folder::write_stream(std::string_view relative,
                                  std::string_view stream,
                                  std::span<const std::byte> data) const
{
  const std::wstring path = join(path_of(m_handle), relative) + L':' + win32::wide(stream);
  // Opened, not created always: a new stream of a hidden or system file
  // takes no attributes of its own.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, win32::SHARE_ALL, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const Error error = win32::last_error();
    if (!keeps_streams(path_of(m_handle))) {
      return false;
    }
    return std::unexpected(error);
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  TRY(file.write_all(data));
  if (!::SetEndOfFile(handle)) {
    return std::unexpected(win32::last_error());
  }
  TRY(file.close_checked());
  return true;
}

} // namespace brv::platform
