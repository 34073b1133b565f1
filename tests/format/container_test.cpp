/*
 * Tests the compression and decompression of archive metadata, without an archive around it.
 * compress_metadata() is checked through the structure of its output and a round trip, while
 * decompress_metadata() also gets input built with zstd directly by frame_of(), joined by concat()
 * or cut short. The failure cases fix both the message and the error category, and the last test
 * fixes the exact output size at which decoding is refused.
 */
#include <format/container.hpp>
#include <format/toc.hpp>
#include <util/io.hpp>

#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <string>
#include <vector>

namespace brv::format {
namespace {

std::vector<std::byte> bytes_of(std::string_view text)
{
  const auto span = util::as_bytes(text);
  return { span.begin(), span.end() };
}

// A frame of `data` made by the library directly. `window_log` > 0 forces that
// window into a frame of unknown content size.
std::vector<std::byte> frame_of(std::span<const std::byte> data, int level = 1, int window_log = 0)
{
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // With a known content size zstd would shrink the window to fit a short input, so the forced
  // window has to go with a size left unrecorded.
  if (window_log > 0) {
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  }
  std::vector<std::byte> out(ZSTD_compressBound(data.size()) + 64);
  ZSTD_outBuffer output{ out.data(), out.size(), 0 };
  ZSTD_inBuffer input{ data.data(), data.size(), 0 };
  // Feeding the data before ending the frame leaves its size unrecorded.
  ZSTD_compressStream2(cctx, &output, &input, window_log > 0 ? ZSTD_e_continue : ZSTD_e_end);
  // A non-zero result means that output is still waiting to be flushed, so the call is repeated
  // until it returns 0.
  while (ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  out.resize(output.pos);
  return out;
}

std::vector<std::byte> concat(std::vector<std::byte> a, const std::vector<std::byte>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns text in either case, so callers compare just once. An unexpected success gives
// "(succeeded)", which differs from the expected messages and avoids reading an error that is not
// there.
std::string failure(const Result<std::vector<std::byte>>& result, ErrorCategory category)
{
  if (result) {
    return "(succeeded)";
  }
  EXPECT_EQ(result.error().category, category) << result.error().message;
  return result.error().message;
}

TEST(Metadata, CompressesIntoOneFrameWithoutChecksum)
{
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    text += "docs/file" + std::to_string(i) + ".txt";
  }
  for (const std::string& input : { text, std::string() }) {
    const auto compressed = compress_metadata(bytes_of(input));
    ASSERT_TRUE(compressed) << compressed.error().message;
    // The magic number takes bytes 0 to 3 and the frame header descriptor is byte 4, so five bytes
    // are needed before the descriptor can be read below.
    ASSERT_GE(compressed->size(), 5u);
    // The first frame is as long as the whole output, so nothing follows it.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(compressed->data(), compressed->size()),
              compressed->size());
    // Bit 2 of the frame header descriptor is the content checksum flag.
    EXPECT_EQ(static_cast<unsigned>((*compressed)[4]) & 0x04u, 0u);
    const auto restored = decompress_metadata(*compressed);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(*restored, bytes_of(input));
  }
}

TEST(Metadata, DecodesFrameAfterFrame)
{
  const auto two = concat(frame_of(bytes_of("first ")), frame_of(bytes_of("second")));
  const auto restored = decompress_metadata(two);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, bytes_of("first second"));
}

TEST(Metadata, CodecFailures)
{
  const auto frame = frame_of(bytes_of("some table of contents"));
  const std::vector<std::byte> cut(frame.begin(), frame.end() - 3);
  EXPECT_EQ(failure(decompress_metadata({}), ErrorCategory::UnexpectedEof), "incomplete frame");
  EXPECT_EQ(failure(decompress_metadata(cut), ErrorCategory::UnexpectedEof), "incomplete frame");
  EXPECT_EQ(failure(decompress_metadata(bytes_of("not zstd data")), ErrorCategory::Other),
            "Unknown frame descriptor");
  // The valid frame in front does not save the input: bytes after it must start another frame, or
  // the whole call fails.
  EXPECT_EQ(
    failure(decompress_metadata(concat(frame, bytes_of("trailing junk"))), ErrorCategory::Other),
    "Unknown frame descriptor");
  // A frame that asks for a 2^27 window is beyond the decoder's limit.
  const auto wide = frame_of(bytes_of("wide window"), 1, 27);
  EXPECT_EQ(failure(decompress_metadata(wide), ErrorCategory::Other),
            ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge));
  // One power of two less, a window of 64 MiB, is still accepted, which fixes the limit from both
  // sides.
  EXPECT_TRUE(decompress_metadata(frame_of(bytes_of("wide window"), 1, 26)));
}

TEST(Metadata, OutputLimitIsExact)
{
  // A run of one letter shrinks to very little, so it is the decompressed size that meets the
  // limit here, not the size of the input.
  const std::vector<std::byte> limit(METADATA_LIMIT, std::byte{ 'a' });
  const auto at_limit = decompress_metadata(frame_of(limit));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), METADATA_LIMIT);

  const std::vector<std::byte> above(METADATA_LIMIT + 1, std::byte{ 'a' });
  EXPECT_EQ(failure(decompress_metadata(frame_of(above)), ErrorCategory::InvalidData),
            "Metadata decompression limit exceeded");
  // The limit covers all frames together.
  const auto split = concat(frame_of(limit), frame_of(bytes_of("a")));
  EXPECT_EQ(failure(decompress_metadata(split), ErrorCategory::InvalidData),
            "Metadata decompression limit exceeded");
}

} // namespace
} // namespace brv::format
