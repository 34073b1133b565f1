#pragma once

#include <util/error.hpp>

#include <filesystem>

namespace brv::bench {

// Times the native format (Ultra and Fast), RAR and ZIP on `target` and
// prints the comparison table.
Status run_benchmark(const std::filesystem::path& target);

} // namespace brv::bench
