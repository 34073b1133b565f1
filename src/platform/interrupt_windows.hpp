#pragma once

// Only the Windows implementation files include this header.

#include <platform/interrupt.hpp>

#include <mutex>
#include <string>

namespace brv::platform::win32 {

// Held while a file is created and registered, so that the console control
// handler, which runs on a thread of its own, cannot come between the two.
std::unique_lock<std::mutex> lock_interrupts();

// Registers the file at `path` (a full path) for deletion on an interrupt;
// the caller holds lock_interrupts().
InterruptRemoval remove_on_interrupt(const std::unique_lock<std::mutex>& held, std::wstring path);

// Registers `action` for every interrupt, for the whole run (putting the
// console back); actions run after the deletions, in registration order.
void at_interrupt(void (*action)());

} // namespace brv::platform::win32
