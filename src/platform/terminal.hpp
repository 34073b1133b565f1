#pragma once

#include <util/error.hpp>

#include <optional>
#include <string_view>

namespace brv::platform {

// Readies the standard streams once, at program entry, before anything is
// written. On Windows: binary mode, so that output bytes are UTF-8 with "\n"
// line ends through pipes and files; on a real console also escape
// sequences and UTF-8 output, put back as they were at exit. Nothing on
// POSIX.
void prepare_console();

// Writes `text` to standard output and flushes it, so that a program
// reading the output sees it at once. A write that does not reach the
// stream (a full disk, a closed descriptor) is kept, the first one only,
// for standard_output_status; a closed pipe ends the program by SIGPIPE on
// POSIX, as usual. Safe to call from any thread.
void write_standard_output(std::string_view text);

// From the call on, write_standard_output writes to standard error instead
// (a failed write is then its own affair, as for any text sent there), so
// that the reports and progress lines of a command stay out of the archive
// that it writes to standard output. For the rest of the process.
void send_standard_output_to_error();

// Flushes standard output and returns the first failure of a write to it
// in this process, if any.
Status standard_output_status();

// Whether the stream is an interactive terminal. The environment variable
// BRIVVANE_ASSUME_TERMINAL=1 makes standard error count as one, so that tests
// can see the progress bar without a real terminal.
bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

// The width of the terminal behind standard error, when known.
std::optional<int> stderr_columns();

} // namespace brv::platform
