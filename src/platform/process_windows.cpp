// Child processes through CreateProcessW. The command line is one string on
// Windows, which the child splits again; quote_windows_argument makes each
// argument come back unchanged.
#include <platform/command_line.hpp>
#include <platform/process.hpp>
#include <platform/win32.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace brv::platform {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path)
{
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring folder_of(UINT (*query)(LPWSTR, UINT))
{
  std::wstring buffer(MAX_PATH, L'\0');
  const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0 || length >= buffer.size()) {
    return {};
  }
  buffer.resize(length);
  return buffer;
}

std::wstring program_folder()
{
  std::wstring buffer(32768, L'\0');
  const DWORD length =
    ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) {
    return {};
  }
  buffer.resize(length);
  return fs::path(buffer).parent_path().native();
}

std::wstring path_variable()
{
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring buffer(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"PATH", buffer.data(), size);
  buffer.resize(length < size ? length : 0);
  return buffer;
}

// Where a bare program name is looked for: the folder of this program, the
// system folder, the Windows folder, then the folders of PATH; never the
// current folder. A relative PATH entry (".", "bin", "\tools", "C:bin")
// leads to the current folder, below it, or somewhere on the current drive,
// so it is passed over: only absolute folders are searched.
std::optional<fs::path> search_program(const std::wstring& name)
{
  fs::path file(name);
  if (!file.has_extension()) {
    file += L".exe";
  }
  std::vector<std::wstring> folders{ program_folder(), folder_of(::GetSystemDirectoryW),
                                     folder_of(::GetWindowsDirectoryW) };
  const std::wstring path = path_variable();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) {
      end = path.size();
    }
    std::wstring folder = path.substr(start, end - start);
    // PATH entries may be quoted to hold a ";".
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    folders.push_back(std::move(folder));
    start = end + 1;
  }
  for (const std::wstring& folder : folders) {
    if (!fs::path(folder).is_absolute()) {
      continue;
    }
    fs::path candidate = fs::path(folder) / file;
    if (is_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool is_bare_name(const std::wstring& program)
{
  return program.find_first_of(L"/\\:") == std::wstring::npos;
}

// A copy of a standard handle that the child can inherit, or none when this
// process has none.
win32::Handle inheritable(HANDLE handle)
{
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return win32::Handle();
  }
  return win32::Handle(copy);
}

win32::Handle open_null(DWORD access)
{
  SECURITY_ATTRIBUTES inherit{ sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
  return win32::Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));
}

// The attribute list that limits what the child inherits to its three
// standard handles, so that no other inheritable handle leaks into it.
class HandleList
{
public:
  explicit HandleList(std::vector<HANDLE> handles)
    : m_handles(std::move(handles))
  {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    if (m_handles.empty() || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return;
    }
    m_initialised = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                    m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      m_list = list;
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList()
  {
    if (m_initialised) {
      ::DeleteProcThreadAttributeList(
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data()));
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
  std::vector<HANDLE> m_handles;
  std::vector<std::byte> m_storage;
  bool m_initialised = false;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

} // namespace

Result<int> run_process(const std::string& program,
                        const std::vector<std::string>& args,
                        ChildStdio stdio)
{
  // What this program has written so far comes before anything the child
  // writes to the same streams.
  std::fflush(stdout);
  std::fflush(stderr);
  const std::wstring name = win32::wide(program);
  fs::path application(name);
  if (is_bare_name(name)) {
    const std::optional<fs::path> found = search_program(name);
    if (!found) {
      return std::unexpected(os_error(ERROR_FILE_NOT_FOUND));
    }
    application = *found;
  }

  // The program's own name is split by simpler rules: quotes only group.
  std::wstring command_line = L"\"" + name + L"\"";
  for (const std::string& arg : args) {
    command_line += L' ';
    command_line += win32::wide(quote_windows_argument(arg));
  }

  std::array<win32::Handle, 3> handles;
  if (stdio == ChildStdio::Discard) {
    handles = { open_null(GENERIC_READ), open_null(GENERIC_WRITE), open_null(GENERIC_WRITE) };
  } else {
    handles = { inheritable(::GetStdHandle(STD_INPUT_HANDLE)),
                inheritable(::GetStdHandle(STD_OUTPUT_HANDLE)),
                inheritable(::GetStdHandle(STD_ERROR_HANDLE)) };
  }
  std::vector<HANDLE> inherited;
  for (const win32::Handle& handle : handles) {
    if (handle) {
      inherited.push_back(handle.get());
    }
  }
  const HandleList list(inherited);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles[0] ? handles[0].get() : nullptr;
  startup.StartupInfo.hStdOutput = handles[1] ? handles[1].get() : nullptr;
  startup.StartupInfo.hStdError = handles[2] ? handles[2].get() : nullptr;
  startup.lpAttributeList = list.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (list.get() != nullptr) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    return std::unexpected(win32::last_error());
  }
  const win32::Handle process(info.hProcess);
  const win32::Handle thread(info.hThread);
  for (win32::Handle& handle : handles) {
    handle.reset();
  }
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::unexpected(win32::last_error());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return std::unexpected(win32::last_error());
  }
  // Exit codes are read as signed 32-bit numbers, so 0xC0000005 shows as
  // a negative number.
  return static_cast<int>(code);
}

} // namespace brv::platform
