#pragma once

#include <util/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brv::extract {

// The external RAR tool to run: "unrar", else "rar", each found through the
// program search path and probed with "-?"; nothing when neither starts.
std::optional<std::string> find_rar_tool();

// The arguments after the program: "x", "-y", the archive, the destination
// followed by "/".
std::vector<std::string> rar_extract_arguments(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination);

// Runs the RAR tool with the console inherited; its exit code decides.
Status extract_rar(const std::filesystem::path& archive, const std::filesystem::path& destination);

} // namespace brv::extract
