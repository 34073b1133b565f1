#pragma once

#include <cstdint>

namespace brv::platform {

// Names a file apart from the paths that reach it: two paths lead to the
// same file exactly when their identities are equal, whatever links, hard
// links or spellings lie between. POSIX fills `volume` with the device and
// `index_low` with the inode number; Windows fills `volume` with the volume
// serial number and `index_high`/`index_low` with the 128-bit file id (or
// the 64-bit file index in `index_low`).
struct FileIdentity
{
  std::uint64_t volume = 0;
  std::uint64_t index_high = 0;
  std::uint64_t index_low = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

} // namespace brv::platform
