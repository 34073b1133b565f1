#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brv::extract {

// Undoes the E8/E9 transform on a file that arrives in pieces, with the
// same result as engine::x86_filter_decode over the whole file. At most
// four bytes are held back between pieces: those that may still be the
// operand of an opcode, or an opcode whose operand has not arrived yet.
class X86StreamDecoder
{
public:
  // Takes the file's next bytes and returns those now final, which stay
  // valid until the next call.
  std::span<const std::byte> decode(std::span<const std::byte> piece);
  // The bytes held back at the end of the file, which no opcode covers.
  std::span<const std::byte> finish();

private:
  void drop_decided();

  // The bytes returned last (the first `m_decided`), then those held back.
  std::vector<std::byte> m_work;
  std::size_t m_decided = 0;
  std::uint64_t m_position = 0; // the file offset of m_work's first byte
};

} // namespace brv::extract
