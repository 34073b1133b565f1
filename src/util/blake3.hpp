#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace brv::util {

using Digest = std::array<std::uint8_t, 32>;

// Incremental BLAKE3 in its default mode (no key, no context), 32-byte output.
// The SIMD variant is chosen at run time by the library.
class Blake3
{
public:
  Blake3();
  ~Blake3();
  Blake3(const Blake3&) = delete;
  Blake3& operator=(const Blake3&) = delete;

  void update(std::span<const std::byte> data);
  Digest finalize() const;

  static Digest hash(std::span<const std::byte> data);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

} // namespace brv::util
