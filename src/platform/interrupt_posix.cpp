#include <platform/interrupt.hpp>
#include <platform/interrupt_posix.hpp>
#include <platform/interrupt_registry.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace brv::platform {

namespace {

constexpr int INTERRUPTS[] = { SIGINT, SIGTERM, SIGHUP };

sigset_t g_startup_mask;
bool g_handling = false;

void end_terminal_line()
{
  if (::isatty(STDERR_FILENO) == 1) {
    (void)!::write(STDERR_FILENO, "\n", 1);
  }
}

// Cleans up, then ends the process by `signal` with its default action.
[[noreturn]] void end_by(int signal)
{
  InterruptRegistry::clean_up(end_terminal_line);
  struct sigaction fallback
  {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal); // not reached: the default action ends the process
}

void wait_for_interrupts(sigset_t interrupts)
{
  for (;;) {
    int signal = 0;
    if (::sigwait(&interrupts, &signal) == 0) {
      end_by(signal);
    }
  }
}

} // namespace

void handle_interrupts()
{
  sigset_t interrupts;
  sigemptyset(&interrupts);
  bool any = false;
  for (const int signal : INTERRUPTS) {
    struct sigaction current
    {};
    // A signal the caller has the program ignore (nohup, a background job
    // of a shell without job control) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&interrupts, signal);
      any = true;
    }
  }
  if (!any) {
    return;
  }
  sigset_t previous;
  if (::pthread_sigmask(SIG_BLOCK, &interrupts, &previous) != 0) {
    return;
  }
  try {
    std::thread(wait_for_interrupts, interrupts).detach();
  } catch (...) {
    // No thread to take them: the signals keep their default action.
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  g_startup_mask = previous;
  g_handling = true;
}

namespace posix {

const sigset_t* startup_signal_mask()
{
  return g_handling ? &g_startup_mask : nullptr;
}

} // namespace posix

} // namespace brv::platform
