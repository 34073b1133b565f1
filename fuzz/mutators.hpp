#pragma once

// Mutations for the robustness harness: plain byte edits that know nothing
// of the formats, and edits that take a native archive or a ZIP apart,
// change a field and put it back together so that the deeper checks (table
// of contents, paths, payload, ZIP names and records) are reached.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace brv::fuzz {

using Bytes = std::vector<std::byte>;

class Rng
{
public:
  explicit Rng(std::uint64_t seed)
    : m_engine(seed)
  {
  }

  // Uniform in [0, bound); 0 when bound is 0.
  std::uint64_t below(std::uint64_t bound)
  {
    if (bound == 0) {
      return 0;
    }
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(m_engine);
  }
  // True with probability percent / 100.
  bool chance(unsigned percent) { return below(100) < percent; }
  std::byte byte() { return static_cast<std::byte>(below(256)); }

private:
  std::mt19937_64 m_engine;
};

// One or a few random edits of any kind suited to `input`; `pool` holds the
// other seeds for splices. `kind` receives the name of the last edit made.
Bytes mutate(const Bytes& input, const std::vector<Bytes>& pool, Rng& rng, std::string& kind);

// Plain byte edits, exposed for the stacking above.
void mutate_bytes(Bytes& data, const std::vector<Bytes>& pool, Rng& rng, std::string& kind);

bool looks_native(const Bytes& data);
bool looks_zip(const Bytes& data);

} // namespace brv::fuzz
