#pragma once

#include <string>
#include <string_view>

namespace brv::util {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r
// for those controls, \u00xx (lower-case hex) for the other controls, and
// everything else, DEL and non-ASCII included, as raw UTF-8. Invalid UTF-8 is
// written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

std::string json_string(std::string_view text);

} // namespace brv::util
