// The system calls the console control handler on a thread of its own, so
// the cleanup is ordinary code: the registry is a map under a lock, which
// the handler takes for good.
#include <platform/interrupt.hpp>
#include <platform/interrupt_registry.hpp>
#include <platform/interrupt_windows.hpp>
#include <platform/win32.hpp>

#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace brv::platform {

namespace {

struct State
{
  std::mutex mutex;
  std::map<std::uint64_t, std::wstring> paths;
  std::vector<void (*)()> actions;
  std::uint64_t next_id = 1;
};

// Never destroyed: an interrupt may come while the program ends, after the
// destructors of static objects have run.
State& state()
{
  static State* const instance = new State;
  return *instance;
}

void end_line()
{
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
}

// After the cleanup the process ends at once: its other threads are in the
// middle of their work, and the runtime's exit handlers (or the libraries'
// destructors) could wait for what they hold. A second event waits on the
// lock until the first has ended the process.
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
  State& s = state();
  InterruptRegistry::interrupt_taken();
  // The holds under way take a few system calls; one that hangs does not
  // keep the program from ending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (InterruptRegistry::holds_under_way() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  s.mutex.lock(); // for good: the process ends below
  for (const auto& [id, path] : s.paths) {
    // The file may still be open for writing; shared for deletion, it goes
    // when the process ends.
    ::DeleteFileW(path.c_str());
  }
  for (void (*action)() : s.actions) {
    action();
  }
  if (InterruptRegistry::line_open()) {
    end_line();
  }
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

// The console control handler runs on a thread of its own: nothing to
// hold back on the holding thread.
void InterruptRegistry::hold_back_on_this_thread() {}
void InterruptRegistry::let_through_on_this_thread() {}

void InterruptRegistry::release(std::uint64_t id)
{
  const std::lock_guard<std::mutex> held(state().mutex);
  state().paths.erase(id);
}

namespace win32 {

std::unique_lock<std::mutex> lock_interrupts()
{
  return std::unique_lock<std::mutex>(state().mutex);
}

InterruptRemoval remove_on_interrupt(const std::unique_lock<std::mutex>& /*held*/,
                                     std::wstring path)
{
  State& s = state();
  const std::uint64_t id = s.next_id++;
  s.paths.emplace(id, std::move(path));
  return InterruptRegistry::removal(id);
}

void at_interrupt(void (*action)())
{
  const std::lock_guard<std::mutex> held(state().mutex);
  state().actions.push_back(action);
}

} // namespace win32

} // namespace brv::platform
