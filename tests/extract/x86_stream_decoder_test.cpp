/*
 * Checks that X86StreamDecoder, fed a filtered file in pieces, gives the same bytes as
 * engine::x86_filter_decode on the whole buffer.
 */
#include <engine/x86_filter.hpp>
#include <extract/x86_stream_decoder.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace brv::extract {
namespace {

// Two of the six values, 0xE8 and 0xE9, are the call and jump opcodes, so they come up densely and
// often fall inside each other's operands.
std::vector<std::byte> x86_like(std::size_t size, unsigned seed)
{
  static constexpr std::uint8_t OPS[] = { 0xE8, 0xE9, 0x00, 0xFF, 0x48, 0x8B };
  std::mt19937 rng(seed);
  std::vector<std::byte> data(size);
  for (std::byte& b : data) {
    b = std::byte{ OPS[rng() % std::size(OPS)] };
  }
  return data;
}

// Whatever the pieces, the result is that of decoding the whole file at
// once: opcodes and operands split across pieces, pieces of one byte, empty
// pieces.
TEST(X86StreamDecoder, PiecesGiveTheWholeFileResult)
{
  std::mt19937 rng(7);
  // The small sizes lie around the five bytes of an opcode and its operand: 4 is too short for
  // one, 5 fits one exactly, 9 is one short of two.
  for (const std::size_t size : { 0u, 1u, 4u, 5u, 6u, 9u, 10u, 1000u, 70000u }) {
    for (const std::size_t largest : { 1u, 2u, 5u, 7u, 64u, 65536u }) {
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces up to " << largest);
      std::vector<std::byte> whole = x86_like(size, static_cast<unsigned>(size));
      engine::x86_filter_encode(whole);
      std::vector<std::byte> expected = whole;
      engine::x86_filter_decode(expected);

      X86StreamDecoder decoder;
      std::vector<std::byte> got;
      std::size_t at = 0;
      while (at < whole.size()) {
        const std::size_t n = std::min<std::size_t>(whole.size() - at, 1 + rng() % largest);
        const auto out = decoder.decode(std::span(whole).subspan(at, n));
        got.insert(got.end(), out.begin(), out.end());
        (void)decoder.decode({});
        // The output of the empty piece is dropped, so any bytes returned there would be missing
        // from got and fail the comparison.
        at += n;
      }
      const auto rest = decoder.finish();
      // At most an opcode and three of its four operand bytes can still be waiting for the rest.
      EXPECT_LE(rest.size(), 4u);
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, expected);
    }
  }
}

} // namespace
} // namespace brv::extract
