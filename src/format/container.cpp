// Compression of the table of contents in the "BRV2" layout.
#include <format/container.hpp>
#include <format/toc.hpp>
#include <util/zstd.hpp>

#include <zstd.h>

#include <algorithm>

namespace brv::format {

namespace {

constexpr int METADATA_LEVEL = 9;
constexpr int METADATA_WINDOW_LOG_MAX = 26;
// One byte beyond the limit is collected, to tell "exactly at the limit" from
// "above it".
constexpr std::size_t OUTPUT_CAP = METADATA_LIMIT + 1;

// Makes room for `extra` more bytes at the end of `out`, growing its capacity
// geometrically but never beyond OUTPUT_CAP.
void grow_for(std::vector<std::byte>& out, std::size_t extra)
{
  const std::size_t needed = out.size() + extra;
  if (needed > out.capacity()) {
    out.reserve(std::min(OUTPUT_CAP, std::max(needed, out.capacity() * 2)));
  }
  out.resize(needed);
}

} // namespace

Result<std::vector<std::byte>> compress_metadata(std::span<const std::byte> encoding)
{
  util::ZstdCCtx cctx = util::make_zstd_cctx();
  const std::size_t set =
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, METADATA_LEVEL);
  if (ZSTD_isError(set)) {
    return std::unexpected(util::zstd_error(set));
  }
  std::vector<std::byte> out;
  ZSTD_inBuffer input{ encoding.data(), encoding.size(), 0 };
  const std::size_t chunk = ZSTD_CStreamOutSize();
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    ZSTD_outBuffer output{ out.data() + used, chunk, 0 };
    const std::size_t left = ZSTD_compressStream2(cctx.get(), &output, &input, ZSTD_e_end);
    out.resize(used + output.pos);
    if (ZSTD_isError(left)) {
      return std::unexpected(util::zstd_error(left));
    }
    if (left == 0) {
      break;
    }
  }
  out.shrink_to_fit();
  return out;
}

Result<std::vector<std::byte>> decompress_metadata(std::span<const std::byte> metadata)
{
  util::ZstdDCtx dctx = util::make_zstd_dctx();
  const std::size_t set =
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, METADATA_WINDOW_LOG_MAX);
  if (ZSTD_isError(set)) {
    return std::unexpected(util::zstd_error(set));
  }
  std::vector<std::byte> out;
  ZSTD_inBuffer input{ metadata.data(), metadata.size(), 0 };
  const std::size_t chunk = ZSTD_DStreamOutSize();
  // The decoder's hint: 0 once a frame is complete and flushed. Before any
  // frame has begun there is no complete frame either.
  std::size_t hint = 1;
  bool output_full = false;
  // Frames follow one another until the input is used up; a full output
  // buffer may hold back more output even when no input is left.
  while (input.pos < input.size || (hint != 0 && output_full)) {
    const std::size_t used = out.size();
    const std::size_t room = std::min(chunk, OUTPUT_CAP - used);
    grow_for(out, room);
    ZSTD_outBuffer output{ out.data() + used, room, 0 };
    hint = ZSTD_decompressStream(dctx.get(), &output, &input);
    out.resize(used + output.pos);
    if (ZSTD_isError(hint)) {
      return std::unexpected(util::zstd_error(hint));
    }
    if (out.size() > METADATA_LIMIT) {
      return fail(ErrorCategory::InvalidData, "Metadata decompression limit exceeded");
    }
    output_full = output.pos == output.size;
  }
  if (hint != 0) {
    return std::unexpected(util::zstd_incomplete_frame());
  }
  return out;
}

} // namespace brv::format
