/*
 * Answers terminal queries on the standard descriptors afresh at each call, keeping no state.
 */
#include <platform/terminal.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace brv::platform {

void prepare_console() {}

bool stdin_is_terminal()
{
  return ::isatty(STDIN_FILENO) == 1;
}

bool stdout_is_terminal()
{
  return ::isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal()
{
  const char* assume = std::getenv("BRIVVANE_ASSUME_TERMINAL");
  // Only exactly "1" forces the answer; "0" or "true" still leaves it to isatty.
  if (assume != nullptr && std::strcmp(assume, "1") == 0) {
    return true;
  }
  return ::isatty(STDERR_FILENO) == 1;
}

std::optional<int> stderr_columns()
{
  struct winsize size
  {};
  // A terminal whose size was never set can report 0 columns, treated as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return std::nullopt;
}

} // namespace brv::platform
