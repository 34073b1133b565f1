#include <platform/interrupt_windows.hpp>
#include <platform/terminal.hpp>
#include <platform/win32.hpp>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brv::platform {

namespace {

bool is_console(DWORD which)
{
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// What the console was like before this program changed it, put back on
// every way out: the output code page and the modes of the two output
// handles belong to the console, which outlives the program. A normal end
// goes through atexit; an interrupt through its cleanup (platform/
// interrupt.hpp), since the process then ends without exit handlers; an
// abort (an internal error, an escaped exception) through SIGABRT, and a
// crash through the unhandled-exception filter, both of which end the
// process without exit handlers too.
struct ConsoleState
{
  UINT output_code_page = 0;
  DWORD stdout_mode = 0;
  DWORD stderr_mode = 0;
  bool stdout_changed = false;
  bool stderr_changed = false;
};

ConsoleState g_saved;

// In the reverse order of the changes: the two handles are mostly one
// console screen buffer, whose mode standard error's saved value already
// holds standard output's change.
void restore_console()
{
  if (g_saved.stderr_changed) {
    ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), g_saved.stderr_mode);
  }
  if (g_saved.stdout_changed) {
    ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), g_saved.stdout_mode);
  }
  if (g_saved.output_code_page != 0) {
    ::SetConsoleOutputCP(g_saved.output_code_page);
  }
}

std::atomic<bool> g_restored{ false };

void restore_console_once()
{
  if (!g_restored.exchange(true)) {
    restore_console();
  }
}

void on_abort(int /*signal*/)
{
  restore_console_once();
}

LPTOP_LEVEL_EXCEPTION_FILTER g_next_filter = nullptr;

LONG WINAPI on_crash(EXCEPTION_POINTERS* exception)
{
  restore_console_once();
  return g_next_filter != nullptr ? g_next_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

bool enable_escapes(DWORD which, DWORD& saved)
{
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) {
    return false;
  }
  saved = mode;
  return ::SetConsoleMode(handle,
                          mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace

void prepare_console()
{
  // Output bytes go out as written: UTF-8 with "\n" line ends, no CRLF.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const bool out_console = is_console(STD_OUTPUT_HANDLE);
  const bool err_console = is_console(STD_ERROR_HANDLE);
  if (!out_console && !err_console) {
    return;
  }
  g_saved.stdout_changed = out_console && enable_escapes(STD_OUTPUT_HANDLE, g_saved.stdout_mode);
  g_saved.stderr_changed = err_console && enable_escapes(STD_ERROR_HANDLE, g_saved.stderr_mode);
  const UINT code_page = ::GetConsoleOutputCP();
  if (code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    g_saved.output_code_page = code_page;
  }
  std::atexit(restore_console_once);
  win32::at_interrupt(restore_console_once);
  std::signal(SIGABRT, on_abort);
  g_next_filter = ::SetUnhandledExceptionFilter(on_crash);
}

bool stdin_is_terminal()
{
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool stdout_is_terminal()
{
  return is_console(STD_OUTPUT_HANDLE);
}

bool stderr_is_terminal()
{
  const char* assume = std::getenv("BRIVVANE_ASSUME_TERMINAL");
  if (assume != nullptr && std::strcmp(assume, "1") == 0) {
    return true;
  }
  return is_console(STD_ERROR_HANDLE);
}

std::optional<int> stderr_columns()
{
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return std::nullopt;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? std::optional<int>(columns) : std::nullopt;
}

} // namespace brv::platform
