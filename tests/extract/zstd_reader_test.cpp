/*
 * Runs zstd data through ZstdStreamReader and compares what comes out with the bytes that went in.
 * compress() makes the frames, TrickleReader feeds them in small portions, and drain() pulls the
 * output in pieces of a chosen size, so input and output boundaries vary independently. The
 * remaining test ends the input too early and expects an error rather than a short result.
 */
#include <extract/zstd_reader.hpp>

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace brv::extract {
namespace {

// Makes one complete frame, even for empty data. The buffer has the worst-case size zstd states
// for this input, so a single call is enough, and it is then cut to the length written.
std::vector<std::byte> compress(std::span<const std::byte> data)
{
  std::vector<std::byte> out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Hands out at most `step` bytes per read, to exercise every split point.
class TrickleReader final : public util::Reader
{
public:
  TrickleReader(std::span<const std::byte> data, std::size_t step)
    : m_data(data)
    , m_step(step)
  {
  }
  Result<std::size_t> read(std::span<std::byte> buffer) override
  {
    // Once the data is used up the minimum is 0, which drain() takes as the end of the stream. A
    // step of 0 would therefore look like an empty input.
    const std::size_t n = std::min({ buffer.size(), m_step, m_data.size() - m_pos });
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buffer.begin());
    m_pos += n;
    return n;
  }

private:
  std::span<const std::byte> m_data;
  std::size_t m_step;
  std::size_t m_pos = 0;
};

std::vector<std::byte> sample(std::size_t size)
{
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The values repeat after 13 bytes, beginning 0, 7, 1, 8, so a large sample becomes a small
    // frame and one input byte can stand for a lot of output.
    data[i] = static_cast<std::byte>((i * 7) % 13); // very compressible
  }
  return data;
}

// Reads everything in pieces of `piece` bytes; the error, if any, ends it.
Result<std::vector<std::byte>> drain(util::Reader& reader, std::size_t piece)
{
  std::vector<std::byte> out;
  std::vector<std::byte> buffer(piece);
  for (;;) {
    TRY_ASSIGN(const std::size_t n, reader.read(buffer));
    if (n == 0) {
      return out;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

TEST(ZstdStreamReader, FramesBackToBackWhateverTheSplits)
{
  const std::vector<std::byte> first = sample(300'000);
  const std::vector<std::byte> second = sample(5);
  std::vector<std::byte> input = compress(first);
  // This frame produces no output. A reader that returned 0 on finishing it would stop drain()
  // early, and the five bytes of the second sample would be missing.
  const std::vector<std::byte> empty_frame = compress({});
  const std::vector<std::byte> tail = compress(second);
  input.insert(input.end(), empty_frame.begin(), empty_frame.end());
  input.insert(input.end(), tail.begin(), tail.end());
  std::vector<std::byte> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());

  // The largest step offers the whole input at once, so one inner read can hold the end of one
  // frame and the start of the next. A step of 1 splits even the frame headers.
  for (const std::size_t step : { std::size_t{ 1 }, std::size_t{ 3 }, std::size_t{ 1 << 20 } }) {
    for (const std::size_t piece :
         { std::size_t{ 1 }, std::size_t{ 1000 }, std::size_t{ 65536 } }) {
      TrickleReader inner(input, step);
      Result<ZstdStreamReader> reader = ZstdStreamReader::create(inner);
      ASSERT_TRUE(reader);
      const Result<std::vector<std::byte>> got = drain(*reader, piece);
      ASSERT_TRUE(got) << got.error().message << " step " << step << " piece " << piece;
      EXPECT_EQ(*got, expected) << "step " << step << " piece " << piece;
    }
  }
}

TEST(ZstdStreamReader, EndInsideAFrameOrNoFrameIsIncomplete)
{
  const std::vector<std::byte> data = sample(100'000);
  const std::vector<std::byte> whole = compress(data);
  const std::vector<std::byte> cut(whole.begin(), whole.end() - 3);
  // Four bytes are just the magic number of the frame, so here the input ends before the frame
  // header is complete.
  const std::vector<std::byte> header_only(whole.begin(), whole.begin() + 4);
  for (const auto* input : { &cut, &header_only }) {
    TrickleReader inner(*input, 1 << 20);
    Result<ZstdStreamReader> reader = ZstdStreamReader::create(inner);
    ASSERT_TRUE(reader);
    const Result<std::vector<std::byte>> got = drain(*reader, 4096);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "incomplete frame");
    EXPECT_EQ(got.error().category, ErrorCategory::UnexpectedEof);
  }
  TrickleReader nothing({}, 1);
  Result<ZstdStreamReader> reader = ZstdStreamReader::create(nothing);
  ASSERT_TRUE(reader);
  std::byte one{};
  // Input without a single byte is an error too: the very first read fails instead of returning 0,
  // which would mean a regular end.
  const Result<std::size_t> got = reader->read(std::span(&one, 1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "incomplete frame");
}

} // namespace
} // namespace brv::extract
