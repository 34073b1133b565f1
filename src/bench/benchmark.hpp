#pragma once

#include <util/error.hpp>

#include <filesystem>

namespace brv::bench {

// Times the native format (Ultra and Fast), RAR ("rar" on the program search
// path, skipped when absent) and ZIP on `target` inside a fresh folder of the
// temporary directory, and prints the comparison table to standard output.
// The folder is removed after success and left in place after an error.
Status run_benchmark(const std::filesystem::path& target);

} // namespace brv::bench
