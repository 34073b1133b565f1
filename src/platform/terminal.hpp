#pragma once

#include <optional>

namespace brv::platform {

// Readies the standard streams once, at program entry, before anything is
// written. On Windows: binary mode, so that output bytes are UTF-8 with "\n"
// line ends through pipes and files; on a real console also escape
// sequences and UTF-8 output, put back as they were at exit. Nothing on
// POSIX.
void prepare_console();

// Whether the stream is an interactive terminal. The environment variable
// BRIVVANE_ASSUME_TERMINAL=1 makes standard error count as one, so that tests
// can see the progress bar without a real terminal.
bool stdout_is_terminal();
bool stderr_is_terminal();

// The width of the terminal behind standard error, when known.
std::optional<int> stderr_columns();

} // namespace brv::platform
