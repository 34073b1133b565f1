#pragma once

#include <platform/file_identity.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace brv::create {

// Files of at most this size may get the x86 filter.
inline constexpr std::uint64_t X86_CANDIDATE_LIMIT = 16ull * 1024 * 1024;

// One collected file or folder of a `create`, in final archive order.
struct InputEntry
{
  // Where the item is read: its path as UTF-8 text (platform::utf8_of), a
  // path again only when the file is opened, so that the entries of a large
  // tree cost one string each to build, keep and free.
  std::string source;
  std::string relative_path; // the path stored in the archive
  std::uint64_t uncompressed_size = 0;
  std::uint64_t modified_timestamp = 0;
  // The file the walk saw at `source`: every open of the input checks
  // that it reaches this file (see open_input).
  platform::FileIdentity identity;
  bool is_dir = false;
  bool filter_x86 = false;
  // Not flagged by its extension but small enough: the hashing pass flags it
  // when its content starts with "MZ", from the bytes it reads anyway.
  bool x86_if_mz = false;
  // A file's place in the hashing pool (see HashPool).
  std::size_t hash_ticket = 0;
};

} // namespace brv::create
