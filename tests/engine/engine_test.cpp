/*
 * Checks how the engine picks its mode, worker count and zstd parameters, and then what it does
 * with them on real data. The first tests compare pure functions with tables of expected values.
 * The others feed generated bytes through compress_with_settings, from a PieceReader into a
 * VectorWriter, and examine the resulting frame with zstd itself. The parameterised tests run once
 * in each engine mode; the plain ones fix the mode, because they concern worker threads or the
 * small window.
 */
#include <engine/engine.hpp>
#include <util/io.hpp>

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace brv::engine {
namespace {

using format::CompressionMethod;
using Kind = CodecStep::Kind;

TEST(WorkerCount, FollowsProcessorCount)
{
  // A count of 0 stands for an unknown processor count and gives 8. Known counts are used as they
  // are but raised to at least 2.
  EXPECT_EQ(worker_count(0), 8u); // unknown
  EXPECT_EQ(worker_count(1), 2u);
  EXPECT_EQ(worker_count(2), 2u);
  EXPECT_EQ(worker_count(3), 3u);
  EXPECT_EQ(worker_count(16), 16u);
}

// A true first argument decides for low memory whatever the second one says. Otherwise the limit
// is 1 GiB, itself still normal. Unknown memory counts as enough, unlike a known value of 0.
TEST(SelectMode, VariableAndMemory)
{
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  EXPECT_EQ(select_mode(true, 64 * GiB), EngineMode::LowMemory);
  EXPECT_EQ(select_mode(true, std::nullopt), EngineMode::LowMemory);
  EXPECT_EQ(select_mode(false, GiB), EngineMode::Normal);
  EXPECT_EQ(select_mode(false, GiB - 1), EngineMode::LowMemory);
  EXPECT_EQ(select_mode(false, 0), EngineMode::LowMemory);
  EXPECT_EQ(select_mode(false, std::nullopt), EngineMode::Normal);
}

struct SettingsCase
{
  CompressionMethod method;
  EngineMode mode;
  // The values are level, workers, window log and checksum. An absent one leaves out its step in
  // codec_steps, so zstd keeps its own default for it.
  EngineSettings settings;
  std::vector<CodecStep> steps; // with workers 7 and pledged size 1000
};

TEST(EngineSettings, TableAndCallOrder)
{
  using enum CompressionMethod;
  const auto normal = EngineMode::Normal;
  const auto low = EngineMode::LowMemory;
  const std::vector<CodecStep> normal_plain_steps_3{ { Kind::Level, 3 },
                                                     { Kind::Workers, 7 },
                                                     { Kind::PledgedSize, 1000 } };
  const std::vector<CodecStep> normal_plain_steps_6{ { Kind::Level, 6 },
                                                     { Kind::Workers, 7 },
                                                     { Kind::PledgedSize, 1000 } };
  const std::vector<CodecStep> normal_ultra_steps{ { Kind::Level, 12 },
                                                   { Kind::Workers, 7 },
                                                   { Kind::PledgedSize, 1000 },
                                                   { Kind::Checksum, 1 },
                                                   { Kind::WindowLog, 25 } };
  auto low_steps = [](std::uint64_t level) {
    return std::vector<CodecStep>{ { Kind::Level, level },
                                   { Kind::WindowLog, 22 },
                                   { Kind::PledgedSize, 1000 },
                                   { Kind::Checksum, 1 } };
  };
  // The two Ultra methods share one row in each mode: level 12 with a window of 2^25 bytes (32
  // MiB), or level 9 with 2^22 (4 MiB) in low memory. Low memory drops the workers although 7 are
  // passed in, and turns the checksum on for the fast and balanced methods too.
  const std::vector<SettingsCase> cases{
    { ZstdFast, normal, { 3, 7u, std::nullopt, false }, normal_plain_steps_3 },
    { ZstdBalanced, normal, { 6, 7u, std::nullopt, false }, normal_plain_steps_6 },
    { ZstdUltra, normal, { 12, 7u, 25, true }, normal_ultra_steps },
    { Lzma2Ultra, normal, { 12, 7u, 25, true }, normal_ultra_steps },
    { ZstdFast, low, { 3, std::nullopt, 22, true }, low_steps(3) },
    { ZstdBalanced, low, { 6, std::nullopt, 22, true }, low_steps(6) },
    { ZstdUltra, low, { 9, std::nullopt, 22, true }, low_steps(9) },
    { Lzma2Ultra, low, { 9, std::nullopt, 22, true }, low_steps(9) },
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(c.method) << " mode "
                                    << static_cast<int>(c.mode));
    const EngineSettings settings = engine_settings(c.method, c.mode, 7);
    EXPECT_EQ(settings, c.settings);
    EXPECT_EQ(codec_steps(settings, 1000), c.steps);
  }
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each run
// and platform.
std::vector<std::byte> sample(std::size_t size, unsigned seed)
{
  // Compressible but not trivial: a small alphabet with random runs.
  std::mt19937 rng(seed);
  std::vector<std::byte> out(size);
  for (auto& b : out) {
    b = static_cast<std::byte>('a' + rng() % 6);
  }
  return out;
}

// The output is allocated from the size in the frame header, so this works only for frames that
// record it. After an error the result is empty and fails the caller's comparison.
std::vector<std::byte> decompress(const std::vector<std::byte>& frame)
{
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  std::vector<std::byte> out(size);
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

ZSTD_frameHeader frame_header(const std::vector<std::byte>& frame)
{
  // ZSTD_getFrameHeader returns 0 once it has the whole header; a positive value would ask for
  // more input.
  ZSTD_frameHeader header{};
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  return header;
}

// A reader that hands out its data in pieces of at most `piece` bytes, as a
// file stream would, and can fail after a number of bytes.
class PieceReader final : public util::Reader
{
public:
  PieceReader(std::vector<std::byte> data, std::size_t piece)
    : m_data(std::move(data))
    , m_piece(piece)
  {
  }
  std::optional<std::size_t> fail_after;

  Result<std::size_t> read(std::span<std::byte> buffer) override
  {
    // The position is checked before a read, not during it, so a piece that crosses the limit is
    // still delivered whole and the failure comes with the next call.
    if (fail_after && m_pos >= *fail_after) {
      return fail(ErrorCategory::NotFound, "No such file or directory (os error 2)");
    }
    // At the end of the data the minimum is 0, which tells the caller that there is no more.
    const std::size_t n = std::min({ buffer.size(), m_piece, m_data.size() - m_pos });
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buffer.begin());
    m_pos += n;
    return n;
  }

private:
  std::vector<std::byte> m_data;
  std::size_t m_piece;
  std::size_t m_pos = 0;
};

class CompressEngine : public ::testing::TestWithParam<EngineMode>
{
protected:
  EngineSettings settings(CompressionMethod method) const
  {
    // Four workers are offered in both modes; in low memory engine_settings ignores them.
    return engine_settings(method, GetParam(), 4);
  }
};

TEST_P(CompressEngine, RoundTripsWithPledgedSizeInHeader)
{
  for (CompressionMethod method : { CompressionMethod::ZstdFast, CompressionMethod::ZstdUltra }) {
    // The odd size and the pieces of 300000 bytes do not line up with each other, so the last
    // piece is a short one and no full block size can be taken for granted.
    const std::vector<std::byte> input = sample(3 * 1024 * 1024 + 17, 1);
    PieceReader reader(input, 300 * 1000);
    util::VectorWriter out;
    ASSERT_TRUE(compress_with_settings(reader, out, settings(method), input.size()));
    EXPECT_EQ(frame_header(out.bytes()).frameContentSize, input.size());
    // The flag differs between the cases: the fast method has no checksum in normal mode, but has
    // one in low memory.
    EXPECT_EQ(frame_header(out.bytes()).checksumFlag != 0, settings(method).checksum);
    EXPECT_EQ(decompress(out.bytes()), input);
  }
}

// What the codec reports as compressed never decreases, never runs ahead of
// what it was given, and ends at the whole payload.
TEST_P(CompressEngine, ConsumedBytesRiseToTheTotal)
{
  const std::vector<std::byte> input = sample(9 * 1024 * 1024 + 5, 6);
  PieceReader reader(input, 256 * 1024);
  util::VectorWriter out;
  std::vector<std::uint64_t> seen;
  ASSERT_TRUE(compress_with_settings(reader, out, settings(CompressionMethod::ZstdFast),
                                     input.size(),
                                     [&](std::uint64_t bytes) { seen.push_back(bytes); }));
  // Must stop the test here, because front() and back() below are undefined on an empty vector.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::ranges::is_sorted(seen));
  EXPECT_EQ(seen.back(), input.size());
  // No more than one piece of 256 KiB has been handed over before the first report can be made, so
  // a larger value would run ahead of the input.
  EXPECT_LE(seen.front(), 256u * 1024);
}

TEST_P(CompressEngine, EmptyPayloadIsFrameOfSizeZero)
{
  PieceReader reader({}, 1);
  util::VectorWriter out;
  // The pledge of 0 has to be recorded as a known size. The frame is still a complete one, with a
  // header but no content, and fills the output exactly.
  ASSERT_TRUE(compress_with_settings(reader, out, settings(CompressionMethod::ZstdBalanced), 0));
  ASSERT_FALSE(out.bytes().empty());
  EXPECT_EQ(ZSTD_getFrameContentSize(out.bytes().data(), out.bytes().size()), 0u);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(out.bytes().data(), out.bytes().size()),
            out.bytes().size());
}

TEST_P(CompressEngine, WrongByteCountIsRejected)
{
  const std::vector<std::byte> input = sample(2 * 1024 * 1024, 2);
  // One byte too few, one too many, and 0, which must count as a real pledge and not as "size
  // unknown", or the 2 MiB would be accepted.
  for (std::uint64_t pledged : { input.size() - 1, input.size() + 1, std::uint64_t{ 0 } }) {
    SCOPED_TRACE(pledged);
    PieceReader reader(input, 1024 * 1024);
    util::VectorWriter out;
    auto result =
      compress_with_settings(reader, out, settings(CompressionMethod::ZstdFast), pledged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Src size is incorrect");
  }
}

TEST_P(CompressEngine, StreamErrorPassesThrough)
{
  PieceReader reader(sample(100000, 3), 4096);
  // With pieces of 4096 bytes two reads succeed, the position reaches 8192, and the third read
  // fails. The reader's category and message must both arrive unchanged, not a complaint about the
  // missing bytes.
  reader.fail_after = 8192;
  util::VectorWriter out;
  auto result = compress_with_settings(reader, out, settings(CompressionMethod::ZstdFast), 100000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().category, ErrorCategory::NotFound);
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

// Fails on each write but succeeds on flush, so an error seen by the caller must have come from
// write_all.
class FailingWriter final : public util::Writer
{
public:
  Status write_all(std::span<const std::byte>) override
  {
    return fail(ErrorCategory::Other, "No space left on device (os error 28)");
  }
  Status flush() override { return {}; }
};

TEST_P(CompressEngine, OutputErrorPassesThrough)
{
  // So little input may stay in the codec's buffers until the frame is finished, so a write error
  // at the very end must be passed on as well.
  PieceReader reader(sample(1000, 4), 1000);
  FailingWriter out;
  auto result = compress_with_settings(reader, out, settings(CompressionMethod::ZstdFast), 1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No space left on device (os error 28)");
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         CompressEngine,
                         ::testing::Values(EngineMode::Normal, EngineMode::LowMemory),
                         [](const ::testing::TestParamInfo<EngineMode>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must differ from each other.
                           return param.param == EngineMode::Normal ? std::string("Normal")
                                                                    : std::string("LowMemory");
                         });

// The frame depends on the method and the input only, not on the number of
// worker threads of the machine: an input of several jobs at the fast and
// default levels gives the same bytes with 2, 3 or 8 workers.
TEST(CompressEngine, OutputDoesNotDependOnWorkerCount)
{
  const std::vector<std::byte> input = sample(40 * 1024 * 1024, 8);
  for (CompressionMethod method :
       { CompressionMethod::ZstdFast, CompressionMethod::ZstdBalanced }) {
    // Starts anew for each method, since different levels give different frames. The first worker
    // count supplies the reference for the other two.
    std::optional<std::vector<std::byte>> first;
    for (std::uint32_t workers : { 2u, 3u, 8u }) {
      PieceReader reader(input, 1024 * 1024);
      util::VectorWriter out;
      ASSERT_TRUE(compress_with_settings(
        reader, out, engine_settings(method, EngineMode::Normal, workers), input.size()));
      if (!first) {
        first = out.bytes();
      } else {
        EXPECT_TRUE(out.bytes() == *first) << workers << " workers";
      }
    }
  }
}

// The cap is the memory divided by ULTRA_WORKER_MEMORY, rounded down: one byte less than four
// shares gives 3. It does not exceed the requested count, and it is at least 1 even where the
// memory is too small for a single share.
TEST(WorkerCount, UltraWorkersFitTheAvailableMemory)
{
  constexpr std::uint64_t MiB = 1024 * 1024;
  EXPECT_EQ(ultra_worker_cap(16, std::nullopt), 16u);
  EXPECT_EQ(ultra_worker_cap(16, 64 * 1024 * MiB), 16u);
  EXPECT_EQ(ultra_worker_cap(16, 1024 * MiB), 3u);
  EXPECT_EQ(ultra_worker_cap(16, 4 * ULTRA_WORKER_MEMORY - 1), 3u);
  EXPECT_EQ(ultra_worker_cap(2, 100 * MiB), 1u);
}

// Ultra jobs are 128 MiB (four windows): an input of two jobs, repetitive
// so that the high level stays quick, gives the same bytes with one worker
// and with several; the engine may therefore lower the worker count to fit
// the memory.
TEST(CompressEngine, UltraOutputDoesNotDependOnWorkerCount)
{
  const std::vector<std::byte> block = sample(256 * 1024, 9);
  std::vector<std::byte> input;
  input.reserve(130 * 1024 * 1024);
  for (int i = 0; input.size() < 130 * 1024 * 1024; ++i) {
    input.insert(input.end(), block.begin(), block.end());
    // Replaces one byte in each copy of the block with a letter outside the sample's alphabet, one
    // place further from the end each time: the last byte in copy 0, the one before it in copy 1.
    // The copies are thus nearly but not exactly equal. 520 blocks of 256 KiB make the 130 MiB,
    // just over one job.
    input[input.size() - 1 - static_cast<std::size_t>(i) % block.size()] = std::byte{ 'z' };
  }
  std::optional<std::vector<std::byte>> first;
  for (std::uint32_t workers : { 1u, 2u, 5u }) {
    PieceReader reader(input, 1024 * 1024);
    util::VectorWriter out;
    ASSERT_TRUE(compress_with_settings(
      reader, out, engine_settings(CompressionMethod::ZstdUltra, EngineMode::Normal, workers),
      input.size()));
    if (!first) {
      first = out.bytes();
    } else {
      EXPECT_TRUE(out.bytes() == *first) << workers << " workers";
    }
  }
}

TEST(CompressEngine, LowMemoryWindowIsFourMiB)
{
  // The input must be larger than the window. zstd shrinks the window for a smaller pledged size,
  // and the header would then show the size of the input instead of the 4 MiB.
  const std::vector<std::byte> input = sample(6 * 1024 * 1024, 5);
  PieceReader reader(input, 1024 * 1024);
  util::VectorWriter out;
  ASSERT_TRUE(compress_with_settings(
    reader, out, engine_settings(CompressionMethod::ZstdUltra, EngineMode::LowMemory, 0),
    input.size()));
  EXPECT_EQ(frame_header(out.bytes()).windowSize, 4u * 1024 * 1024);
}

} // namespace
} // namespace brv::engine
