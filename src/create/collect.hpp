#pragma once

#include <create/input_entry.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace brv::create {

struct CollectedInputs
{
  std::vector<InputEntry> entries; // in archive order
  std::uint64_t total = 0;         // sum of the file sizes
};

// Walks the inputs without following links and orders what it finds.
Result<CollectedInputs> collect_inputs(const std::filesystem::path& output,
                                       const std::vector<std::filesystem::path>& inputs);

} // namespace brv::create
