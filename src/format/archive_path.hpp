#pragma once

#include <util/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace brv::format {

// The base of an input: its parent, or the input itself when it has none.
std::filesystem::path input_base(const std::filesystem::path& input);

// The archive path of a walked item: `walked` without the leading components
// of `base` (whole components only), as text (invalid code units become
// U+FFFD), with the platform's own separators turned into "/". Where "/" is
// the only separator, a backslash or ":" in a name stays a name character
// (and check_archive_path refuses the path). Empty for the root of an input
// that is its own base.
std::string to_archive_path(const std::filesystem::path& walked, const std::filesystem::path& base);

// Accepts a safe relative archive path or fails with "Unsafe archive path"
// (invalid data).
Status check_archive_path(std::string_view path);

// The form under which two archive paths are the same entry (full Unicode
// lowercasing).
std::string path_identity(std::string_view path);

} // namespace brv::format
