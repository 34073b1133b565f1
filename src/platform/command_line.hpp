#pragma once

#include <string>
#include <string_view>

namespace brv::platform {

// `arg` written for a Windows command line so that the C runtime's splitting
// (the rules of CommandLineToArgvW) gives it back unchanged: as it is when it
// has no space, tab, line break or quote and is not empty, else between
// quotes, with each quote escaped by a backslash and the backslashes before a
// quote or before the closing quote doubled. Works on UTF-8 text, since only
// ASCII characters matter.
std::string quote_windows_argument(std::string_view arg);

} // namespace brv::platform
