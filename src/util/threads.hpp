#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace brv::util {

// Starts up to `count` threads running `body`, appending them to `threads`,
// and returns how many started. A thread that cannot be started, whether
// the system refuses it (a thread limit, no memory for its stack) or its
// state cannot be allocated, ends the starting: the work is then shared by
// the threads already running. `at_least` is 0 or 1: with 1, a start that
// fails before any thread runs throws what the start threw; nothing is
// ever left joinable behind a throw.
std::size_t start_threads(std::vector<std::thread>& threads,
                          std::size_t count,
                          const std::function<void()>& body,
                          std::size_t at_least = 1);

} // namespace brv::util
