#pragma once

#include <cstdint>
#include <optional>

namespace brv::platform {

// Windows file attributes as the plain numbers of the system's headers
// (the Windows implementation checks them against those), so that the rules
// built on them compile, and are tested, on every system.
namespace windows_attributes {
inline constexpr std::uint32_t HIDDEN = 0x2;
inline constexpr std::uint32_t SYSTEM = 0x4;
inline constexpr std::uint32_t NORMAL = 0x80;
} // namespace windows_attributes

// The attributes a file is created with where it replaces (truncates) a file
// with the attributes `existing`, or where nothing is there (none). The
// system refuses to replace a hidden or system file with "Access is denied"
// unless the new file is given those attributes too, so such a file keeps
// them, as a POSIX file keeps its mode when truncated (a folder's
// desktop.ini goes on working); any other file is created plain.
constexpr std::uint32_t replacing_attributes(std::optional<std::uint32_t> existing)
{
  using namespace windows_attributes;
  const std::uint32_t kept = existing ? *existing & (HIDDEN | SYSTEM) : 0;
  return kept != 0 ? kept : NORMAL;
}

} // namespace brv::platform
