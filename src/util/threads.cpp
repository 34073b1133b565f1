#include <util/threads.hpp>

#include <system_error>

namespace brv::util {

std::size_t start_threads(std::vector<std::thread>& threads,
                          std::size_t count,
                          const std::function<void()>& body,
                          std::size_t at_least)
{
  std::size_t started = 0;
  threads.reserve(threads.size() + count);
  for (; started < count; ++started) {
    try {
      threads.emplace_back(body);
    } catch (const std::system_error&) {
      if (started < at_least) {
        throw;
      }
      break;
    }
  }
  return started;
}

} // namespace brv::util
