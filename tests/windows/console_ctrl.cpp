// Test tool for the console handling of brivvane.exe under Wine, built by
// the same MinGW-w64 toolchain. Run in a console (under Wine: a terminal):
//
//   console_ctrl.exe RESULT WAIT_FOR COMMAND_LINE
//
// It sets the console's output code page to 850, starts COMMAND_LINE in the
// same console and, when WAIT_FOR is not "-", waits until a file matching
// that pattern (FindFirstFileW) exists and then sends Ctrl+C to every
// process of the console, ignoring it itself. Once the command has ended it
// writes one line to the file RESULT:
//   seen=0|1 exit=<exit code in hex> code_page=<output code page now>
//   mode_kept=0|1 (the output handle's console mode is as before)
//   mode_before=<hex> mode_after=<hex>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI ignore_event(DWORD)
{
  return TRUE; // a handler, unlike SetConsoleCtrlHandler(nullptr, TRUE), is not inherited
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: console_ctrl RESULT WAIT_FOR COMMAND_LINE\n");
    return 2;
  }
  const std::wstring result = argv[1];
  const std::wstring wait_for = argv[2];
  std::wstring command = argv[3];

  SetConsoleCtrlHandler(ignore_event, TRUE);
  SetConsoleOutputCP(850);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode_before = 0;
  GetConsoleMode(output, &mode_before);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "console_ctrl: cannot start the command (%lu)\n", GetLastError());
    return 2;
  }
  bool seen = false;
  if (wait_for != L"-") {
    for (int i = 0; i < 60000 && !seen; ++i) {
      WIN32_FIND_DATAW found;
      const HANDLE search = FindFirstFileW(wait_for.c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        seen = true;
      } else if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
        break;
      }
    }
    if (seen) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
  }
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 9);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  DWORD mode_after = 0;
  GetConsoleMode(output, &mode_after);

  FILE* out = _wfopen(result.c_str(), L"w");
  if (out == nullptr) {
    return 2;
  }
  std::fprintf(out, "seen=%d exit=%lx code_page=%u mode_kept=%d mode_before=%lx mode_after=%lx\n",
               seen ? 1 : 0, code, GetConsoleOutputCP(), mode_after == mode_before ? 1 : 0,
               mode_before, mode_after);
  std::fclose(out);
  return 0;
}
