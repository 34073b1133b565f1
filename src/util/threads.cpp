#include <util/error.hpp>
#include <util/threads.hpp>

#include <new>

namespace brv::util {

std::size_t start_threads(std::vector<std::thread>& threads,
                          std::size_t count,
                          const std::function<void()>& body,
                          std::size_t at_least)
{
  if (at_least > 1) {
    // The threads already running would have to be joined before a throw,
    // and only their owner can make them end.
    internal_error("start_threads requires at most one thread");
  }
  try {
    threads.reserve(threads.size() + count);
  } catch (const std::bad_alloc&) {
    // Each start below then allocates its place, or fails as a start.
  }
  std::size_t started = 0;
  for (; started < count; ++started) {
    try {
      threads.emplace_back(body);
    } catch (...) {
      // std::system_error from the system, std::bad_alloc for the thread's
      // state or a copy of `body`: either way the thread does not exist.
      if (started < at_least) {
        throw;
      }
      break;
    }
  }
  return started;
}

} // namespace brv::util
