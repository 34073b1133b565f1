#include <util/blake3.hpp>

#include <blake3.h>

namespace brv::util {

struct Blake3::State
{
  blake3_hasher hasher;
};

Blake3::Blake3()
  : m_state(std::make_unique<State>())
{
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
