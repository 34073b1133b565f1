#pragma once

#include <create/hash.hpp>
#include <create/input_entry.hpp>
#include <platform/file_identity.hpp>
#include <platform/fs.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace brv::create {

struct CollectedInputs
{
  std::vector<InputEntry> entries; // in archive order
  std::uint64_t total = 0;         // sum of the file sizes
};

// Walks the inputs without following links and orders what it finds.
//
// The output archive is never collected: a walked item that is the output,
// by its path (compared lexically, trailing separators and "." ignored) or
// by file identity when the output exists (a link or hard link reaching
// it), fails with "Output archive cannot be an input". The archive is
// written under a temporary name only after collection, so the walk never
// meets it.
//
// With `hashes`, every file collected is queued there as it is found (its
// `hash_ticket` says where), so that it is hashed while the walk goes on.
Result<CollectedInputs> collect_inputs(const std::filesystem::path& output,
                                       const std::vector<std::filesystem::path>& inputs,
                                       HashPool* hashes = nullptr);

// The same for an output that is an open stream with no path of its own
// (standard output, by its status where known): a walked item is the output
// only by identity, as when the stream is a file below an input.
Result<CollectedInputs> collect_inputs_for_stream(const std::optional<platform::FileStatus>& output,
                                                  const std::vector<std::filesystem::path>& inputs,
                                                  HashPool* hashes = nullptr);

} // namespace brv::create
