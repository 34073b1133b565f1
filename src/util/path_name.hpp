#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brv::util {

// The extension of the last name of `path`, as its raw bytes: the text after
// the name's last dot (empty for a name ending in a dot). Trailing separators
// and "." components are passed over. A name without a dot or whose only dot
// is its first character (".profile"), "..", and a path without a name have
// none.
std::optional<std::string> final_extension(const std::filesystem::path& path);

} // namespace brv::util
