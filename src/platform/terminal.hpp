#pragma once

#include <optional>

namespace brv::platform {

// Whether the stream is an interactive terminal. The environment variable
// BRIVVANE_ASSUME_TERMINAL=1 makes standard error count as one, so that tests
// can see the progress bar without a real terminal.
bool stdout_is_terminal();
bool stderr_is_terminal();

// The width of the terminal behind standard error, when known.
std::optional<int> stderr_columns();

} // namespace brv::platform
