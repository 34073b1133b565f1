#pragma once

// The registry behind platform/interrupt.hpp. Only the implementation files
// of this folder include this header.

#include <platform/interrupt.hpp>

#include <functional>
#include <mutex>

namespace brv::platform {

struct InterruptRegistry
{
  // Held while a file is created and registered, so that a cleanup cannot
  // come between the two.
  static std::unique_lock<std::mutex> lock();

  // Registers `remove`, which removes one file; the caller holds lock().
  static InterruptRemoval add_removal(const std::unique_lock<std::mutex>& held,
                                      std::function<void()> remove);

  // Registers `action` for every cleanup, for the whole run (putting the
  // console back). Actions run after the removals, in registration order.
  static void add_action(std::function<void()> action);

  // The cleanup: takes the lock for good (nothing is registered or released
  // after it, since the program is about to end), runs every removal and
  // every action, then ends an open terminal line through `end_line`. Runs
  // once; a second call (a second interrupt) waits forever for the first.
  static void clean_up(void (*end_line)());
};

} // namespace brv::platform
