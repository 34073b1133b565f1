#pragma once

#include <util/error.hpp>

#include <string>
#include <vector>

namespace brv::platform {

enum class ChildStdio
{
  Inherit, // the child shares this program's console streams
  Discard, // empty standard input; output and errors captured and dropped
};

// Starts `program` with `args`, each passed as one argument and never through
// a shell, and waits for it without a time limit. A bare name is looked up in
// the program search path. Returns the exit code; a child killed by a signal
// reports 128 plus the signal number, as a shell shows it; on Windows the
// exit code is read as a signed 32-bit number. On Windows a bare name is
// looked for in this program's folder, the system folder, the Windows folder
// and the absolute folders of PATH (never the current folder, so relative
// entries such as "." or "bin" are passed over), with ".exe" added when it
// has no extension. Fails only when the process cannot be created, with the
// system's error.
Result<int> run_process(const std::string& program,
                        const std::vector<std::string>& args,
                        ChildStdio stdio);

} // namespace brv::platform
