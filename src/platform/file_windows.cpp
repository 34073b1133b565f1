#include <platform/file.hpp>
#include <platform/win32.hpp>
#include <platform/windows_attributes.hpp>

#include <algorithm>

namespace brv::platform {

namespace {

// ReadFile and WriteFile take 32-bit lengths.
constexpr std::size_t MAX_TRANSFER = 1u << 30;

HANDLE handle_of(std::intptr_t handle)
{
  return reinterpret_cast<HANDLE>(handle);
}

Result<HANDLE> open_with(const std::wstring& name,
                         DWORD access,
                         DWORD disposition,
                         DWORD attributes)
{
  HANDLE handle = ::CreateFileW(name.c_str(), access, win32::SHARE_ALL, nullptr, disposition,
                                attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  return handle;
}

} // namespace

Result<File> File::open_read(const std::filesystem::path& path)
{
  TRY_ASSIGN(HANDLE handle,
             open_with(win32::long_form(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<std::optional<File>> File::open_read_no_follow(const std::filesystem::path& path)
{
  // The reparse point itself is opened, and a folder too (backup
  // semantics), so that what is there can be told apart afterwards.
  const std::wstring name = win32::long_form(path);
  constexpr DWORD FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, win32::SHARE_ALL, nullptr,
                                OPEN_EXISTING, FLAGS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  File file(reinterpret_cast<std::intptr_t>(handle));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) {
    return std::unexpected(win32::last_error());
  }
  if (win32::is_link(info.FileAttributes, info.ReparseTag)) {
    return std::nullopt;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A reparse point that is no link (a deduplicated or cloud file) holds
    // its content behind the reparse data: it is read through the system,
    // as any reader sees it. What that open reaches is checked by the
    // caller through the identity.
    file.close();
    handle = ::CreateFileW(name.c_str(), GENERIC_READ, win32::SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return std::unexpected(win32::last_error());
    }
    file = File(reinterpret_cast<std::intptr_t>(handle));
  }
  return std::optional<File>(std::move(file));
}

Result<File> File::create(const std::filesystem::path& path)
{
  // A hidden or system file is replaced only when given its own attributes.
  const std::wstring name = win32::long_form(path);
  TRY_ASSIGN(HANDLE handle, open_with(name, GENERIC_WRITE, CREATE_ALWAYS,
                                      replacing_attributes(win32::attributes_of(name))));
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<File> File::discarding()
{
  HANDLE handle = ::CreateFileW(L"NUL", GENERIC_WRITE, win32::SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error());
  }
  return File(reinterpret_cast<std::intptr_t>(handle));
}

namespace {

Result<HANDLE> duplicate_standard_handle(DWORD which)
{
  const HANDLE standard = ::GetStdHandle(which);
  if (standard == INVALID_HANDLE_VALUE || standard == nullptr) {
    return std::unexpected(os_error(ERROR_INVALID_HANDLE));
  }
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, standard, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(win32::last_error());
  }
  return copy;
}

} // namespace

Result<File> File::standard_input()
{
  TRY_ASSIGN(const HANDLE handle, duplicate_standard_handle(STD_INPUT_HANDLE));
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<File> File::standard_output()
{
  TRY_ASSIGN(const HANDLE handle, duplicate_standard_handle(STD_OUTPUT_HANDLE));
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Status File::copy_owner_and_permissions_from(const std::filesystem::path&)
{
  // Windows files have no permission bits, and a new file's access rules
  // come from its folder: nothing to copy.
  return {};
}

void File::close()
{
  if (m_handle != -1) {
    ::CloseHandle(handle_of(m_handle));
    m_handle = -1;
  }
}

Status File::sync()
{
  // A closed File holds -1, which as a HANDLE is the current process.
  if (m_handle == -1) {
    return std::unexpected(os_error(ERROR_INVALID_HANDLE));
  }
  if (!::FlushFileBuffers(handle_of(m_handle))) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

void File::start_writeback(std::uint64_t, std::uint64_t)
{
  // Windows has no request to start writing back part of a file; the
  // system's lazy writer does it on its own.
}

std::size_t File::begin_direct_writes()
{
  // Unbuffered writes are chosen when a file is opened (FILE_FLAG_NO_BUFFERING),
  // not on an open handle: writes stay cached.
  return 0;
}

void File::end_direct_writes()
{
  m_direct = 0;
}

Status File::close_checked()
{
  if (m_handle == -1) {
    return {};
  }
  const HANDLE handle = handle_of(m_handle);
  m_handle = -1;
  if (!::CloseHandle(handle)) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

Result<std::size_t> File::read(std::span<std::byte> buffer)
{
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buffer.size(), MAX_TRANSFER));
  if (!::ReadFile(handle_of(m_handle), buffer.data(), want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone and a read at the end both mean the end.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(os_error(static_cast<int>(code)));
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) const
{
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(buffer.size(), MAX_TRANSFER));
  if (!::ReadFile(handle_of(m_handle), buffer.data(), want, &got, &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::unexpected(os_error(static_cast<int>(code)));
  }
  return static_cast<std::size_t>(got);
}

Status File::write_all(std::span<const std::byte> data)
{
  while (!data.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min(data.size(), MAX_TRANSFER));
    if (!::WriteFile(handle_of(m_handle), data.data(), want, &put, nullptr)) {
      return std::unexpected(win32::last_error());
    }
    if (put == 0) {
      return fail(ErrorCategory::Other, "failed to write whole buffer");
    }
    data = data.subspan(put);
  }
  return {};
}

Result<std::uint64_t> File::size() const
{
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(m_handle), &size)) {
    return std::unexpected(win32::last_error());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<FileStatus> File::status() const
{
  const HANDLE handle = handle_of(m_handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    return std::unexpected(win32::last_error());
  }
  FileStatus result = win32::status_of(info.dwFileAttributes, false, info.nFileSizeHigh,
                                       info.nFileSizeLow, info.ftLastWriteTime);
  result.links = info.nNumberOfLinks > 0 ? info.nNumberOfLinks : 1;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    result.type = FileType::Other;
    result.size = 0;
  }
  TRY_ASSIGN(result.identity, win32::identity_of(handle));
  return result;
}

Result<FileIdentity> File::identity() const
{
  return win32::identity_of(handle_of(m_handle));
}

Status File::truncate()
{
  // Sets the end without moving the file pointer, as ftruncate does.
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(handle_of(m_handle), FileEndOfFileInfo, &end, sizeof end)) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

Status File::seek(std::uint64_t offset)
{
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(m_handle), distance, nullptr, FILE_BEGIN)) {
    return std::unexpected(win32::last_error());
  }
  return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const std::byte> data)
{
  TRY_ASSIGN(File file, File::create(path));
  return file.write_all(data);
}

} // namespace brv::platform
