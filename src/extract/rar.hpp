#pragma once

#include <util/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brv::extract {

// The external RAR tool to run: the first of platform::rar_extract_tools that
// passes its test (a fixed path that exists, or a name that starts when run
// with "-?"); nothing when none does.
std::optional<std::string> find_rar_tool();

// The arguments after the program: "x", "-y", the archive, the destination
// followed by "/".
std::vector<std::string> rar_extract_arguments(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination);

// The arguments after the program for the tool's own test: "t", "-y",
// the archive.
std::vector<std::string> rar_test_arguments(const std::filesystem::path& archive);

// Runs the RAR tool with the console inherited; its exit code decides.
Status extract_rar(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Runs the RAR tool's test command with the console inherited; its exit
// code decides.
Status test_rar(const std::filesystem::path& archive);

} // namespace brv::extract
