// Stand-in for the RAR command-line tools on Windows (UnRAR.exe, Rar.exe and
// the names found through the program search), built by the same MinGW-w64
// toolchain as brivvane.exe. It behaves like tests/e2e/bin/unrar:
//   STUB_RAR_LOG    append the run's argv[0] and arguments as UTF-8 (NUL after
//                   each, SOH after the run) to this file
//   STUB_RAR_EXIT   exit code of a run that is not the "-?" probe (default 0);
//                   "CRASH" ends the run as an access violation would
//   STUB_RAR_WRITE  on "x", write this file name below the last argument
//   STUB_RAR_WHERE  append the stub's own file name and "\n" to this file
// On "a" (the benchmark's compression: a -m5 -s -y ARCHIVE TARGET) it writes
// "RAR-STUB" to ARCHIVE.
// The arguments are read from the UTF-16 command line by the C run-time's
// parser, so the log shows exactly what a Windows program receives.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text)
{
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
  return out;
}

std::wstring env(const wchar_t* name)
{
  wchar_t buffer[32768];
  DWORD size = GetEnvironmentVariableW(name, buffer, 32768);
  return size > 0 && size < 32768 ? std::wstring(buffer, size) : std::wstring();
}

std::string base_name(const std::string& path)
{
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void write_all(const std::wstring& path, const std::string& bytes, const wchar_t* mode)
{
  FILE* file = _wfopen(path.c_str(), mode);
  if (file == nullptr) {
    std::fprintf(stderr, "stub: cannot open %s\n", utf8(path.c_str()).c_str());
    std::exit(99);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
  // "\n" line ends, as the real tools' output is compared line by line.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::string name = base_name(utf8(argv[0]));
  std::wstring log = env(L"STUB_RAR_LOG");
  if (!log.empty()) {
    std::string record;
    for (int i = 0; i < argc; ++i) {
      record += utf8(argv[i]);
      record += '\0';
    }
    record += '\x01';
    write_all(log, record, L"ab");
  }
  std::wstring where = env(L"STUB_RAR_WHERE");
  if (!where.empty()) {
    wchar_t self[32768];
    DWORD size = GetModuleFileNameW(nullptr, self, 32768);
    write_all(where, utf8(std::wstring(self, size).c_str()) + "\n", L"ab");
  }
  if (argc > 1 && std::wstring(argv[1]) == L"-?") {
    std::printf("stub %s help text\n", name.c_str());
    std::fprintf(stderr, "stub %s help on stderr\n", name.c_str());
    return 7;
  }
  const bool testing = argc > 1 && std::wstring(argv[1]) == L"t";
  std::printf("stub %s %s\n", name.c_str(), testing ? "testing" : "extracting");
  std::fflush(stdout);
  std::wstring write = env(L"STUB_RAR_WRITE");
  if (argc > 1 && std::wstring(argv[1]) == L"x" && !write.empty()) {
    write_all(std::wstring(argv[argc - 1]) + write, "written by the stub\n", L"wb");
  }
  if (argc > 5 && std::wstring(argv[1]) == L"a") {
    write_all(argv[5], "RAR-STUB", L"wb");
  }
  std::wstring code = env(L"STUB_RAR_EXIT");
  if (code == L"CRASH") {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
  }
  return code.empty() ? 0 : _wtoi(code.c_str());
}
