/*
 * Reads facts about the machine and the process from /proc and the C library, and changes the
 * environment and standard descriptors. A query that fails gives an empty optional or 0. set_env
 * and ensure_standard_streams report failure with the system's error.
 */
#include <platform/os_error.hpp>
#include <platform/system.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brv::platform {

std::optional<std::uint64_t> available_memory()
{
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    // "MemAvailable: 2048 kB" gives 2097152 bytes. Lines without a unit fail to parse and are
    // passed over.
    if (fields >> key >> kib >> unit && key == "MemAvailable:" && unit == "kB") {
      return kib * 1024;
    }
  }
  return std::nullopt;
}

std::uint32_t logical_processor_count()
{
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::uint32_t usable_processor_count()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; the count of online processors
  // then stands in.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) {
      return static_cast<std::uint32_t>(n);
    }
  }
  return logical_processor_count();
}

// The final 0 keeps a TZ that is already set, even an empty one.
void pin_local_time_zone()
{
  ::setenv("TZ", ":/etc/localtime", 0);
}

std::optional<std::uint64_t> open_handle_limit()
{
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::string> get_env(const std::string& name)
{
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  // The text is copied because a later setenv may invalidate the pointer.
  return std::string(value);
}

Status set_env(const std::string& name, const std::string& value)
{
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

std::uint32_t process_id()
{
  return static_cast<std::uint32_t>(::getpid());
}

std::vector<std::string> command_line_utf8(int argc, char** argv)
{
  return std::vector<std::string>(argv, argv + argc);
}

Status ensure_standard_streams()
{
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // F_GETFD only queries the descriptor, and EBADF means it is closed; after other failures it
    // counts as open.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower descriptors are open by now, so the null device takes `fd`.
    // It is open for reading only, so that a write to a closed output
    // stream still fails ("Bad file descriptor") and is reported.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened == -1) {
      return std::unexpected(os_error(errno));
    }
    // open returns the lowest free descriptor, normally fd itself; otherwise dup2 puts the null
    // device there and the spare is closed.
    if (opened != fd) {
      const int moved = ::dup2(opened, fd);
      ::close(opened);
      if (moved == -1) {
        return std::unexpected(os_error(errno));
      }
    }
  }
  return {};
}

} // namespace brv::platform
