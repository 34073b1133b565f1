#pragma once

namespace brv::cli {

// Parses the process arguments, runs one command and returns the exit status:
// 0 on success (also after help or version), 1 when the command failed, 2 when
// the command line was rejected.
int run(int argc, char** argv);

} // namespace brv::cli
