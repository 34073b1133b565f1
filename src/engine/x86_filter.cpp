// The E8/E9 transform turns the relative targets of x86 CALL/JMP rel32
// instructions into absolute ones, so that repeated calls to one function
// become repeated byte patterns the codec can match. It knows nothing about
// instruction boundaries: every 0xE8/0xE9 byte counts, and the walk jumps
// over the four bytes it rewrote, so decoding finds exactly the positions
// that encoding found.
#include <engine/x86_filter.hpp>
#include <util/bytes.hpp>

#include <algorithm>
#include <cstdint>

namespace brv::engine {

namespace {

constexpr std::size_t INSTRUCTION_SIZE = 5;

enum class Direction
{
  Encode,
  Decode
};

void x86_filter(std::span<std::byte> buffer, Direction direction)
{
  if (buffer.size() < INSTRUCTION_SIZE) {
    return;
  }
  const std::size_t last = buffer.size() - INSTRUCTION_SIZE;
  std::size_t i = 0;
  while (i <= last) {
    if ((std::to_integer<std::uint8_t>(buffer[i]) & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    const std::span<std::byte, 4> operand = buffer.subspan(i + 1).first<4>();
    const auto offset = static_cast<std::uint32_t>(i + INSTRUCTION_SIZE);
    std::uint32_t value = util::load_le<std::uint32_t>(operand);
    value = direction == Direction::Encode ? value + offset : value - offset;
    const auto stored = util::store_le(value);
    std::copy(stored.begin(), stored.end(), operand.begin());
    i += INSTRUCTION_SIZE;
  }
}

} // namespace

void x86_filter_encode(std::span<std::byte> buffer)
{
  x86_filter(buffer, Direction::Encode);
}

void x86_filter_decode(std::span<std::byte> buffer)
{
  x86_filter(buffer, Direction::Decode);
}

} // namespace brv::engine
