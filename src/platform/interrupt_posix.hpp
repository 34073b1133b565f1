#pragma once

// Only the POSIX implementation files include this header.

#include <platform/interrupt.hpp>

#include <string_view>

namespace brv::platform::posix {

// Registers the file `name` of the folder open as `dir` for removal on an
// interrupt, with an InterruptHold held across the file's creation and this
// call; released by the caller when the creation fails. Gives an empty
// registration (the file is then not removed) when every place of the
// registry is taken or the name does not fit one.
InterruptRemoval remove_on_interrupt(int dir, std::string_view name);

} // namespace brv::platform::posix
