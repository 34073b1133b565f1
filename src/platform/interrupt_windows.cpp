#include <platform/interrupt.hpp>
#include <platform/interrupt_registry.hpp>
#include <platform/win32.hpp>

namespace brv::platform {

namespace {

void end_console_line()
{
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    DWORD written = 0;
    ::WriteFile(handle, "\n", 1, &written, nullptr);
  }
}

// Called by the system on a thread of its own. After the cleanup the
// process ends at once: its other threads are in the middle of their work,
// and the runtime's exit handlers (or the libraries' destructors) could wait
// for what they hold.
BOOL WINAPI on_console_event(DWORD event)
{
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  InterruptRegistry::clean_up(end_console_line);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

} // namespace

void handle_interrupts()
{
  // A program started with Ctrl+C turned off (CREATE_NEW_PROCESS_GROUP)
  // keeps it off: the system then calls no handler for it, as for an
  // ignored SIGINT.
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace brv::platform
