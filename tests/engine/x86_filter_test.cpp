/*
 * Checks the E8/E9 filter in both directions: a table pins exact encoded bytes, and seeded random
 * buffers check that decoding undoes encoding. In the table, an E8 or E9 at offset p has its four
 * operand bytes, read as a little-endian number, raised by p + 5 modulo 2^32. Both calls work in
 * place, so each test keeps the original apart from the buffer it passes.
 */
#include <engine/x86_filter.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace brv::engine {
namespace {

std::vector<std::byte> bytes(std::initializer_list<int> values)
{
  std::vector<std::byte> out;
  for (int v : values) {
    out.push_back(static_cast<std::byte>(v));
  }
  return out;
}

struct FilterCase
{
  const char* name;
  std::vector<std::byte> input;
  std::vector<std::byte> encoded;
};

class X86FilterCases : public ::testing::TestWithParam<FilterCase>
{};

TEST_P(X86FilterCases, EncodesAndDecodesBack)
{
  const FilterCase& c = GetParam();
  std::vector<std::byte> buffer = c.input;
  // Both checks are EXPECT, so a wrong encoding is reported and the decode still runs on whatever
  // encode produced.
  x86_filter_encode(buffer);
  EXPECT_EQ(buffer, c.encoded);
  x86_filter_decode(buffer);
  EXPECT_EQ(buffer, c.input);
}

// Sixteen zero bytes put the E8 at offset 0x10, with operand 0x10. The closing 0x90 shows that the
// byte after the operand stays as it was.
std::vector<std::byte> at_offset_0x10()
{
  std::vector<std::byte> v(0x10, std::byte{ 0 });
  const auto tail = bytes({ 0xE8, 0x10, 0, 0, 0, 0x90 });
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// The operand becomes 0x10 + 0x10 + 5 = 0x25: its old value, the offset of the E8, and the five
// bytes of opcode and operand.
std::vector<std::byte> at_offset_0x10_encoded()
{
  std::vector<std::byte> v(0x10, std::byte{ 0 });
  const auto tail = bytes({ 0xE8, 0x25, 0, 0, 0, 0x90 });
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

INSTANTIATE_TEST_SUITE_P(
  Examples,
  X86FilterCases,
  ::testing::Values(
    FilterCase{ "Empty", {}, {} },
    FilterCase{ "FourBytesUnchanged", bytes({ 0xE8, 0, 0, 0 }), bytes({ 0xE8, 0, 0, 0 }) },
    FilterCase{ "FiveBytes", bytes({ 0xE8, 0, 0, 0, 0 }), bytes({ 0xE8, 5, 0, 0, 0 }) },
    FilterCase{ "E9Matches", bytes({ 0xE9, 0, 0, 0, 0 }), bytes({ 0xE9, 5, 0, 0, 0 }) },
    FilterCase{ "EAAndE7DoNotMatch", bytes({ 0xEA, 0, 0, 0, 0, 0xE7, 0, 0, 0, 0 }),
                bytes({ 0xEA, 0, 0, 0, 0, 0xE7, 0, 0, 0, 0 }) },
    FilterCase{ "AtOffset0x10", at_offset_0x10(), at_offset_0x10_encoded() },
    FilterCase{ "WrapsModulo2To32", bytes({ 0xE8, 0xFF, 0xFF, 0xFF, 0xFF }),
                bytes({ 0xE8, 4, 0, 0, 0 }) },
    // Offset L-5 is the last position tested; an E8 at L-4 is left alone.
    FilterCase{ "MatchAtLastPosition", bytes({ 0, 0xE8, 1, 0, 0, 0 }),
                bytes({ 0, 0xE8, 7, 0, 0, 0 }) },
    FilterCase{ "NoMatchPastLastPosition", bytes({ 0, 0, 0xE8, 1, 0, 0 }),
                bytes({ 0, 0, 0xE8, 1, 0, 0 }) },
    // Runs of E8 match at 0, 5, 10, ... only: each step jumps over the
    // operand it rewrote.
    FilterCase{ "RunOfE8",
                bytes({ 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8, 0xE8 }),
                bytes({ 0xE8, 0xED, 0xE8, 0xE8, 0xE8, 0xE8, 0xF2, 0xE8, 0xE8, 0xE8, 0xE8 }) },
    // A carry runs through all four operand bytes.
    FilterCase{ "CarryAcrossBytes", bytes({ 0xE8, 0xFC, 0xFF, 0xFF, 0x00 }),
                bytes({ 0xE8, 0x01, 0x00, 0x00, 0x01 }) }),
  [](const ::testing::TestParamInfo<FilterCase>& param) { return std::string(param.param.name); });

TEST(X86Filter, RandomContentRoundTrips)
{
  // The fixed seed gives the same buffers on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (std::size_t size : { 0u, 1u, 4u, 5u, 6u, 97u, 4096u, 1u << 20 }) {
    std::vector<std::byte> original(size);
    for (auto& b : original) {
      // Bias towards E8/E9 so that matches are frequent and overlap.
      const unsigned r = rng() % 4;
      b = static_cast<std::byte>(r == 0 ? 0xE8 : r == 1 ? 0xE9 : rng() & 0xFF);
    }
    std::vector<std::byte> buffer = original;
    x86_filter_encode(buffer);
    // A match adds at least 5 and far less than 2^32, so it must change its operand. Shorter
    // buffers may hold no match, and below five bytes none fits.
    if (size >= 4096) {
      EXPECT_NE(buffer, original) << size;
    }
    x86_filter_decode(buffer);
    EXPECT_EQ(buffer, original) << size;
  }
}

} // namespace
} // namespace brv::engine
