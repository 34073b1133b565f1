/*
 * Hashes generated data in one call, in pieces and with the external b3sum program, and expects
 * the same digest from each. The data goes through a file in a TempDir because b3sum reads it from
 * there.
 */
#include <support/temp_dir.hpp>
#include <util/blake3.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace brv::util {

namespace {

std::string hex(const Digest& digest)
{
  std::string out;
  for (const std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

// Returns an empty string when the pipe cannot be opened or nothing is printed, so the comparison
// then fails.
std::string b3sum(const std::filesystem::path& file)
{
  const std::string command = "b3sum --no-names '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 128> line{};
  std::string out;
  if (pipe != nullptr && std::fgets(line.data(), line.size(), pipe) != nullptr) {
    out = line.data();
  }
  if (pipe != nullptr) {
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

} // namespace

TEST(Blake3, AgreesWithB3sumAcrossChunkBoundaries)
{
  test::TempDir dir;
  for (const std::size_t size : { 0u, 1u, 1023u, 1024u, 1025u, 1048577u }) {
    std::vector<std::byte> data(size);
    for (std::size_t i = 0; i < size; ++i) {
      data[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
    }
    const auto file = dir.write("data" + std::to_string(size), data);
    Blake3 incremental;
    // Pieces of 777 bytes straddle the 1024-byte chunk ends: size 1025 is fed as 777 and 248, and
    // size 0 makes no update call.
    for (std::size_t pos = 0; pos < size; pos += 777) {
      incremental.update(std::span(data).subspan(pos, std::min<std::size_t>(777, size - pos)));
    }
    EXPECT_EQ(hex(Blake3::hash(data)), b3sum(file)) << size;
    EXPECT_EQ(incremental.finalize(), Blake3::hash(data)) << size;
  }
}

} // namespace brv::util
