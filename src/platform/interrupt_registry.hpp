#pragma once

// What the implementations of platform/interrupt.hpp share. Only the
// implementation files of this folder include this header.

#include <platform/interrupt.hpp>

#include <cstdint>

namespace brv::platform {

struct InterruptRegistry
{
  // The registration `id` (never 0) as its owner's object.
  static InterruptRemoval removal(std::uint64_t id) { return InterruptRemoval(id); }

  // Ends the registration `id`; each system keeps its registrations in its
  // own way (interrupt_posix.cpp, interrupt_windows.cpp).
  static void release(std::uint64_t id);

  // Whether set_terminal_line_open says a line is open; safe in a signal
  // handler.
  static bool line_open();

  // What an InterruptHold does on each system besides the count below:
  // on POSIX, the interrupts are blocked on the holding thread.
  static void hold_back_on_this_thread();
  static void let_through_on_this_thread();

  // Called first by the handler: no InterruptHold begins from then on.
  // Then whether any is under way, which the handler waits out. Both are
  // safe in a signal handler.
  static void interrupt_taken();
  static bool holds_under_way();
};

} // namespace brv::platform
