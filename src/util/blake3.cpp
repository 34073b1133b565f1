#include <util/blake3.hpp>

#include <blake3.h>

namespace brv::util {

struct Blake3::State
{
  blake3_hasher hasher;
};

namespace {

// The library detects the processor's features on first use and caches them
// without synchronisation: the first hasher of the process detects them,
// once, before any other can start.
void detect_features_once()
{
  static const bool detected = [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::uint8_t digest[32];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    return true;
  }();
  (void)detected;
}

} // namespace

Blake3::Blake3()
  : m_state(std::make_unique<State>())
{
  detect_features_once();
  blake3_hasher_init(&m_state->hasher);
}

Blake3::~Blake3() = default;

void Blake3::update(std::span<const std::byte> data)
{
  blake3_hasher_update(&m_state->hasher, data.data(), data.size());
}

Digest Blake3::finalize() const
{
  Digest digest{};
  blake3_hasher_finalize(&m_state->hasher, digest.data(), digest.size());
  return digest;
}

Digest Blake3::hash(std::span<const std::byte> data)
{
  Blake3 hasher;
  hasher.update(data);
  return hasher.finalize();
}

} // namespace brv::util
