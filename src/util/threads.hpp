#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace brv::util {

// Starts up to `count` threads running `body`, appending them to `threads`,
// and returns how many started. A thread that the system refuses (no memory
// for its stack, a thread limit) ends the starting: the work is then shared
// by the threads already running, so nothing is left joinable behind a
// throw. Only when fewer than `at_least` started is the refusal thrown.
std::size_t start_threads(std::vector<std::thread>& threads,
                          std::size_t count,
                          const std::function<void()>& body,
                          std::size_t at_least = 1);

} // namespace brv::util
