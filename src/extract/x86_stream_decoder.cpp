/*
 * Turns the absolute targets of E8 and E9 instructions back into relative ones while a file
 * streams through one buffer. Each `decode` first discards what the call before returned, so the
 * buffer then starts at file offset `m_position`; `finish` hands out the remainder after the last
 * piece.
 */
#include <extract/x86_stream_decoder.hpp>
#include <util/bytes.hpp>

#include <algorithm>

namespace brv::extract {

namespace {

constexpr std::size_t INSTRUCTION_SIZE = 5;

} // namespace

void X86StreamDecoder::drop_decided()
{
  if (m_decided > 0) {
    std::copy(m_work.begin() + static_cast<std::ptrdiff_t>(m_decided), m_work.end(),
              m_work.begin());
    m_work.resize(m_work.size() - m_decided);
    m_position += m_decided;
    m_decided = 0;
  }
}

std::span<const std::byte> X86StreamDecoder::decode(std::span<const std::byte> piece)
{
  drop_decided();
  m_work.insert(m_work.end(), piece.begin(), piece.end());
  const std::size_t size = m_work.size();
  std::size_t i = 0;
  while (i + INSTRUCTION_SIZE <= size) {
    if ((std::to_integer<std::uint8_t>(m_work[i]) & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    const std::span<std::byte, 4> operand = std::span(m_work).subspan(i + 1).first<4>();
    // Counted from the end of the instruction, modulo 2^32: for an opcode at file offset 100, a
    // stored 1105 becomes 1000.
    const auto offset = static_cast<std::uint32_t>(m_position + i + INSTRUCTION_SIZE);
    const auto stored = util::store_le(util::load_le<std::uint32_t>(operand) - offset);
    std::copy(stored.begin(), stored.end(), operand.begin());
    // An operand byte of E8 or E9 must not be taken for an opcode.
    i += INSTRUCTION_SIZE;
  }
  // The bytes from `i` on, fewer than five, wait for the next piece.
  m_decided = i;
  return std::span<const std::byte>(m_work).first(i);
}

std::span<const std::byte> X86StreamDecoder::finish()
{
  drop_decided();
  return m_work;
}

} // namespace brv::extract
