/*
 * Sends text to standard output, or to standard error once the flag is set, and keeps the errno of
 * the first failed write or flush for the closing status query.
 */
#include <platform/os_error.hpp>
#include <platform/terminal.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace brv::platform {

namespace {

// The C runtime's error number of the first write to standard output that
// failed; 0 while every write arrived.
std::atomic<int> g_first_failure{ 0 };
std::atomic<bool> g_to_error{ false };

void note_failure()
{
  int none = 0;
  const int code = errno != 0 ? errno : EIO;
  // Stores only while the value is still 0, so a later EIO cannot replace an earlier ENOSPC.
  g_first_failure.compare_exchange_strong(none, code);
}

bool flush_standard_output()
{
  // Cleared so that note_failure cannot record a stale error; if it stays 0, EIO is taken.
  errno = 0;
  if (std::fflush(stdout) != 0) {
    note_failure();
    return false;
  }
  return true;
}

} // namespace

void send_standard_output_to_error()
{
  std::fflush(stdout);
  g_to_error.store(true);
}

void write_standard_output(std::string_view text)
{
  if (g_to_error.load()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    note_failure();
    std::clearerr(stdout);
    return;
  }
  flush_standard_output();
}

Status standard_output_status()
{
  flush_standard_output();
  const int code = g_first_failure.load();
  if (code == 0) {
    return {};
  }
  return std::unexpected(os_error(std::error_code(code, std::generic_category())));
}

} // namespace brv::platform
