#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brv::extract {

// The path under which an entry at `relative_path` can be written on
// Windows, or nothing when Windows holds every name of it as it is.
// Components are separated by "/" or "\", which stay as they are; in each
// component
// - every character that Windows file names cannot hold (":", which would
//   name a stream, "*", "?", "<", ">", "|", "\"" and the control characters
//   U+0001 to U+001F) becomes "_";
// - a trailing dot or space, which Windows drops (so that "evil." would
//   be "evil" to every other program), becomes "_";
// - a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to
//   COM9 and LPT0 to LPT9, also with a superscript 1, 2 or 3 as the digit),
//   in any letter case, alone or before an extension ("nul.txt",
//   "NUL .tar.gz"), gets a "_" in front.
// Pure text, the same on every system; the extractors apply it only where
// the platform has Windows file names.
std::optional<std::string> windows_name(std::string_view relative_path);

// Tells that the entry `name` is written as `renamed` (shown with "/"
// between its components), in one warning line.
void warn_renamed(std::string_view name, std::string_view renamed);

} // namespace brv::extract
