#pragma once

// Only the POSIX implementation files include this header.

#include <signal.h>

namespace brv::platform::posix {

// The signal mask the program started with, for the processes it starts:
// nothing while interrupts are not handled (the mask is then unchanged).
const sigset_t* startup_signal_mask();

} // namespace brv::platform::posix
