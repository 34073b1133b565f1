/*
 * Converts integers to and from byte arrays by shifting, so the result does not depend on the
 * host's byte order.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brv::util {

// Little-endian fixed-width integers, as every integer of the archive format.
template<class T>
T load_le(std::span<const std::byte, sizeof(T)> bytes)
{
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  }
  return value;
}

template<class T>
std::array<std::byte, sizeof(T)> store_le(T value)
{
  std::array<std::byte, sizeof(T)> bytes{};
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // A 16-bit 0x1234 is stored as 0x34, then 0x12.
    bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

} // namespace brv::util
